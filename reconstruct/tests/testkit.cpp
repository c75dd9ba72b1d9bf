/*
 * Gives the reconstruction tests their files, folders and a synthetic data set with a known
 * answer. dataSetPhoto paints three stripes in each direction and bmpBytes wraps them as a bitmap;
 * writeDataSet stores these under the names a run expects, and expectDataSetCrossings checks the
 * table found in them. Most of the names share their data through links, so a test must replace a
 * photograph with writeFile and not write into it.
 */
#include "reconstruct/tests/testkit.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "reconstruct/runfiles.h"

// Stores the low n bytes of v, lowest first: 2835 is 0x0B13 and becomes 13 0B 00 00. b must
// already reach at + n.
static void putLE(Bytes &b, size_t at, unsigned v, int n) {
  for (int i = 0; i < n; i++) b[at + i] = (unsigned char)(v >> (8 * i));
}

// pixels holds three bytes per pixel in file order, and rows are stored in the order given.
// heightSign changes only the header field, not the rows.
Bytes bmpBytes(int width, int height, const Bytes &pixels, const BmpLayout &layout,
               unsigned char padByte) {
  // At least 1, so depths below 8 bits do not divide by zero below.
  const int bytesPerPixel = layout.bitsPerPixel / 8 > 0 ? layout.bitsPerPixel / 8 : 1;
  // Rows are padded to a multiple of 4 bytes: 5 pixels of 3 bytes take (15 + 3) / 4 * 4 = 16.
  const size_t rowLen = ((size_t)width * bytesPerPixel + 3) / 4 * 4;
  const size_t offset = layout.dataOffset >= 0 ? (size_t)layout.dataOffset
                                               : (size_t)(14 + layout.infoHeaderSize);
  const size_t headerEnd = 14 + (size_t)layout.infoHeaderSize;
  // Sized from the larger of the two, so the header still fits when a test sets a data offset
  // inside it.
  Bytes b((offset > headerEnd ? offset : headerEnd) + rowLen * height, 0);
  b[0] = 'B';
  b[1] = 'M';
  putLE(b, 2, (unsigned)b.size(), 4);
  putLE(b, 10, (unsigned)offset, 4);
  putLE(b, 14, (unsigned)layout.infoHeaderSize, 4);
  putLE(b, 18, (unsigned)width, 4);
  putLE(b, 22, (unsigned)(layout.heightSign * height), 4);
  putLE(b, 26, 1, 2);
  putLE(b, 28, (unsigned)layout.bitsPerPixel, 2);
  putLE(b, 30, (unsigned)layout.compression, 4);
  putLE(b, 34, (unsigned)(rowLen * height), 4);
  putLE(b, 38, 2835, 4);
  putLE(b, 42, 2835, 4);
  for (int y = 0; y < height; y++) {
    unsigned char *row = &b[offset + y * rowLen];
    for (size_t i = 0; i < rowLen; i++) {
      size_t x = i / bytesPerPixel, c = i % bytesPerPixel;
      if (x < (size_t)width)
        row[i] = c < 3 ? pixels[((size_t)y * width + x) * 3 + c] : 0xFF;
      else
        row[i] = padByte;
    }
  }
  return b;
}

void writeFile(const std::string &path, const Bytes &bytes) {
  // Removes the name first, because it may be a hard link: opening it for writing would truncate
  // the photograph under all its other names.
  unlink(path.c_str());
  FILE *f = fopen(path.c_str(), "wb");
  ASSERT_NE(nullptr, f) << path;
  if (!bytes.empty()) {
    ASSERT_EQ(bytes.size(), fwrite(bytes.data(), 1, bytes.size(), f)) << path;
  }
  ASSERT_EQ(0, fclose(f)) << path;
}

// A file that cannot be opened gives no bytes, the same as an empty one.
Bytes readFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string readText(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> readLines(const std::string &path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool fileExists(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "lumistrip-test-XXXXXX").string();
  // mkdtemp replaces the X's in place, so it needs the string's own buffer, and pattern then holds
  // the real name.
  char *made = mkdtemp(&pattern[0]);
  if (!made) ADD_FAILURE() << "mkdtemp failed";
  path = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // The error_code form does not throw on a file system error, which a destructor must not do.
  // Symbolic links are removed without touching their targets.
  std::filesystem::remove_all(path, ignored);
}

// The working directory belongs to the whole process. Declare this after the TempDir it enters, so
// that the folder is left before it is removed.
ScopedCwd::ScopedCwd(const std::string &dir) {
  previous = std::filesystem::current_path().string();
  std::filesystem::current_path(dir);
}

ScopedCwd::~ScopedCwd() { std::filesystem::current_path(previous); }

// Stripe k of the data set (0..2) lit over [first + k * span, first + (k + 1) * span).
static int stripeAt(int pos, int first, int span) {
  // Tested before dividing, since division rounds towards zero: one pixel before first, -1 / 8
  // would be 0 and count as stripe 0.
  if (pos < first || pos >= first + 3 * span) return -1;
  return (pos - first) / span;
}

// The four places where an edge between two vertical stripes, 8 pixels wide, meets one between two
// horizontal stripes, 3 pixels high.
const DsCrossing DS_CROSSING_PIXELS[DS_CROSSINGS] = {
    {bcslIndex(DS_V0, 0, DS_H0), DS_X0 + 8, DS_Y0 + 3},
    {bcslIndex(DS_V0, 1, DS_H0 + 1), DS_X0 + 8, DS_Y0 + 6},
    {bcslIndex(DS_V0 + 1, 0, DS_H0), DS_X0 + 16, DS_Y0 + 3},
    {bcslIndex(DS_V0 + 1, 1, DS_H0 + 1), DS_X0 + 16, DS_Y0 + 6},
};

// The pattern number selects direction, slide and sign: 6 is horizontal, slide 2, positive; 7 is
// its negative.
Bytes dataSetPhoto(int pattern, bool tinted) {
  const bool horizontal = pattern >= 4;
  const bool negative = pattern % 2 == 1;
  const int slide = (pattern % 4) < 2 ? 1 : 2;
  Bytes px((size_t)DS_WIDTH * DS_HEIGHT * 3);
  for (int y = 0; y < DS_HEIGHT; y++) {
    for (int x = 0; x < DS_WIDTH; x++) {
      unsigned char *p = &px[((size_t)y * DS_WIDTH + x) * 3];
      int k = horizontal ? stripeAt(y, DS_Y0, 3) : stripeAt(x, DS_X0, 8);
      if (k < 0) {
        // Unlit: the positive equals the negative, so the difference is undecided.
        p[0] = p[1] = p[2] = 128;
        continue;
      }
      int colour = bcslStripeColour(slide, (horizontal ? DS_H0 : DS_V0) + k);  // 1 red, 2 green, 3 blue
      for (int c = 0; c < 3; c++) {
        // File order is blue, green, red: byte c carries colour 3 - c.
        bool lit = (3 - c) == colour;
        p[c] = (lit != negative) ? 230 : 20;
      }
    }
  }
  if (tinted)
    for (int y = 0; y < DS_HEIGHT; y++)
      for (int x = 0; x < DS_WIDTH; x++) {
        // The tint depends only on the position, so positive and negative shift alike and their
        // difference stays. The highest sum is 230 + 15 = 245, so no byte wraps.
        unsigned char *p = &px[((size_t)y * DS_WIDTH + x) * 3];
        p[2] = (unsigned char)(p[2] + x % 16);
        p[1] = (unsigned char)(p[1] + y % 16);
        p[0] = (unsigned char)(p[0] + (x + 3 * y) % 16);
      }
  return bmpBytes(DS_WIDTH, DS_HEIGHT, px);
}

static unsigned getLE(const Bytes &b, size_t at) {
  // The top byte is made unsigned before the shift, as 128 or more would not fit an int.
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | (unsigned)b[at + 3] << 24;
}

// Expects 24-bit files and counts y in stored rows. The result is red, green, blue, hence 2 - c.
void bmpMeanColour(const Bytes &a, const Bytes &b, int x, int y, double rgb[3]) {
  for (int c = 0; c < 3; c++) rgb[c] = 0;
  for (const Bytes *bmp : {&a, &b}) {
    const size_t rowLen = ((size_t)getLE(*bmp, 18) * 3 + 3) / 4 * 4;
    const unsigned char *bgr = &(*bmp)[getLE(*bmp, 10) + y * rowLen + (size_t)x * 3];
    for (int c = 0; c < 3; c++) rgb[c] += bgr[2 - c] / 2.0;
  }
}

std::string photoName(int camera, int pattern, int angle) {
  char name[256];
  snprintf(name, sizeof name, DS_INPUT_PATTERNS[camera][pattern], angle);
  return name;
}

void writeDataSet(const std::string &dir) {
  std::filesystem::create_directories(dir + "/" + DS_INPUT_FOLDER);
  // 192 photographs of 2.4 MB would be 450 MB; eight files with many names are 19 MB.
  const CamRig rig = camBuiltInRig();
  // Each pattern is written once, and every camera and angle links to it, so all passes show the
  // same picture.
  for (int p = 0; p < DS_CAMERA_PHOTOS; p++) {
    const std::string first = dir + "/" + photoName(0, p, camRigAngle(&rig, 0));
    writeFile(first, dataSetPhoto(p));
    for (int i = 0; i < rig.angleCount; i++)
      for (int c = 0; c < 2; c++) {
        const std::string name = dir + "/" + photoName(c, p, camRigAngle(&rig, i));
        if (name != first) std::filesystem::create_hard_link(first, name);
      }
  }
}

void copyDataSet(const std::string &from, const std::string &to) {
  std::filesystem::copy(from, to,
                        std::filesystem::copy_options::recursive |
                            std::filesystem::copy_options::create_hard_links);
}

// Stops with 0 at the first photograph missing or link refused; links already made stay. from
// should be absolute, as a relative target is resolved from the link's folder.
int linkDataSetAngles(const std::string &from, const std::string &to, const std::vector<int> &angles) {
  std::error_code e;
  std::filesystem::create_directories(to + "/" + DS_INPUT_FOLDER, e);
  for (int angle : angles)
    for (int c = 0; c < 2; c++)
      for (int p = 0; p < DS_CAMERA_PHOTOS; p++) {
        const std::string name = photoName(c, p, angle);
        if (!std::filesystem::is_regular_file(from + "/" + name)) return 0;
        std::filesystem::create_symlink(from + "/" + name, to + "/" + name, e);
        if (e) return 0;
      }
  return 1;
}

void expectDataSetCrossings(const CrossingTable &t) {
  int filled = 0;
  // Counting the filled entries as well catches crossings that should not be there.
  for (const CrossingEntry &e : t.entry) filled += e.x != -1;
  EXPECT_EQ(DS_CROSSINGS, filled);
  for (const DsCrossing &c : DS_CROSSING_PIXELS) {
    EXPECT_EQ(c.x, t.entry[c.k].x) << "index " << c.k;
    EXPECT_EQ(c.y, t.entry[c.k].y) << "index " << c.k;
  }
}

DefaultRun::DefaultRun() { runNames(options.inputFolder, options.outputFolder, &names); }

const DefaultRun &defaultRun() {
  // Built on the first call and shared by all callers, hence const.
  static const DefaultRun run;
  return run;
}
