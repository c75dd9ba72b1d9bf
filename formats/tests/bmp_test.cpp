// bmp: the header's bytes, written and parsed back.
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "formats/bmp.h"

namespace {

// Assembles n bytes (at most 4), lowest first, by going from the last to the first: {0x36, 0x10}
// gives 0x1036. The expected fields thus do not depend on the parser under test.
uint32_t le(const unsigned char *p, int n) {
  uint32_t v = 0;
  for (int i = n - 1; i >= 0; i--) v = (v << 8) | p[i];
  return v;
}

// A row is 3 bytes a pixel rounded up to a multiple of 4: width 5 needs 15 bytes and takes 16,
// while width 4 needs exactly 12 and gets no padding.
TEST(BmpHeader, RowsArePaddedToFourBytes) {
  const struct {
    int width;
    size_t row;
  } rows[] = {{0, 0}, {1, 4}, {2, 8}, {3, 12}, {4, 12}, {5, 16}, {1024, 3072}};
  for (const auto &r : rows) EXPECT_EQ(r.row, bmpRowBytes(r.width)) << r.width;
}

TEST(BmpHeader, MadeHeaderHasEveryFieldAndParsesBack) {
  // 5 x 3 has padded rows (3 x 16 = 48 bytes of data, so a file size of 102); 1 x 0 has no data
  // and leaves 54.
  const struct {
    int width, height;
  } sizes[] = {{5, 3}, {1024, 768}, {1, 0}};
  for (const auto &sz : sizes) {
    SCOPED_TRACE(std::to_string(sz.width) + " x " + std::to_string(sz.height));
    unsigned char h[BMP_HEADER_SIZE];
    for (unsigned char &b : h) b = 0xAA;  // every byte must be written
    bmpMakeHeader(h, sz.width, sz.height);
    const uint32_t data = (uint32_t)(bmpRowBytes(sz.width) * sz.height);
    EXPECT_EQ('B', h[0]);
    EXPECT_EQ('M', h[1]);
    EXPECT_EQ(54 + data, le(h + 2, 4));
    EXPECT_EQ(0u, le(h + 6, 4));
    EXPECT_EQ(54u, le(h + 10, 4));
    EXPECT_EQ(40u, le(h + 14, 4));
    EXPECT_EQ(1u, le(h + 26, 2));
    EXPECT_EQ(24u, le(h + 28, 2));
    EXPECT_EQ(0u, le(h + 30, 4));
    EXPECT_EQ(data, le(h + 34, 4));
    EXPECT_EQ(2835u, le(h + 38, 4));
    EXPECT_EQ(2835u, le(h + 42, 4));
    EXPECT_EQ(0u, le(h + 46, 4));
    EXPECT_EQ(0u, le(h + 50, 4));
    BmpHeader p;
    bmpParseHeader(h, &p);
    EXPECT_EQ(54u, p.dataOffset);
    EXPECT_EQ(sz.width, p.width);
    EXPECT_EQ(sz.height, p.height);
    EXPECT_EQ(24u, p.bitsPerPixel);
    EXPECT_EQ(0u, p.compression);
  }
}

TEST(BmpHeader, ParsesSignedSizesAndOtherFields) {
  unsigned char h[BMP_HEADER_SIZE] = {'B', 'M'};
  h[10] = 0x8A;  // 138: a version-5 header
  h[11] = 0x00;
  // This is -2 as a little-endian 32-bit two's complement number, so a height parsed as unsigned
  // would fail the test.
  const unsigned char minusTwo[4] = {0xFE, 0xFF, 0xFF, 0xFF};
  for (int i = 0; i < 4; i++) h[22 + i] = minusTwo[i];
  h[18] = 7;
  h[28] = 32;
  h[30] = 3;
  BmpHeader p;
  bmpParseHeader(h, &p);
  EXPECT_EQ(138u, p.dataOffset);
  EXPECT_EQ(7, p.width);
  EXPECT_EQ(-2, p.height);
  EXPECT_EQ(32u, p.bitsPerPixel);
  EXPECT_EQ(3u, p.compression);
}

}  // namespace
