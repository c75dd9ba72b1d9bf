// Helpers shared by the reconstruction tests: BMP files as bytes, temporary folders,
// running in a folder, and the small stripe data set of the driver and end-to-end tests.
#ifndef RECONSTRUCT_TESTS_TESTKIT_H
#define RECONSTRUCT_TESTS_TESTKIT_H

#include <string>
#include <vector>

#include "scanner/bcsl.h"
#include "scanner/cam.h"
#include "reconstruct/driver.h"

typedef std::vector<unsigned char> Bytes;

// Header fields of a hand-made BMP; the defaults describe an ordinary 24-bit file.
struct BmpLayout {
  int infoHeaderSize = 40;  // 40: the classic 54-byte header; 124: ImageMagick's
  int dataOffset = -1;      // -1: right after the headers (14 + infoHeaderSize)
  int bitsPerPixel = 24;
  int compression = 0;
  int heightSign = 1;       // -1 writes a negative height (top-down rows)
};

// A 24-bit BMP whose pixel (x, y), y counted in file order, has the bytes
// pixels[(y * width + x) * 3 + 0..2] = blue, green, red; rows padded to 4 bytes with
// padByte. The pixel data start at the layout's data offset (the gap is zero).
Bytes bmpBytes(int width, int height, const Bytes &pixels, const BmpLayout &layout = BmpLayout(),
               unsigned char padByte = 0xAB);
// Replaces the file (a new file, so that its hard-linked siblings keep their bytes).
void writeFile(const std::string &path, const Bytes &bytes);
Bytes readFile(const std::string &path);
std::string readText(const std::string &path);
std::vector<std::string> readLines(const std::string &path);
bool fileExists(const std::string &path);

// A fresh folder under the system's temporary folder, removed with all it holds.
struct TempDir {
  std::string path;
  TempDir();
  ~TempDir();
  std::string operator/(const std::string &name) const { return path + "/" + name; }
};

// Makes dir the working directory for the scope.
struct ScopedCwd {
  std::string previous;
  explicit ScopedCwd(const std::string &dir);
  ~ScopedCwd();
};

// The small data set: photographs of the cameras' size, DS_WIDTH x DS_HEIGHT, the same for
// both cameras and all angles, grey where no stripe is lit. Vertical stripes
// DS_V0 .. DS_V0 + 2 cover columns DS_X0 + 8k .. DS_X0 + 8k + 7, horizontal stripes
// DS_H0 .. DS_H0 + 2 cover rows DS_Y0 + 3k .. DS_Y0 + 3k + 2, so each camera sees four
// crossings: vertical codes DS_V0, DS_V0 + 1 at x = DS_X0 + 8, DS_X0 + 16 and horizontal
// codes DS_H0, DS_H0 + 1 at y = DS_Y0 + 3 (lower half), DS_Y0 + 6 (upper half).
constexpr int DS_WIDTH = CAM_IMAGE_WIDTH, DS_HEIGHT = CAM_IMAGE_HEIGHT;
constexpr int DS_X0 = 500, DS_Y0 = DS_HEIGHT / 2 - 3, DS_V0 = 3, DS_H0 = 10;
constexpr int DS_CROSSINGS = 4;
// The four crossings, at the same pixels in both cameras, by table index k (increasing:
// the order of their points).
struct DsCrossing {
  int k, x, y;
};
extern const DsCrossing DS_CROSSING_PIXELS[DS_CROSSINGS];
// The photograph of one pattern (0..7 as in DS_INPUT_PATTERNS[c]) as BMP bytes. tinted:
// every pixel (x, y) gets x % 16, y % 16 and (x + 3 y) % 16 more red, green and blue (below
// clipping). A positive and its negative tinted alike keep their difference, and so every
// crossing, while each crossing pixel gets a colour of its own.
Bytes dataSetPhoto(int pattern, bool tinted = false);
// The mean of two 24-bit BMP files' red, green and blue at pixel (x, y), y in file order.
void bmpMeanColour(const Bytes &a, const Bytes &b, int x, int y, double rgb[3]);
// Writes the sixteen photographs of every angle into dir/cavalo (created): eight files,
// each hard-linked under the names of every angle and both cameras.
void writeDataSet(const std::string &dir);
// Copies a data set's folder, hard-linking its files.
void copyDataSet(const std::string &from, const std::string &to);
// Links the sixteen photographs of each of angles from the data set in folder from (its
// cavalo/, rendered once for several tests) into to/cavalo (created); 1 when all were there.
int linkDataSetAngles(const std::string &from, const std::string &to, const std::vector<int> &angles);
// Expects the data set's four crossings, and nothing else, in a camera's table.
void expectDataSetCrossings(const CrossingTable &t);
// The names and the rig of a run without options (the names are 130 KB: kept static).
struct DefaultRun {
  DrvOptions options = drvDefaultOptions();
  RunNames names;
  DefaultRun();
};
const DefaultRun &defaultRun();
// The file name of pattern p of camera c (0 or 1) at angle, relative to the working folder.
std::string photoName(int camera, int pattern, int angle);

#endif
