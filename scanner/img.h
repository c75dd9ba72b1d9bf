// img: RGB pictures of floats and the 24-bit BMP files they come from.
//
// Functions:
//   Records          imgCreate, imgDestroy
//   Files            imgReadBMP, imgReadBMPStream, imgWriteBMP
//   Pixel arithmetic imgDifference
//   Stored bytes     imgByteValue, imgReadBMPBytes, imgReadBMPBytesStream,
//                    imgDestroyBytes, imgFromBytes, imgDifferenceBytes
//
// An Image is a heap record: width x height pixels, three floats each (red, green,
// blue), rows one after another from row 0, which is the first row stored in the file
// (the bottom scan line of an ordinary bottom-up BMP). Photographs hold [0, 1],
// differences [-1, 1]. The creator hands the image to its caller, who releases it
// with imgDestroy. A new image is black. Messages go to the error stream, prefixed
// with the reporting function's name (imgReadBMP, get24bits, ...).
#ifndef SCANNER_IMG_H
#define SCANNER_IMG_H

#include <cstdio>

struct Image {
  int width;
  int height;
  float *rgb;  // (y * width + x) * 3 + channel
};

// Records
Image *imgCreate(int width, int height);  // null for a negative or overflowing size
void imgDestroy(Image *img);              // null is ignored

// imgReadBMP: reads an uncompressed 24-bit bottom-up BMP (the rows are read from the
// header's data-offset field, so 54-byte and larger headers both work). Gives null:
//   - without a message when fileOpenRegular (formats/file.h) cannot open the file, for
//     it is missing or not a regular file (the caller names it);
//   - after "imgReadBMP: Not a bitmap 24 bits file.\n" when the file ends inside the
//     54 header bytes, bits per pixel is not 24 or the data offset is below 54;
//   - after "imgReadBMP: Not a BMP file (it does not start with \"BM\").\n" for a file
//     of another kind;
//   - after "imgReadBMP: Truncated file: the rows end at byte R, the file at byte F.\n"
//     when the rows do not fit between the data offset and the end of the file;
//   - after a line naming the fault for a width <= 0, a negative height (top-down
//     rows), a compression other than none, or a size whose pixel array would overflow;
//   - after "get24bits: Not enough memory.\n" or "get24bits: Unexpected end of
//     file.\n" when the row buffer cannot be had or a read comes back short.
// Nothing is allocated before the header has passed every check.
Image *imgReadBMP(const char *path);
// The same reader on a stream opened in byte mode and positioned at the start of the
// file (it must be seekable: a regular file or fmemopen). The stream is left open.
Image *imgReadBMPStream(FILE *f);

// imgWriteBMP: writes a 24-bit bottom-up BMP with a 54-byte header, row 0 first; channel
// values are clamped to [0, 1] and rounded to bytes. Gives 1, or 0 after a message on the
// error stream naming the file and the system's reason.
int imgWriteBMP(const Image *img, const char *path);

// Pixel arithmetic
// first - second per channel, in single precision, with the first image's size; each
// image is indexed with its own width. Null, after a message, when the second image is
// smaller than the first in either direction.
Image *imgDifference(const Image *first, const Image *second);

// A stored byte as a channel value: byte / 255 rounded to single precision.
float imgByteValue(unsigned char byte);

// Stored bytes: a BMP file's pixels as the file stores them (blue, green, red per pixel,
// rows in file order, row padding dropped), a quarter of the size of the Image. The driver
// keeps photographs this way (the stripe decoder classifies their differences straight
// from the bytes); imgDifferenceBytes is bit for bit imgDifference of the two photographs
// as imgReadBMP reads them.
struct ImageBytes {
  int width;
  int height;
  unsigned char *bgr;  // (y * width + x) * 3 + 0, 1, 2: blue, green, red
};
// The same checks, messages and results as imgReadBMP / imgReadBMPStream.
ImageBytes *imgReadBMPBytes(const char *path);
ImageBytes *imgReadBMPBytesStream(FILE *f);
void imgDestroyBytes(ImageBytes *bytes);  // null is ignored
Image *imgFromBytes(const ImageBytes *bytes);  // byte / 255 per channel, red first
// positive - negative per channel with the positive's size, each indexed with its own
// width. Null, after a message, when the negative is smaller in either direction.
Image *imgDifferenceBytes(const ImageBytes *positive, const ImageBytes *negative);

#endif
