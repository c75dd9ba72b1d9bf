// bcsl: boundary-coded structured light, three colours and two slides.
//
// Functions:
//   Colours and codes  bcslColor, bcslCode, bcslStripeColour
//   Boundary images    bcslDecodeRows, bcslDecodeColumns
//   Crossing tables    bcslTableClear, bcslHalf, bcslIndex, bcslIndexSplit, bcslCrossings
//   Class/code maps    bcslClassify, bcslClassifyBytes, bcslDecodeRowsMap,
//                      bcslDecodeColumnsMap, bcslDecodeRowsBytes, bcslDecodeColumnsBytes,
//                      bcslCrossingsMap, bcslBoundaryImage
//
// Colour classes: 0 undecided (all three channels equal), 1 red, 2 green, 3 blue.
// Boundary codes: 0..35, the position of the boundary in the projected stripe sequence.
// A boundary image has the size of its slide-1 difference, is black except at recorded
// boundary pixels, which hold (1, 1, code / 255). Vertical stripes are decoded along rows
// (boundary between x - 1 and x recorded at x), horizontal stripes along columns
// (between y - 1 and y, recorded at y). All images passed together have the same size
// (the functions test none); each is indexed with its own width. Decoders hand a new
// image to their caller.
#ifndef SCANNER_BCSL_H
#define SCANNER_BCSL_H

#include "scanner/img.h"

constexpr int BCSL_CODES = 36;
constexpr int BCSL_STRIPES = BCSL_CODES + 1;  // per slide; boundary k lies between stripe k and k + 1
constexpr int BCSL_TABLE_SIZE = 2 * BCSL_CODES * BCSL_CODES;  // 2592
// A boundary pixel's red must exceed this for bcslCrossings to take it.
constexpr float BCSL_MARK_THRESHOLD = 0.001f;

// One camera's crossings: entry 72 v + 36 half + h holds the pixel where vertical code v
// meets horizontal code h in that half of the picture (half 1: rows y > height / 2).
// An empty entry is (-1, -1).
struct CrossingEntry {
  int x, y;
};
struct CrossingTable {
  CrossingEntry entry[BCSL_TABLE_SIZE];
};

// Colours and codes
int bcslColor(float red, float green, float blue);  // largest channel, ties to the earlier
// a: slide 1 before the boundary, b: slide 1 after, c: slide 2 after, d: slide 2 before.
// Gives the code, or -1 after "Error: invalid BCSL color\n" on standard output when a
// colour is outside 1..3.
int bcslCode(int a, int b, int c, int d);
// The colour (1..3) of stripe 0..36 of slide 1 or 2 in the projected pattern; the colours
// on both sides of boundary k in both slides are its code, and the last stripe repeats the
// first, so that two cycles can follow each other.
int bcslStripeColour(int slide, int stripe);

// Boundary images (vertical stripes along rows, horizontal stripes along columns)
Image *bcslDecodeRows(const Image *slide1, const Image *slide2);
Image *bcslDecodeColumns(const Image *slide1, const Image *slide2);

// Crossing tables
void bcslTableClear(CrossingTable *table);        // every int -1
int bcslHalf(int y, int height);                  // 1 for rows y > height / 2, else 0
int bcslIndex(int vcode, int half, int hcode);    // 72 vcode + 36 half + hcode
void bcslIndexSplit(int k, int *vcode, int *half, int *hcode);  // its inverse
// Enters every pixel marked in both boundary images under its index. Of several crossings
// with one index the entry keeps the last in column order (x, then y): the greatest x and,
// among those, the greatest y.
void bcslCrossings(const Image *vertical, const Image *horizontal, CrossingTable *table);

// Class and code maps: the same decoding on one byte per pixel (width x height bytes, rows
// in image order, owned by the caller), which is what the functions above run on inside.
// A class map holds the colour class of every pixel of a difference; a code map holds the
// boundary code of every recorded pixel and BCSL_NO_CODE elsewhere. The driver builds
// class maps straight from the photographs' stored bytes and never makes the float
// difference or boundary images (except for diagnostics).
constexpr unsigned char BCSL_NO_CODE = 255;
// bcslColor of every pixel of the first width x height pixels of difference.
void bcslClassify(const Image *difference, int width, int height, unsigned char *classes);
// bcslColor of every pixel of imgDifferenceBytes(positive, negative), without making it;
// the positive's size, each indexed with its own width.
void bcslClassifyBytes(const ImageBytes *positive, const ImageBytes *negative,
                       unsigned char *classes);
void bcslDecodeRowsMap(const unsigned char *slide1, const unsigned char *slide2, int width,
                       int height, unsigned char *codes);
void bcslDecodeColumnsMap(const unsigned char *slide1, const unsigned char *slide2, int width,
                          int height, unsigned char *codes);
// The same walks with slide 2 given as its two photographs' stored bytes, classified only
// where slide 1 changes colour.
void bcslDecodeRowsBytes(const unsigned char *slide1, const ImageBytes *positive2,
                         const ImageBytes *negative2, int width, int height,
                         unsigned char *codes);
void bcslDecodeColumnsBytes(const unsigned char *slide1, const ImageBytes *positive2,
                            const ImageBytes *negative2, int width, int height,
                            unsigned char *codes);
void bcslCrossingsMap(const unsigned char *vertical, const unsigned char *horizontal, int width,
                      int height, CrossingTable *table);
// The boundary image of a code map: (1, 1, code / 255) where a code is, black elsewhere.
Image *bcslBoundaryImage(const unsigned char *codes, int width, int height);

#endif
