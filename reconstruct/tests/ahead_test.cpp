#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <png.h>

#include "reconstruct/ahead.h"
#include "reconstruct/tests/testkit.h"

namespace {

// A 4 x 3 RGB PNG whose every byte is value.
void writePng(const std::string &path, unsigned char value) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = 4;
  image.height = 3;
  image.format = PNG_FORMAT_RGB;
  const std::vector<unsigned char> pixels(4 * 3 * 3, value);
  ASSERT_TRUE(png_image_write_to_file(&image, path.c_str(), 0, pixels.data(), 0, nullptr));
}

}  // namespace

// Two passes of photographs, read in order but passing some over as a camera does at its
// first failure: each one taken is its own picture, whichever side decoded it, and the
// worker goes on past those passed over (their places are freed; the ASan build checks
// that their pictures go).
TEST(AheadTest, ReaderPassesSomeOver) {
  TempDir dir;
  const int photos = AHEAD_PHOTOS + 2;  // a pass holds more than the worker may decode
  std::vector<std::string> names;
  for (int p = 0; p < photos; p++) names.push_back(dir / (std::string(1, (char)('a' + p)) + " %03d.bmp"));
  std::vector<const char *> patterns;
  for (const std::string &n : names) patterns.push_back(n.c_str());
  const int angles[2] = {0, 30};
  char path[512];
  for (int k = 0; k < 2; k++)
    for (int p = 0; p < photos; p++) {
      std::snprintf(path, sizeof path, (dir / "%c %03d.png").c_str(), 'a' + p, angles[k]);
      writePng(path, (unsigned char)(10 * p + k));
    }
  const std::vector<AheadSize> sizes(photos, AheadSize{4, 3});
  PhotoAhead *ahead = aheadStart(patterns.data(), sizes.data(), photos, angles, 2);
  ASSERT_NE(ahead, nullptr);
  const struct {
    int photo, pass;
    int fromWorker;  // 1: decoded ahead; 0: the reader's own (the worker had not begun it)
  } reads[] = {
      {0, 0, 1},                  // the first, and the worker fills its places
      {0, 1, 0},                  // past all of those: the worker had no place for this one
      {AHEAD_PHOTOS, 1, 1},       // decoded in the places freed
      {AHEAD_PHOTOS + 1, 1, 1},   // and in those freed again
  };
  for (const auto &r : reads) {
    SCOPED_TRACE(std::to_string(r.photo) + " of pass " + std::to_string(r.pass));
    // Time for the worker to decode what it may hold.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::snprintf(path, sizeof path, (dir / "%c %03d.png").c_str(), 'a' + r.photo, angles[r.pass]);
    ImageBytes *img = nullptr;
    char why[256] = "";
    int noMemory = 0;
    AheadSize got;
    int ok = aheadTake(ahead, path, &img, why, sizeof why, &noMemory, &got);
    EXPECT_EQ(ok, r.fromWorker ? 1 : -1);
    if (ok < 0) {
      FILE *f = std::fopen(path, "rb");
      ASSERT_NE(f, nullptr);
      ok = aheadDecodePng(f, AheadSize{4, 3}, &img, why, sizeof why, &noMemory, &got, aheadReaderScratch(ahead));
      std::fclose(f);
    }
    ASSERT_EQ(ok, 1) << why;
    EXPECT_EQ(img->width, 4);
    EXPECT_EQ(img->height, 3);
    EXPECT_EQ(img->bgr[0], 10 * r.photo + r.pass);
    imgDestroyBytes(img);
  }
  aheadStop(ahead);
}
