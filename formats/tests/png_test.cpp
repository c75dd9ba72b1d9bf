#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <png.h>

#include "formats/png.h"

// A PNG in memory: width x height samples of the given colour type and bit depth, each
// sample value(x, y, channel).
static std::vector<unsigned char> makePng(int width, int height, int colour, int depth,
                                          unsigned (*value)(int x, int y, int c), int filters = -1,
                                          int interlace = PNG_INTERLACE_NONE) {
  char *buf = nullptr;
  size_t size = 0;
  FILE *f = open_memstream(&buf, &size);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_init_io(png, f);
  png_set_IHDR(png, info, width, height, depth, colour, interlace, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  if (filters >= 0) png_set_filter(png, PNG_FILTER_TYPE_BASE, filters);
  png_color palette[4] = {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {10, 20, 30}};
  if (colour == PNG_COLOR_TYPE_PALETTE) png_set_PLTE(png, info, palette, 4);
  png_write_info(png, info);
  if (depth == 16) png_set_swap(png);  // rows below are little-endian 16-bit samples
  const int passes = png_set_interlace_handling(png);
  const int channels = colour == PNG_COLOR_TYPE_GRAY || colour == PNG_COLOR_TYPE_PALETTE ? 1
                       : colour == PNG_COLOR_TYPE_GRAY_ALPHA                              ? 2
                       : colour == PNG_COLOR_TYPE_RGB                                     ? 3
                                                                                          : 4;
  const int bytes = depth / 8;
  std::vector<unsigned char> row((size_t)width * channels * bytes);
  for (int y = 0; y < height; y++) {
    for (int x = 0; x < width; x++) {
      for (int c = 0; c < channels; c++) {
        const unsigned v = value(x, y, c);
        unsigned char *p = &row[((size_t)x * channels + c) * bytes];
        p[0] = v & 0xff;
        if (bytes == 2) p[1] = v >> 8;
      }
    }
    png_write_row(png, row.data());
  }
  // An interlaced picture is written once per pass, whole rows each time.
  for (int pass = 1; pass < passes; pass++)
    for (int y = 0; y < height; y++) {
      for (int x = 0; x < width; x++)
        for (int c = 0; c < channels; c++) row[(size_t)x * channels + c] = value(x, y, c) & 0xff;
      png_write_row(png, row.data());
    }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  std::fclose(f);
  std::vector<unsigned char> out(buf, buf + size);
  std::free(buf);
  return out;
}

static int readPng(const std::vector<unsigned char> &bytes, PngPicture *p, std::string *why,
                   int order = PNG_RGB_TOP_DOWN) {
  FILE *f = fmemopen((void *)bytes.data(), bytes.size(), "rb");
  char reason[256] = "";
  const int ok = pngRead(f, p, reason, sizeof reason, order);
  std::fclose(f);
  *why = reason;
  return ok;
}

static unsigned grey8(int x, int y, int) { return (unsigned)(x * 40 + y * 7) & 0xff; }
static unsigned rgb8(int x, int y, int c) { return (unsigned)(x * 30 + y * 11 + c * 50) & 0xff; }
static unsigned rgba8(int x, int y, int c) { return c == 3 ? 77 : rgb8(x, y, c); }
static unsigned grey16(int x, int y, int) { return (unsigned)(x * 9000 + y * 1234) & 0xffff; }
static unsigned index2(int x, int y, int) { return (unsigned)(x + y) % 4; }

// Each kind of picture a camera writes comes out as 8-bit red, green and blue, top row
// first: grey copied to the three channels, alpha dropped, 16 bits scaled with rounding,
// a palette looked up.
TEST(PngTest, KindsOfPictureReadAsEightBitColour) {
  const png_color palette[4] = {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {10, 20, 30}};
  const struct {
    const char *name;
    int colour, depth;
    unsigned (*value)(int, int, int);
  } cases[] = {
      {"grey 8", PNG_COLOR_TYPE_GRAY, 8, grey8},     {"RGB 8", PNG_COLOR_TYPE_RGB, 8, rgb8},
      {"RGBA 8", PNG_COLOR_TYPE_RGBA, 8, rgba8},     {"grey 16", PNG_COLOR_TYPE_GRAY, 16, grey16},
      {"RGB 16", PNG_COLOR_TYPE_RGB, 16, grey16},    {"palette", PNG_COLOR_TYPE_PALETTE, 8, index2},
  };
  const int w = 7, h = 5;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    PngPicture p;
    std::string why;
    ASSERT_EQ(readPng(makePng(w, h, c.colour, c.depth, c.value), &p, &why), 1) << why;
    ASSERT_EQ(p.width, w);
    ASSERT_EQ(p.height, h);
    for (int y = 0; y < h; y++) {
      for (int x = 0; x < w; x++) {
        for (int k = 0; k < 3; k++) {
          const int channel = c.colour == PNG_COLOR_TYPE_GRAY ? 0 : k;
          unsigned want = c.value(x, y, channel);
          if (c.depth == 16) want = (want * 255 + 32767) / 65535;
          if (c.colour == PNG_COLOR_TYPE_PALETTE) {
            const png_color &e = palette[want];
            want = k == 0 ? e.red : k == 1 ? e.green : e.blue;
          }
          EXPECT_EQ(p.rgb[((size_t)y * w + x) * 3 + k], want) << x << "," << y << "," << k;
        }
      }
    }
    pngRelease(&p);
  }
}

// A file that is not a PNG, or is cut short, or whose data are corrupt, gives 0 and a
// reason, and nothing to release.
TEST(PngTest, BrokenFilesGiveAReason) {
  const std::vector<unsigned char> good = makePng(64, 48, PNG_COLOR_TYPE_RGB, 8, rgb8);
  std::vector<unsigned char> corrupt = good;
  corrupt[corrupt.size() / 2] ^= 0x55;
  const std::vector<unsigned char> bmp = {'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0};
  const struct {
    const char *name;
    std::vector<unsigned char> bytes;
    const char *why;
  } cases[] = {
      {"a BMP", bmp, "not a PNG file"},
      {"three bytes of a signature", {0x89, 'P', 'N'}, "not a PNG file"},
      {"the header only", std::vector<unsigned char>(good.begin(), good.begin() + 40), ""},
      {"cut in the data", std::vector<unsigned char>(good.begin(), good.begin() + good.size() / 2), ""},
      {"corrupt data", corrupt, ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    PngPicture p;
    std::string why;
    EXPECT_EQ(readPng(c.bytes, &p, &why), 0);
    EXPECT_EQ(p.rgb, nullptr);
    EXPECT_FALSE(why.empty());
    EXPECT_NE(why.find(c.why), std::string::npos) << why;
  }
}

// Noise, so that every filter predicts badly and every byte value turns up.
static unsigned noise8(int x, int y, int c) {
  unsigned v = (unsigned)(x * 7919 + y * 104729 + c * 31);
  v ^= v >> 15;
  v *= 2654435761u;
  v ^= v >> 13;
  return v & 0xff;
}

// 8-bit RGB (read without libpng unless it is interlaced) and grey (always through libpng)
// with each of the five filters, in either order of the bytes: every sample in its place.
// Narrow pictures too: Paeth rows are undone four or two at a time, each a pixel behind
// the one before, and a row's last pixel on its own.
TEST(PngTest, EachFilterInEitherOrder) {
  const struct {
    const char *name;
    int colour, filters, interlace;
  } cases[] = {
      {"none", PNG_COLOR_TYPE_RGB, PNG_FILTER_NONE, PNG_INTERLACE_NONE},
      {"sub", PNG_COLOR_TYPE_RGB, PNG_FILTER_SUB, PNG_INTERLACE_NONE},
      {"up", PNG_COLOR_TYPE_RGB, PNG_FILTER_UP, PNG_INTERLACE_NONE},
      {"average", PNG_COLOR_TYPE_RGB, PNG_FILTER_AVG, PNG_INTERLACE_NONE},
      {"Paeth", PNG_COLOR_TYPE_RGB, PNG_FILTER_PAETH, PNG_INTERLACE_NONE},
      {"all, chosen row by row", PNG_COLOR_TYPE_RGB, PNG_ALL_FILTERS, PNG_INTERLACE_NONE},
      {"interlaced", PNG_COLOR_TYPE_RGB, PNG_ALL_FILTERS, PNG_INTERLACE_ADAM7},
      {"grey", PNG_COLOR_TYPE_GRAY, PNG_ALL_FILTERS, PNG_INTERLACE_NONE},
  };
  const struct {
    int w, h;
  } sizes[] = {{67, 41}, {1, 9}, {2, 7}, {3, 6}, {4, 7}, {5, 5}};
  for (const auto &c : cases) {
    for (const auto &size : sizes) {
      const int w = size.w, h = size.h;
      for (int order : {PNG_RGB_TOP_DOWN, PNG_BGR_BOTTOM_UP}) {
        SCOPED_TRACE(std::string(c.name) + (order == PNG_BGR_BOTTOM_UP ? ", BMP order" : "") + ", " +
                     std::to_string(w) + " x " + std::to_string(h));
        PngPicture p;
        std::string why;
        ASSERT_EQ(readPng(makePng(w, h, c.colour, 8, noise8, c.filters, c.interlace), &p, &why, order), 1) << why;
        ASSERT_EQ(p.width, w);
        ASSERT_EQ(p.height, h);
        int wrong = 0;
        for (int y = 0; y < h; y++)
          for (int x = 0; x < w; x++)
            for (int k = 0; k < 3; k++) {
              const int row = order == PNG_BGR_BOTTOM_UP ? h - 1 - y : y;
              const int channel = c.colour == PNG_COLOR_TYPE_GRAY ? 0 : order == PNG_BGR_BOTTOM_UP ? 2 - k : k;
              wrong += p.rgb[((size_t)row * w + x) * 3 + k] != noise8(x, y, channel);
            }
        EXPECT_EQ(wrong, 0);
        pngRelease(&p);
      }
    }
  }
}

// One scratch through pictures of several sizes and a broken one: each read as without it.
TEST(PngTest, ScratchServesPictureAfterPicture) {
  const std::vector<unsigned char> big = makePng(67, 41, PNG_COLOR_TYPE_RGB, 8, noise8, PNG_ALL_FILTERS);
  const std::vector<unsigned char> small = makePng(5, 3, PNG_COLOR_TYPE_RGB, 8, noise8, PNG_FILTER_PAETH);
  std::vector<unsigned char> broken = big;
  broken[broken.size() / 2] ^= 0x55;
  const std::vector<unsigned char> *sequence[] = {&small, &big, &broken, &small, &big};
  PngScratch *scratch = pngScratchCreate();
  ASSERT_NE(scratch, nullptr);
  for (const auto *bytes : sequence) {
    for (int order : {PNG_RGB_TOP_DOWN, PNG_BGR_BOTTOM_UP}) {
      PngPicture alone, reused;
      std::string whyAlone;
      const int okAlone = readPng(*bytes, &alone, &whyAlone, order);
      FILE *f = fmemopen((void *)bytes->data(), bytes->size(), "rb");
      char why[256] = "";
      const int ok = pngRead(f, &reused, why, sizeof why, order, scratch);
      std::fclose(f);
      ASSERT_EQ(ok, okAlone);
      EXPECT_EQ(why, whyAlone);
      if (ok) {
        ASSERT_EQ(reused.width, alone.width);
        ASSERT_EQ(reused.height, alone.height);
        EXPECT_EQ(std::memcmp(reused.rgb, alone.rgb, (size_t)alone.width * alone.height * 3), 0);
      }
      pngRelease(&alone);
      pngRelease(&reused);
    }
  }
  pngScratchDestroy(scratch);
}
