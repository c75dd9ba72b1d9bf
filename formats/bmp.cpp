#include "formats/bmp.h"

namespace {

const uint32_t BMP_INFO_SIZE = 40;

uint32_t getLE(const unsigned char *p, int n) {
  uint32_t v = 0;
  for (int i = n - 1; i >= 0; i--) v = (v << 8) | p[i];
  return v;
}

void putLE(unsigned char *p, uint32_t v, int n) {
  for (int i = 0; i < n; i++) p[i] = (unsigned char)(v >> (8 * i));
}

}  // namespace

size_t bmpRowBytes(int width) { return ((size_t)width * 3 + 3) / 4 * 4; }

void bmpParseHeader(const unsigned char bytes[BMP_HEADER_SIZE], BmpHeader *header) {
  header->dataOffset = getLE(bytes + 10, 4);
  header->width = (int32_t)getLE(bytes + 18, 4);
  header->height = (int32_t)getLE(bytes + 22, 4);
  header->bitsPerPixel = getLE(bytes + 28, 2);
  header->compression = getLE(bytes + 30, 4);
}

int bmpIsBitmap(const unsigned char bytes[2]) { return bytes[0] == 'B' && bytes[1] == 'M'; }

void bmpMakeHeader(unsigned char bytes[BMP_HEADER_SIZE], int width, int height) {
  const size_t dataLen = bmpRowBytes(width) * (size_t)height;
  for (int i = 0; i < BMP_HEADER_SIZE; i++) bytes[i] = 0;
  bytes[0] = 'B';
  bytes[1] = 'M';
  putLE(bytes + 2, (uint32_t)(BMP_HEADER_SIZE + dataLen), 4);
  putLE(bytes + 10, BMP_HEADER_SIZE, 4);
  putLE(bytes + 14, BMP_INFO_SIZE, 4);
  putLE(bytes + 18, (uint32_t)width, 4);
  putLE(bytes + 22, (uint32_t)height, 4);
  putLE(bytes + 26, 1, 2);   // planes
  putLE(bytes + 28, 24, 2);  // bits per pixel
  putLE(bytes + 34, (uint32_t)dataLen, 4);
  putLE(bytes + 38, BMP_PIXELS_PER_METRE, 4);
  putLE(bytes + 42, BMP_PIXELS_PER_METRE, 4);
}
