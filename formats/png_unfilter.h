// png_unfilter: the row filters of an 8-bit RGB PNG picture undone (png.cpp's fast path).
//
// Functions:
//   pngUnfilterRgb   inflated rows (each a filter byte, then the row) -> pixels
//
// Rows of one filter come in runs in a camera's picture; Average and Paeth rows, which
// wait at each pixel for the one before it, are undone four (or two) rows at a time, each
// a pixel behind the one above, and None and Up rows 16 pixels at a time (SSE2).
// Limits: a pixel is handled as a 32-bit word, so the inflated rows must be followed by 4
// readable bytes; little-endian machines only.
#ifndef FORMATS_PNG_UNFILTER_H
#define FORMATS_PNG_UNFILTER_H

#include <cstddef>
#include <cstdint>

// pngUnfilterRgb: the rows (rows of 1 + 3 * w bytes, top row first) into out (3 * w * rows
// bytes): red, green, blue with the top row first, or with bgr blue, green, red with the
// bottom row first (a BMP's order). zeros: 3 * w zero bytes (the row above the first).
// Gives 1, or 0 on a filter byte above 4 (out then partly written).
int pngUnfilterRgb(const unsigned char *inflated, uint32_t w, uint32_t rows, const unsigned char *zeros, int bgr,
                   unsigned char *out);

#endif
