// pts: pairing of the crossing tables, the line format, the aligned copy.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "formats/ply.h"
#include "scanner/cam.h"
#include "reconstruct/pts.h"

namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

// Runs ptsGenerate into two temporary streams and gives back their text.
struct Lists {
  // The text of both lists and what was printed to stdout meanwhile, kept as strings because the
  // temporary files are gone once generate closes them.
  std::string combined, pass, console;
  // ok is the return value of ptsGenerate; result and tooFar come from its tally, so a test can
  // tell a failed run from one that wrote no points.
  int ok, result, tooFar;
};

// Rewinding both flushes what was written and allows the switch from writing to reading, so f must
// be open for both, as a tmpfile() stream is. The character is held in an int: a byte of 0xFF in a
// PLY record would otherwise look like EOF.
std::string contents(FILE *f) {
  std::string s;
  rewind(f);
  for (int c; (c = fgetc(f)) != EOF;) s += (char)c;
  return s;
}

// Only the ptsGenerate call runs while stdout is captured, so console holds nothing but its
// output. The streams must be read before fclose, which deletes a temporary file.
Lists generate(const CrossingTable &t1, const CrossingTable &t2, int angle) {
  FILE *combined = tmpfile(), *pass = tmpfile();
  Lists out;
  CaptureStdout();
  PtsTally tally;
  out.ok = ptsGenerate(&t1, &t2, angle, combined, pass, &tally);
  out.result = tally.points;
  out.tooFar = tally.tooFar;
  out.console = GetCapturedStdout();
  out.combined = contents(combined);
  out.pass = contents(pass);
  fclose(combined);
  fclose(pass);
  return out;
}

// Splits at newlines and leaves them out. Text after the last newline is not returned but fails
// the check at the end: "a\nb" gives only "a", with start 2 against a size of 3. Empty text gives
// no lines and passes.
std::vector<std::string> lines(const std::string &text) {
  std::vector<std::string> v;
  size_t start = 0;
  for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
    v.push_back(text.substr(start, nl - start));
  EXPECT_EQ(start, text.size()) << "text ends without a newline";
  return v;
}

// The expected text of one point, with six decimals and no newline, so it compares directly with
// an element of lines(): 1.5, -2, 0 gives "1.500000 -2.000000 0.000000".
std::string line(double x, double y, double z) {
  char buf[128];
  snprintf(buf, sizeof buf, "%f %f %f", x, y, z);
  return buf;
}

// A pair of tables cleared on construction. The tests fill single entries, so the rest have to
// read as empty or they would pair up as well.
struct Tables {
  CrossingTable t1, t2;
  Tables() {
    bcslTableClear(&t1);
    bcslTableClear(&t2);
  }
};

// The lists have no header and no closing newline, so no pairs means no bytes at all. The angle is
// not 0, so this holds for a pass that gets aligned too.
TEST(PtsGenerate, EmptyTablesWriteZeroBytes) {
  Tables t;
  Lists out = generate(t.t1, t.t2, 30);
  EXPECT_EQ(0, out.result);
  EXPECT_EQ("", out.pass);
  EXPECT_EQ("", out.combined);
  EXPECT_EQ("", out.console);
}

// Five indexes are touched on each side or on one side only, and just k and k + 3 are filled in
// both tables. The expected text has k first, as the lines come in index order.
TEST(PtsGenerate, OnlyEntriesFilledInBothTablesPair) {
  Tables t;
  const int k = bcslIndex(4, 0, 9);
  t.t1.entry[k] = {600, 400};
  t.t2.entry[k] = {420, 400};
  t.t1.entry[k + 1] = {600, 400};             // camera 1 only
  t.t2.entry[k + 2] = {420, 400};             // camera 2 only
  t.t1.entry[bcslIndex(7, 0, 3)] = {600, 400};  // same codes, other half in camera 2
  t.t2.entry[bcslIndex(7, 1, 3)] = {420, 400};
  t.t1.entry[k + 3] = {600, -1};              // y is not tested, only x
  t.t2.entry[k + 3] = {420, -1};
  Lists out = generate(t.t1, t.t2, 0);
  EXPECT_EQ(2, out.result);
  Vector p = camTriangulate(600, 400, camModel1(), 420, 400, camModel2());
  Vector q = camTriangulate(600, -1, camModel1(), 420, -1, camModel2());
  const std::string want = line(p.x, p.y, p.z) + "\n" + line(q.x, q.y, q.z) + "\n";
  EXPECT_EQ(want, out.pass);
  // Pass 0: the combined list is a byte-for-byte copy.
  EXPECT_EQ(want, out.combined);
}

// Checks order and number format together. The indexes are listed from high to low, so a writer
// that followed the order of filling would fail.
TEST(PtsGenerate, LinesFollowTheIndexAndMatchTheFormat) {
  Tables t;
  // Filled in reverse; written in index order.
  const int ks[] = {2591, 1300, 36, 0};
  for (int i = 0; i < 4; i++) {
    t.t1.entry[ks[i]] = {500 + 10 * i, 380};
    t.t2.entry[ks[i]] = {520 - 10 * i, 380};
  }
  Lists out = generate(t.t1, t.t2, 0);
  std::vector<std::string> got = lines(out.pass);
  ASSERT_EQ(4u, got.size());
  // Exactly six decimals, single spaces and no exponent. The comparison with line() checks the
  // value; this checks the form without relying on snprintf, which line() uses itself.
  const std::regex format("-?[0-9]+\\.[0-9]{6} -?[0-9]+\\.[0-9]{6} -?[0-9]+\\.[0-9]{6}");
  for (int i = 0; i < 4; i++) {
    int k = ks[3 - i];
    Vector p = camTriangulate(t.t1.entry[k].x, t.t1.entry[k].y, camModel1(), t.t2.entry[k].x,
                              t.t2.entry[k].y, camModel2());
    EXPECT_EQ(line(p.x, p.y, p.z), got[i]);
    EXPECT_TRUE(std::regex_match(got[i], format)) << got[i];
  }
}

// The expected alignment is written out here as a turn about the y axis rather than taken from
// camAlignment, so a wrong sign or axis there would show. At 30 degrees a point (0, 0, 100) would
// go to about (-50, 0, 86.6).
TEST(PtsGenerate, CombinedListHoldsTheCopyAlignedToPassZero) {
  Tables t;
  t.t1.entry[100] = {600, 400};
  t.t2.entry[100] = {420, 400};
  t.t1.entry[200] = {300, 500};
  t.t2.entry[200] = {250, 510};
  Lists out = generate(t.t1, t.t2, 30);
  std::vector<std::string> pass = lines(out.pass), combined = lines(out.combined);
  ASSERT_EQ(2u, pass.size());
  ASSERT_EQ(2u, combined.size());
  const double c = cos(30 * ALG_PI / 180), s = sin(30 * ALG_PI / 180);
  // Counts output lines while k runs over the filled indexes, which must therefore be listed in
  // ascending order.
  int n = 0;
  for (int k : {100, 200}) {
    Vector p = camTriangulate(t.t1.entry[k].x, t.t1.entry[k].y, camModel1(), t.t2.entry[k].x,
                              t.t2.entry[k].y, camModel2());
    EXPECT_EQ(line(p.x, p.y, p.z), pass[n]);
    // The alignment works on the unrounded point.
    EXPECT_EQ(line(p.x * c - p.z * s, p.y, p.x * s + p.z * c), combined[n]);
    n++;
  }
}

// Pixel (0, 0) of both cameras gives rays that pass too far from each other. Such a pair raises
// tooFar but still counts as a point and appears in both lists.
TEST(PtsGenerate, RaysTooFarApartAreCountedAndStillWritten) {
  Tables t;
  t.t1.entry[5] = {0, 0};
  t.t2.entry[5] = {0, 0};
  Lists out = generate(t.t1, t.t2, 60);
  EXPECT_EQ("", out.console) << "the pass prints the line, not the point step";
  EXPECT_EQ(1, out.ok);
  EXPECT_EQ(1, out.tooFar);
  EXPECT_EQ(1, out.result);
  EXPECT_EQ(1u, lines(out.pass).size());
  EXPECT_EQ(1u, lines(out.combined).size());
}

// An integer pixel pair of the built-in cameras whose rays are parallel within a sine of
// 1e-4 (|n|^2 < 1e-8): camera 2's exact pixel for camera 1's ray lies within about 0.09
// pixel of an integer position; searched along camera 1's rows.
bool findParallelPair(int *x1, int *y1, int *x2, int *y2) {
  CameraModel c1 = camModel1(), c2 = camModel2();
  // Takes a direction from camera 1's axes to the world with the transposed rotation, then to
  // camera 2's axes.
  Matrix toCam2 = matMultiply(c2.R, matTranspose(c1.R));
  for (int y = 0; y < 768; y++)
    for (int x = 0; x < 1024; x++) {
      // The cameras look along negative z, hence -f. The last component is 0 because this is a
      // direction, which only turns and is not shifted.
      Vector d = matTransform(toCam2, vecMake(x - c1.cx, y - c1.cy, -c1.f, 0));
      // Only directions in front of camera 2 have a pixel there. Written as a negation, the test
      // skips a NaN as well.
      if (!(d.z < 0)) continue;
      // The inverse of the direction formula above: with d = (x - cx, y - cy, -f) of the same
      // camera, cx - f * d.x / d.z gives x back.
      double u = c2.cx - c2.f * d.x / d.z, v = c2.cy - c2.f * d.y / d.z;
      // A cheap filter that leaves few candidates for camTriangulate. It is tighter than the 0.09
      // pixel that would do, so some usable pairs are passed over; one is enough.
      if (fabs(u - round(u)) > 0.03 || fabs(v - round(v)) > 0.03) continue;
      int parallel = 0;
      // The flag of camTriangulate decides, so the pair found is parallel by the same measure the
      // point step meets, not just by the estimate above.
      camTriangulate(x, y, c1, round(u), round(v), c2, &parallel);
      if (!parallel) continue;
      *x1 = x, *y1 = y, *x2 = (int)round(u), *y2 = (int)round(v);
      return true;
    }
  return false;
}

// The parallel pair comes first in index order and an ordinary pair follows, which shows that a
// dropped pair does not end the pass. At angle 0 both lists must hold the same single line.
TEST(PtsGenerate, ParallelRaysWriteNoPoint) {
  int x1, y1, x2, y2;
  ASSERT_TRUE(findParallelPair(&x1, &y1, &x2, &y2));
  Tables t;
  t.t1.entry[10] = {x1, y1};
  t.t2.entry[10] = {x2, y2};
  t.t1.entry[11] = {600, 400};
  t.t2.entry[11] = {420, 400};
  Lists out = generate(t.t1, t.t2, 0);
  EXPECT_EQ(1, out.result);
  Vector p = camTriangulate(600, 400, camModel1(), 420, 400, camModel2());
  EXPECT_EQ(line(p.x, p.y, p.z) + "\n", out.pass);
  EXPECT_EQ(out.pass, out.combined);
  EXPECT_EQ("", out.console);
}

// No point that cannot be is written: each pair is kept, written though too far apart, or
// dropped and counted by its reason.
TEST(PtsGenerate, PointsThatCannotBeAreDroppedAndCounted) {
  int px1, py1, px2, py2;
  ASSERT_TRUE(findParallelPair(&px1, &py1, &px2, &py2));
  // Each row is one pixel pair and the tally expected when it is the only pair in the tables.
  const struct {
    const char *name;
    int x1, y1, x2, y2;
    int written, tooFar, parallel, behind;
  } rows[] = {
      {"rays that meet", 600, 400, 420, 400, 1, 0, 0, 0},
      {"too far apart, in front", 0, 0, 0, 0, 1, 1, 0, 0},
      // Camera 1 looks right of its axis, camera 2 left: the rays part; their lines meet
      // behind the cameras.
      {"behind the cameras", 1023, 384, 0, 384, 0, 0, 0, 1},
      {"parallel", px1, py1, px2, py2, 0, 0, 1, 0},
  };
  const CamRig rig = camBuiltInRig();
  for (const auto &r : rows) {
    SCOPED_TRACE(r.name);
    Tables t;
    t.t1.entry[7] = {r.x1, r.y1};
    t.t2.entry[7] = {r.x2, r.y2};
    FILE *combined = tmpfile(), *pass = tmpfile();
    PtsTally tally;
    CaptureStdout();
    // Neither colours nor a scan are passed: both are optional, and the text lists are written
    // without them.
    EXPECT_EQ(1, ptsGenerateColoured(&t.t1, &t.t2, 30, &rig, combined, pass, nullptr, nullptr, &tally));
    EXPECT_EQ("", GetCapturedStdout()) << "the pass prints, not the point step";
    EXPECT_EQ(r.written, tally.points);
    EXPECT_EQ(r.written, (int)lines(contents(pass)).size());
    EXPECT_EQ(r.written, (int)lines(contents(combined)).size());
    fclose(combined);
    fclose(pass);
    // A pair counts as a candidate whether or not it is written, so this is 1 for every row, the
    // parallel one included.
    EXPECT_EQ(1, tally.candidates);
    EXPECT_EQ(r.tooFar, tally.tooFar);
    EXPECT_EQ(r.parallel, tally.parallel);
    EXPECT_EQ(r.behind, tally.behind);
    EXPECT_EQ(0, tally.notFinite);
    // rejected is wider than "not written": the pair too far apart has written 1 and rejected 1,
    // while rays that meet have written 1 and rejected 0.
    EXPECT_EQ(r.tooFar || !r.written, tally.rejected);
  }
  // These points go straight to ptsPointFault. None of the pixel pairs above yields a point that
  // is not finite, so that fault is exercised only here.
  const struct {
    const char *name;
    Vector p;
    int fault;
  } points[] = {
      {"on the turntable", vecMake(0, 0, 0, 1), PTS_POINT_OK},
      {"NaN", vecMake(NAN, 0, 0, 1), PTS_POINT_NOT_FINITE},
      {"inf", vecMake(0, 0, -INFINITY, 1), PTS_POINT_NOT_FINITE},
      {"behind both", vecMake(0, 50, 400, 1), PTS_POINT_BEHIND},
      // Beside camera 1, outside camera 2's view but in front of its plane: in front.
      {"beside camera 1", vecMake(60, 50, 190, 1), PTS_POINT_OK},
      {"at camera 2's centre", vecMake(-51.7638, 50, 200, 1), PTS_POINT_BEHIND},
  };
  for (const auto &c : points) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.fault, ptsPointFault(&rig, c.p));
  }
}

// Projects made-up points into both cameras and stores the pixels, so every index has a pair that
// nearly meets. Rounding to whole pixels moves the rays a little, which is why the lines are
// counted and not compared with the points.
TEST(PtsGenerate, FullTablesGiveAllLinesInIndexOrder) {
  Tables t;
  for (int k = 0; k < BCSL_TABLE_SIZE; k++) {
    // A point on a small sphere of directions, seen by both cameras.
    Vector world = vecMake(30 * sin(k * 0.37), 30 * cos(k * 0.11), 30 * sin(k * 0.23), 1);
    double x1, y1, x2, y2;
    // A failed projection would leave the pixel unset, so the test stops here instead of filling
    // the table with it.
    ASSERT_TRUE(camProject(camView(camModel1(), camModel2(), 1), world, &x1, &y1));
    ASSERT_TRUE(camProject(camView(camModel1(), camModel2(), 2), world, &x2, &y2));
    t.t1.entry[k] = {(int)lround(x1), (int)lround(y1)};
    t.t2.entry[k] = {(int)lround(x2), (int)lround(y2)};
  }
  Lists out = generate(t.t1, t.t2, 330);
  EXPECT_EQ(BCSL_TABLE_SIZE, out.result);
  EXPECT_EQ((size_t)BCSL_TABLE_SIZE, lines(out.pass).size());
  EXPECT_EQ((size_t)BCSL_TABLE_SIZE, lines(out.combined).size());
  EXPECT_EQ("", out.console);
}

// Writing to /dev/full fails with "no space left". Each list takes the failing place once, the
// pass list first and then the combined one, since a failure in either must give 0.
TEST(PtsGenerate, FailedWriteStopsWithZero) {
  Tables t;
  t.t1.entry[1] = {600, 400};
  t.t2.entry[1] = {420, 400};
  FILE *full = fopen("/dev/full", "w"), *ok = tmpfile();
  ASSERT_NE(nullptr, full);
  setvbuf(full, nullptr, _IONBF, 0);  // the failure shows at the write, not at a flush
  PtsTally count;
  EXPECT_EQ(0, ptsGenerate(&t.t1, &t.t2, 0, ok, full, &count));
  EXPECT_TRUE(ferror(full));
  EXPECT_EQ(0, ptsGenerate(&t.t1, &t.t2, 0, full, ok, &count));
  // The tally after the second call: a point whose write failed is not counted.
  EXPECT_EQ(0, count.points);
  fclose(full);
  fclose(ok);
}

// ---- Coloured points and PLY files ----

float floatAt(const std::string &bytes, size_t at) {
  // Puts the value together from the high byte down, so the result does not depend on the byte
  // order of the machine: 00 00 C0 3F becomes 0x3FC00000, which is 1.5. memcpy then takes the bits
  // as a float without breaking the aliasing rules.
  uint32_t u = 0;
  for (int i = 3; i >= 0; i--) u = (u << 8) | (unsigned char)bytes[at + i];
  float f;
  memcpy(&f, &u, sizeof f);
  return f;
}

// A record is 15 bytes, three 4-byte floats and three colour bytes, so two points add 30 to the
// header.
TEST(PtsPly, HeaderAndRecordsAreExactLittleEndianBytes) {
  // 0.1 has no exact float, so the check below compares with the double narrowed to float, not
  // with the double itself.
  const double xyz[] = {1.5, -2.0, 0.1, 1e6, 3.25, -7.0};
  const PtsColour colours[] = {{10, 100.4f, 200}, {0, 255, 127.5f}};
  FILE *f = tmpfile();
  EXPECT_EQ(1, plyWriteHeader(f, 2));
  EXPECT_EQ(1, ptsWritePlyPoints(f, xyz, colours, 2, 1.0f, nullptr));
  const std::string got = contents(f);
  fclose(f);
  const std::string header =
      "ply\nformat binary_little_endian 1.0\nelement vertex 2\nproperty float x\n"
      "property float y\nproperty float z\nproperty uchar red\nproperty uchar green\n"
      "property uchar blue\nend_header\n";
  // Stops on a wrong size, because the offsets below would otherwise reach past the end of the
  // string.
  ASSERT_EQ(header.size() + 30, got.size());
  EXPECT_EQ(header, got.substr(0, header.size()));
  // 1.5f is 0x3FC00000: the low byte first.
  EXPECT_EQ(std::string("\x00\x00\xC0\x3F", 4), got.substr(header.size(), 4));
  // i / 3 is the record and i % 3 the coordinate: i = 4 is y of the second point, at 15 + 4 = 19
  // bytes after the header.
  for (int i = 0; i < 6; i++)
    EXPECT_EQ((float)xyz[i], floatAt(got, header.size() + 15 * (i / 3) + 4 * (i % 3))) << i;
  // Halves round up: 100.4 gives 100 and 127.5 gives 128.
  const unsigned char want[2][3] = {{10, 100, 200}, {0, 255, 128}};
  for (int i = 0; i < 2; i++)
    for (int c = 0; c < 3; c++)
      EXPECT_EQ(want[i][c], (unsigned char)got[header.size() + 15 * i + 12 + c]) << i << c;
}

TEST(PtsPly, GainRoundsAndClampsAndAlignmentTurnsThePoints) {
  struct Row {
    const char *name;
    float channel, gain;
    unsigned char byte;
  } rows[] = {
      {"unchanged", 100, 1, 100},       {"scaled", 100, 2, 200},
      {"rounded up", 50.25f, 2, 101},    {"clipped", 200, 2, 255},
      {"black", 0, 3, 0},                {"negative", -5, 1, 0},
      {"not a number", NAN, 1, 0},       {"just below the top", 254.4f, 1, 254},
  };
  const Matrix align = camAlignment(90);
  const double p[3] = {1, 2, 3};
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    const PtsColour c = {r.channel, r.channel, r.channel};
    FILE *f = tmpfile();
    ASSERT_EQ(1, ptsWritePlyPoints(f, p, &c, 1, r.gain, &align));
    const std::string got = contents(f);
    fclose(f);
    ASSERT_EQ(15u, got.size());
    const Vector q = matTransform(align, vecMake(1, 2, 3, 1));
    EXPECT_EQ((float)q.x, floatAt(got, 0));
    EXPECT_EQ((float)q.y, floatAt(got, 4));
    EXPECT_EQ((float)q.z, floatAt(got, 8));
    for (int ch = 0; ch < 3; ch++) EXPECT_EQ(r.byte, (unsigned char)got[12 + ch]);
  }
}

// The stream is unbuffered so that each function meets the failure itself; with a buffer these few
// bytes would seem to succeed until a flush.
TEST(PtsPly, FailedWriteGivesZero) {
  const double xyz[3] = {0, 0, 0};
  const PtsColour c = {0, 0, 0};
  FILE *full = fopen("/dev/full", "w");
  ASSERT_NE(nullptr, full);
  setvbuf(full, nullptr, _IONBF, 0);
  EXPECT_EQ(0, plyWriteHeader(full, 1));
  EXPECT_EQ(0, ptsWritePlyPoints(full, xyz, &c, 1, 1.0f, nullptr));
  fclose(full);
}

TEST(PtsColour, MeanOfBothPhotographsInterpolatedAndClampedToThePicture) {
  // 2 x 2 pictures, blue-green-red bytes; red of the positive is 0, 100 / 40, 200 by
  // column / row, the negative's red 100 everywhere; green and blue tell the order apart.
  const unsigned char pos[] = {1, 2, 0, 1, 2, 100, 1, 2, 40, 1, 2, 200};
  // With 3 and 4 here against 1 and 2 in the positive, the mean is blue 2 and green 3 at every
  // position, so swapped channels show in each row.
  const unsigned char neg[] = {3, 4, 100, 3, 4, 100, 3, 4, 100, 3, 4, 100};
  const ImageBytes positive = {2, 2, const_cast<unsigned char *>(pos)};
  const ImageBytes negative = {2, 2, const_cast<unsigned char *>(neg)};
  struct Row {
    const char *name;
    double x, y;
    float red;
  } rows[] = {
      {"pixel (0, 0)", 0, 0, 50},      {"pixel (1, 0)", 1, 0, 100},
      {"pixel (0, 1)", 0, 1, 70},      {"pixel (1, 1)", 1, 1, 150},
      {"half way along x", 0.5, 0, 75}, {"centre", 0.5, 0.5, 92.5f},
      {"quarter along y", 1, 0.25, 112.5f},
      {"left of the picture", -3, 0, 50}, {"beyond the far corner", 7, 9, 150},
      {"not a number", NAN, NAN, 50},
  };
  // The red expected is the mean of two interpolated samples. At (1, 0.25) the positive gives 100
  // + 0.25 * (200 - 100) = 125, and with the negative's 100 the mean is 112.5. Positions outside
  // take the nearest edge pixel, and NaN reads as pixel (0, 0).
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    PtsColour c = ptsPointColour(&positive, &negative, r.x, r.y);
    EXPECT_FLOAT_EQ(r.red, c.red);
    EXPECT_FLOAT_EQ(3.0f, c.green);
    EXPECT_FLOAT_EQ(2.0f, c.blue);
  }
}

// The same picture serves as positive and negative, so the mean is the pixel itself: x = 2 gives
// 30.
TEST(PtsColour, SampledAtTheFilledEntriesOfCameraOne) {
  const unsigned char pos[] = {0, 0, 10, 0, 0, 20, 0, 0, 30, 0, 0, 40};
  const ImageBytes img = {4, 1, const_cast<unsigned char *>(pos)};
  Tables t;
  t.t1.entry[7] = {2, 0};
  t.t1.entry[8] = {-1, 0};
  PtsColour colours[BCSL_TABLE_SIZE];
  // A value no photograph can give, to show that entries without a crossing are left as they were.
  for (PtsColour &c : colours) c = {-1, -1, -1};
  ptsSampleColours(&t.t1, &img, &img, colours);
  EXPECT_FLOAT_EQ(30.0f, colours[7].red);
  EXPECT_FLOAT_EQ(-1.0f, colours[8].red);
  EXPECT_FLOAT_EQ(-1.0f, colours[0].red);
}

// The gain is 255 divided by the largest channel of any point: {51, 17, 0} gives 255 / 51 = 5. It
// may fall below 1, as 510 gives 0.5. With no points or only black there is nothing to divide by,
// and the gain is 1.
TEST(PtsColour, GainBringsTheBrightestPointToFullScale) {
  struct Row {
    const char *name;
    std::vector<PtsColour> colours;
    float gain;
  };
  // brightest channel i for point i, i = 1 .. n
  auto ramp = [](int n) {
    // Runs from bright to dark, so taking the last point as the brightest would fail.
    std::vector<PtsColour> v;
    for (int i = n; i >= 1; i--) v.push_back({0, (float)i, (float)i / 2});
    return v;
  };
  std::vector<PtsColour> highlight = ramp(200);
  // A highlight among 200 points is the brightest 1 %: it sets the gain, so it is not clipped.
  highlight[5] = {250, 120, 240};
  // Slightly below the other highlight and in another channel: a gain taken from the second
  // brightest point would be 255 / 249 and fail.
  highlight[9] = {0, 0, 249};
  Row rows[] = {
      {"no points", {}, 1},
      {"all black", {{0, 0, 0}, {0, 0, 0}}, 1},
      {"one point", {{51, 17, 0}}, 5},
      {"50 points", ramp(50), 255.0f / 50},
      {"1000 points", ramp(1000), 255.0f / 1000},
      {"two highlights in 200 points", highlight, 255.0f / 250},
      {"already full", {{255, 0, 0}}, 1},
      {"brighter than full", {{510, 0, 0}, {100, 0, 0}}, 0.5f},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_FLOAT_EQ(r.gain, ptsColourGain(r.colours.data(), r.colours.size()));
  }
}

// The scan has to hold the same points as the pass list, in the same order and before alignment,
// although the angle is 30. Colours are looked up by table index, not by output position.
TEST(PtsScan, GenerateColouredKeepsWhatTheListsGetWithItsColour) {
  Tables t;
  PtsColour colours[BCSL_TABLE_SIZE];
  for (int k : {100, 200, 300}) {
    t.t1.entry[k] = {600 - k / 10, 400};
    t.t2.entry[k] = {420, 400};
    // Red carries the index, so a colour attached to the wrong point is noticed: the two points
    // kept must have red 100 and 200.
    colours[k] = {(float)k, 1, 2};
  }
  t.t2.entry[300] = {-1, -1};  // camera 1 only: neither written nor kept
  PtsScan *scan = ptsScanCreate();
  ASSERT_NE(nullptr, scan);
  const CamRig rig = camBuiltInRig();
  FILE *combined = tmpfile(), *pass = tmpfile();
  PtsTally count;
  EXPECT_EQ(1, ptsGenerateColoured(&t.t1, &t.t2, 30, &rig, combined, pass, colours, scan, &count));
  EXPECT_EQ(2, count.points);
  const std::vector<std::string> written = lines(contents(pass));
  fclose(combined);
  fclose(pass);
  ASSERT_EQ(2u, scan->count);
  ASSERT_EQ(2u, written.size());
  for (size_t i = 0; i < 2; i++) {
    const double *p = scan->xyz + 3 * i;
    EXPECT_EQ(written[i], line(p[0], p[1], p[2]));
    EXPECT_FLOAT_EQ(100.0f * (i + 1), scan->colours[i].red);
  }
  EXPECT_EQ(0, scan->failed);
  ptsScanDestroy(scan);
}

// Adds enough points to make the arrays grow, then samples every 997th one, since growing must
// carry over the old contents. Whole numbers and halves are exact in a double, so plain equality
// is right.
TEST(PtsScan, GrowsPastItsFirstCapacityKeepingEveryPoint) {
  PtsScan *scan = ptsScanCreate();
  ASSERT_NE(nullptr, scan);
  const int n = 20000;
  for (int i = 0; i < n; i++)
    ASSERT_EQ(1, ptsScanAdd(scan, vecMake(i, -i, 0.5 * i, 1), PtsColour{(float)(i % 256), 0, 0}));
  ASSERT_EQ((size_t)n, scan->count);
  for (int i = 0; i < n; i += 997) {
    EXPECT_EQ(i, scan->xyz[3 * i]);
    EXPECT_EQ(-i, scan->xyz[3 * i + 1]);
    EXPECT_EQ(0.5 * i, scan->xyz[3 * i + 2]);
    EXPECT_EQ((float)(i % 256), scan->colours[i].red);
  }
  ptsScanDestroy(scan);
  // Destroying a null scan must be harmless.
  ptsScanDestroy(nullptr);
}

}  // namespace
