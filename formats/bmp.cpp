/*
 * Decodes and builds the header at fixed byte offsets; bmpMakeHeader takes its data length from
 * bmpRowBytes, so its sizes hold only for rows padded that way.
 */
#include "formats/bmp.h"

#include "formats/le.h"

namespace {

const uint32_t BMP_INFO_SIZE = 40;

}  // namespace

// Widened before multiplying, so 3 * width cannot overflow int. Width 5: 15 + 3 = 18, 18 / 4 = 4,
// giving 16 bytes.
size_t bmpRowBytes(int width) { return ((size_t)width * 3 + 3) / 4 * 4; }

void bmpParseHeader(const unsigned char bytes[BMP_HEADER_SIZE], BmpHeader *header) {
  header->dataOffset = leGet(bytes + 10, 4);
  header->width = (int32_t)leGet(bytes + 18, 4);
  // The cast restores the sign: stored 0xFFFFFFFE becomes -2, two rows top-down.
  header->height = (int32_t)leGet(bytes + 22, 4);
  header->bitsPerPixel = leGet(bytes + 28, 2);
  header->compression = leGet(bytes + 30, 4);
}

int bmpIsBitmap(const unsigned char bytes[2]) { return bytes[0] == 'B' && bytes[1] == 'M'; }

void bmpMakeHeader(unsigned char bytes[BMP_HEADER_SIZE], int width, int height) {
  const size_t dataLen = bmpRowBytes(width) * (size_t)height;
  // Fields not set below stay 0, among them compression at offset 30.
  for (int i = 0; i < BMP_HEADER_SIZE; i++) bytes[i] = 0;
  bytes[0] = 'B';
  bytes[1] = 'M';
  lePut(bytes + 2, (uint32_t)(BMP_HEADER_SIZE + dataLen), 4);
  lePut(bytes + 10, BMP_HEADER_SIZE, 4);
  lePut(bytes + 14, BMP_INFO_SIZE, 4);
  lePut(bytes + 18, (uint32_t)width, 4);
  lePut(bytes + 22, (uint32_t)height, 4);
  lePut(bytes + 26, 1, 2);   // planes
  lePut(bytes + 28, 24, 2);  // bits per pixel
  lePut(bytes + 34, (uint32_t)dataLen, 4);
  lePut(bytes + 38, BMP_PIXELS_PER_METRE, 4);
  lePut(bytes + 42, BMP_PIXELS_PER_METRE, 4);
}
