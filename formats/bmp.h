// bmp: the header of an uncompressed 24-bit Windows bitmap, read and written.
//
// Functions:
//   bmpParseHeader   the fields a reader needs, from the first BMP_HEADER_SIZE bytes
//   bmpIsBitmap      whether the bytes start with the signature "BM"
//   bmpMakeHeader    the header of a 24-bit bottom-up picture
//   bmpRowBytes      bytes of one stored row, padding included
//
// Contract: pure functions on bytes; no file access, no allocation, no output. All
// fields are little-endian whatever the host. Checking the fields (bits per pixel,
// compression, sizes against the file) is the reader's decision: bmpParseHeader only
// decodes them.
// Limits: only the 40-byte information header is written (54 bytes in all); a parsed
// header of another version is read through the same offsets, which hold the same
// fields in every later version.
#ifndef FORMATS_BMP_H
#define FORMATS_BMP_H

#include <cstddef>
#include <cstdint>

constexpr int BMP_HEADER_SIZE = 54;
// Pixels per metre written in both resolution fields (72 dpi).
constexpr uint32_t BMP_PIXELS_PER_METRE = 2835;

struct BmpHeader {
  uint32_t dataOffset;    // where the first stored row starts
  int32_t width, height;  // height < 0: rows stored top-down
  uint32_t bitsPerPixel;
  uint32_t compression;   // 0: none
};

void bmpParseHeader(const unsigned char bytes[BMP_HEADER_SIZE], BmpHeader *header);
// 1 when the first two bytes are "BM" (a Windows bitmap), else 0 (another kind of file, or
// OS/2's "BA", "CI", "CP", "IC", "PT").
int bmpIsBitmap(const unsigned char bytes[2]);

// Fills bytes with the header of a width x height 24-bit picture stored bottom-up,
// rows padded to bmpRowBytes(width), data right after the header.
void bmpMakeHeader(unsigned char bytes[BMP_HEADER_SIZE], int width, int height);

// 3 * width rounded up to a multiple of 4; width >= 0.
size_t bmpRowBytes(int width);

#endif
