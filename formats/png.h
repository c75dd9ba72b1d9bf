// png: PNG pictures read as 8-bit colour, through libpng.
//
// Functions:
//   pngRead      a PNG stream -> 8-bit red, green, blue rows, top row first (or a BMP's order)
//   pngSize      the picture's size as its header gives it, nothing else read
//   pngRelease   frees what pngRead gave
//   pngScratchCreate, pngScratchDestroy   buffers a reader reuses picture after picture
//
// Contract: no console output; a failure gives 0 and the reason in words. Grey, grey
// with alpha, palette, RGB and RGBA pictures of 1 to 16 bits are read; alpha is dropped
// (a photograph has none that matters), grey is copied to the three channels, 16-bit
// samples are scaled to 8 bits with rounding (libpng's png_set_scale_16), interlaced
// pictures are read whole. The file is read whole into memory first; nothing else is
// allocated before the header has passed its checks. 8-bit RGB pictures without
// interlacing (what cameras write) are inflated by libdeflate and unfiltered by
// png_unfilter.h; anything else, and any such picture that is not quite regular, is read
// by libpng, so that every refusal has libpng's words.
// A reader that reads many pictures (one thread's photographs) keeps a PngScratch: its
// buffers are then allocated once, not once per picture (each new block costs its page
// faults); one scratch serves one thread at a time.
// Limits: at most PNG_MAX_SIDE pixels a side; ancillary chunks of PNG_MAX_CHUNK_BYTES;
// what follows the picture's end is not checked. A chunk that runs past the file's end is
// named a truncated file before libpng reads anything.
#ifndef FORMATS_PNG_H
#define FORMATS_PNG_H

#include <cstddef>
#include <cstdio>

constexpr int PNG_MAX_SIDE = 65535;
// The most libpng makes of one ancillary chunk (text, a colour profile), inflated or not;
// a larger one is dropped with a warning.
constexpr unsigned long PNG_MAX_CHUNK_BYTES = 16ul << 20;

// A scratch keeps what it grew to up to this, and gives back the memory of larger pictures.
constexpr size_t PNG_SCRATCH_KEEP_BYTES = 32u << 20;

// The order of the pixels' bytes: red, green, blue with the top row first, or blue,
// green, red with the bottom row first (a BMP file's).
enum { PNG_RGB_TOP_DOWN, PNG_BGR_BOTTOM_UP };

struct PngPicture {
  int width, height;
  unsigned char *rgb;  // (y * width + x) * 3 + 0, 1, 2, in the order asked for
};

// pngRead: the picture in the stream f (opened in byte mode at its start) into *out.
// Gives 1, or 0 with why holding the reason ("not a PNG file", "truncated file",
// libpng's own reason, "not enough memory") and *out empty.
// With scratch (may be null) its buffers are used and kept.
struct PngScratch;
int pngRead(FILE *f, PngPicture *out, char *why, size_t whySize, int order = PNG_RGB_TOP_DOWN,
            PngScratch *scratch = nullptr);
void pngRelease(PngPicture *p);  // an empty picture is ignored
// pngSize: width and height from the header of the PNG stream f (at its start), which is
// left at its start again: a reader that expects a size refuses another before it
// allocates or inflates anything. Gives 1, or 0 when f does not start with a PNG header
// (pngRead then says why).
int pngSize(FILE *f, int *width, int *height);

PngScratch *pngScratchCreate();  // null when memory cannot be had
void pngScratchDestroy(PngScratch *s);  // null is ignored

#endif
