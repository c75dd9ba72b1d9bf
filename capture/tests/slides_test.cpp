// The slides against lumisim's projector pattern and the decoder's codes, at the
// projector sizes users have; their files read back; the sizes refused.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "capture/slides.h"
#include "formats/png.h"
#include "scanner/bcsl.h"
#include "simulate/render_pattern.h"

namespace {

struct TempFolder {
  std::string path;
  TempFolder() {
    char name[] = "/tmp/slides_test.XXXXXX";
    path = mkdtemp(name);
  }
  ~TempFolder() { std::filesystem::remove_all(path); }
};

// The colour class (1..3) a slide's pixel shows, positive or negative alike.
int classAt(const std::vector<unsigned char> &rgb, int width, int x, int y, int negative) {
  const unsigned char *p = &rgb[((size_t)y * width + x) * 3];
  for (int c = 0; c < 3; c++)
    if ((p[c] == 255) != (negative != 0)) return c + 1;
  return 0;
}

TEST(Slides, At1024x768EveryPixelIsLumisimsPattern) {
  const int w = RENDER_PATTERN_WIDTH, h = RENDER_PATTERN_HEIGHT;
  for (int slide = 0; slide < SLIDES_COUNT; slide++) {
    SCOPED_TRACE(SLIDES_FILE_NAMES[slide]);
    std::vector<unsigned char> rgb;
    ASSERT_TRUE(slidesRender(slide, w, h, &rgb).ok);
    const int vertical = slide / 4 == 0, number = slide / 2 % 2 + 1, negative = slide % 2;
    int wrong = 0;
    for (int y = 0; y < h; y++) {
      for (int x = 0; x < w; x++) {
        // lumisim's pattern counts rows bottom-up; a picture's rows run top-down.
        int cycle = 0;
        const int stripe = vertical ? renderVerticalStripe(x) : renderHorizontalStripe(h - 1 - y, &cycle);
        const int colour = renderStripeColour(number, stripe) - 1;
        const unsigned char *p = &rgb[((size_t)y * w + x) * 3];
        for (int c = 0; c < 3; c++) wrong += p[c] != (((c == colour) != negative) ? 255 : 0);
      }
    }
    EXPECT_EQ(wrong, 0);
  }
}

// Walking across a slide pair, every boundary carries the decoder's code, in order: once
// across the width, twice up the height (one cycle per half).
TEST(Slides, EverySizeCarriesTheDecodersCodesInOrder) {
  const struct {
    int w, h;
  } sizes[] = {{1920, 1080}, {1280, 800}, {1024, 768}, {800, 600}, {1366, 767}, {37, 74}};
  for (const auto &size : sizes) {
    SCOPED_TRACE(std::to_string(size.w) + "x" + std::to_string(size.h));
    for (int dir = 0; dir < 2; dir++) {
      std::vector<unsigned char> s1, s2;
      ASSERT_TRUE(slidesRender(dir * 4 + 0, size.w, size.h, &s1).ok);
      ASSERT_TRUE(slidesRender(dir * 4 + 2, size.w, size.h, &s2).ok);
      const int n = dir == 0 ? size.w : size.h;
      std::vector<int> codes, widths;
      int run = 1;
      for (int i = 1; i < n; i++) {
        // Vertical stripes along the middle row; horizontal ones up the middle column.
        const int x0 = dir == 0 ? i - 1 : size.w / 2, y0 = dir == 0 ? size.h / 2 : size.h - i;
        const int x1 = dir == 0 ? i : size.w / 2, y1 = dir == 0 ? size.h / 2 : size.h - 1 - i;
        const int a = classAt(s1, size.w, x0, y0, 0), b = classAt(s1, size.w, x1, y1, 0);
        const int c = classAt(s2, size.w, x1, y1, 0), d = classAt(s2, size.w, x0, y0, 0);
        if (a == b && c == d) {
          run++;
          continue;
        }
        codes.push_back(bcslCode(a, b, c, d));
        widths.push_back(run);
        run = 1;
      }
      widths.push_back(run);
      std::vector<int> expected;
      for (int cycle = 0; cycle < 1 + dir; cycle++)
        for (int k = 0; k < BCSL_CODES; k++) expected.push_back(k);
      EXPECT_EQ(codes, expected);
      // Stripes as even as whole pixels allow (an odd height's last row aside).
      const int most = *std::max_element(widths.begin(), widths.end());
      const int least = *std::min_element(widths.begin(), widths.end());
      // The seam: the lower cycle's last stripe and the upper's first share their colours.
      EXPECT_LE(most - least, dir == 0 ? 1 : 2 * (n / 2 / BCSL_STRIPES) + 3);
    }
    // The negative is the positive's complement.
    std::vector<unsigned char> pos, neg;
    ASSERT_TRUE(slidesRender(6, size.w, size.h, &pos).ok);
    ASSERT_TRUE(slidesRender(7, size.w, size.h, &neg).ok);
    int wrong = 0;
    for (size_t i = 0; i < pos.size(); i++) wrong += pos[i] + neg[i] != 255;
    EXPECT_EQ(wrong, 0);
  }
}

TEST(Slides, FilesHoldTheSlidesAndNothingElse) {
  TempFolder tmp;
  const std::string folder = tmp.path + "/projector";
  ASSERT_TRUE(slidesWrite(folder.c_str(), 1280, 800).ok);
  int files = 0;
  for (const auto &entry : std::filesystem::directory_iterator(folder)) {
    (void)entry;
    files++;
  }
  EXPECT_EQ(files, SLIDES_COUNT);  // no temporary left beside them
  for (int slide = 0; slide < SLIDES_COUNT; slide++) {
    SCOPED_TRACE(SLIDES_FILE_NAMES[slide]);
    FILE *f = std::fopen(slidesFileName(folder.c_str(), slide).c_str(), "rb");
    ASSERT_NE(f, nullptr);
    PngPicture picture;
    char why[256];
    ASSERT_EQ(pngRead(f, &picture, why, sizeof why), 1) << why;
    std::fclose(f);
    std::vector<unsigned char> rgb;
    ASSERT_TRUE(slidesRender(slide, 1280, 800, &rgb).ok);
    ASSERT_EQ(picture.width, 1280);
    ASSERT_EQ(picture.height, 800);
    EXPECT_TRUE(std::equal(rgb.begin(), rgb.end(), picture.rgb));
    pngRelease(&picture);
  }
  // A folder that cannot be made is named.
  const std::string blocked = tmp.path + "/file";
  std::fclose(std::fopen(blocked.c_str(), "w"));
  Status s = slidesWrite((blocked + "/sub").c_str(), 1280, 800);
  EXPECT_FALSE(s.ok);
  EXPECT_NE(s.message.find(blocked), std::string::npos) << s.message;
}

TEST(Slides, SizesOutsideWhatAProjectorHasAreRefused) {
  const struct {
    const char *text;
    bool ok;
  } rows[] = {{"1920x1080", true}, {"37x74", true}, {"16384x16384", true}, {"0x768", false},
              {"1024x0", false},   {"100000x768", false}, {"36x768", false}, {"1024x73", false},
              {"1024", false},     {"x768", false},  {"1024x", false},     {"-1024x768", false},
              {"1024x768x3", false}, {" 1024x768", false}, {"0x400x300", false}, {"1024X768", false}};
  for (const auto &row : rows) {
    SCOPED_TRACE(row.text);
    int w = -1, h = -1;
    Status s = slidesParseSize(row.text, &w, &h);
    EXPECT_EQ(s.ok != 0, row.ok) << s.message;
    if (!row.ok) {
      EXPECT_EQ(w, -1);
    }
  }
}

}  // namespace
