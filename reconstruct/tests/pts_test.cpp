// pts: pairing of the crossing tables, the line format, the aligned copy.
#include <cmath>
#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cam.h"
#include "pts.h"

namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

// Runs ptsGenerate into two temporary streams and gives back their text.
struct Lists {
  std::string combined, pass, console;
  int result;
};

std::string contents(FILE *f) {
  std::string s;
  rewind(f);
  for (int c; (c = fgetc(f)) != EOF;) s += (char)c;
  return s;
}

Lists generate(const CrossingTable &t1, const CrossingTable &t2, int angle) {
  FILE *combined = tmpfile(), *pass = tmpfile();
  Lists out;
  CaptureStdout();
  out.result = ptsGenerate(&t1, &t2, angle, combined, pass);
  out.console = GetCapturedStdout();
  out.combined = contents(combined);
  out.pass = contents(pass);
  fclose(combined);
  fclose(pass);
  return out;
}

std::vector<std::string> lines(const std::string &text) {
  std::vector<std::string> v;
  size_t start = 0;
  for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
    v.push_back(text.substr(start, nl - start));
  EXPECT_EQ(start, text.size()) << "text ends without a newline";
  return v;
}

std::string line(double x, double y, double z) {
  char buf[128];
  snprintf(buf, sizeof buf, "%f %f %f", x, y, z);
  return buf;
}

struct Tables {
  CrossingTable t1, t2;
  Tables() {
    bcslTableClear(&t1);
    bcslTableClear(&t2);
  }
};

TEST(PtsWriteLine, FixedPointWithSixDecimals) {
  FILE *f = tmpfile();
  EXPECT_EQ(1, ptsWriteLine(f, vecMake(1.5, -2, 0.25, 1)));
  EXPECT_EQ(1, ptsWriteLine(f, vecMake(1234567.0000004, -0.0000004, 1e-7, 1)));
  EXPECT_EQ("1.500000 -2.000000 0.250000\n1234567.000000 -0.000000 0.000000\n", contents(f));
  fclose(f);
}

TEST(PtsGenerate, EmptyTablesWriteZeroBytes) {
  Tables t;
  Lists out = generate(t.t1, t.t2, 30);
  EXPECT_EQ(0, out.result);
  EXPECT_EQ("", out.pass);
  EXPECT_EQ("", out.combined);
  EXPECT_EQ("", out.console);
}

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
  const std::regex format("-?[0-9]+\\.[0-9]{6} -?[0-9]+\\.[0-9]{6} -?[0-9]+\\.[0-9]{6}");
  for (int i = 0; i < 4; i++) {
    int k = ks[3 - i];
    Vector p = camTriangulate(t.t1.entry[k].x, t.t1.entry[k].y, camModel1(), t.t2.entry[k].x,
                              t.t2.entry[k].y, camModel2());
    EXPECT_EQ(line(p.x, p.y, p.z), got[i]);
    EXPECT_TRUE(std::regex_match(got[i], format)) << got[i];
  }
}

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

TEST(PtsGenerate, RaysTooFarApartPrintOnceAndStillWrite) {
  Tables t;
  t.t1.entry[5] = {0, 0};
  t.t2.entry[5] = {0, 0};
  Lists out = generate(t.t1, t.t2, 60);
  EXPECT_EQ("ERRO:  RAIOS MUITO SEPARADOS\n", out.console);
  EXPECT_EQ(1u, lines(out.pass).size());
  EXPECT_EQ(1u, lines(out.combined).size());
}

// An integer pixel pair of the built-in cameras whose rays are parallel within a sine of
// 1e-4 (|n|^2 < 1e-8): camera 2's exact pixel for camera 1's ray lies within about 0.09
// pixel of an integer position; searched along camera 1's rows.
bool findParallelPair(int *x1, int *y1, int *x2, int *y2) {
  CameraModel c1 = camModel1(), c2 = camModel2();
  Matrix toCam2 = matMultiply(c2.R, matTranspose(c1.R));
  for (int y = 0; y < 768; y++)
    for (int x = 0; x < 1024; x++) {
      Vector d = matTransform(toCam2, vecMake(x - c1.cx, y - c1.cy, -c1.f, 0));
      if (!(d.z < 0)) continue;
      double u = c2.cx - c2.f * d.x / d.z, v = c2.cy - c2.f * d.y / d.z;
      if (fabs(u - round(u)) > 0.03 || fabs(v - round(v)) > 0.03) continue;
      int parallel = 0;
      camTriangulate(x, y, c1, round(u), round(v), c2, &parallel);
      if (!parallel) continue;
      *x1 = x, *y1 = y, *x2 = (int)round(u), *y2 = (int)round(v);
      return true;
    }
  return false;
}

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

TEST(PtsGenerate, FullTablesGiveAllLinesInIndexOrder) {
  Tables t;
  for (int k = 0; k < BCSL_TABLE_SIZE; k++) {
    // A point on a small sphere of directions, seen by both cameras.
    Vector world = vecMake(30 * sin(k * 0.37), 30 * cos(k * 0.11), 30 * sin(k * 0.23), 1);
    double x1, y1, x2, y2;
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

TEST(PtsGenerate, FailedWriteStopsWithMinusOne) {
  Tables t;
  t.t1.entry[1] = {600, 400};
  t.t2.entry[1] = {420, 400};
  FILE *full = fopen("/dev/full", "w"), *ok = tmpfile();
  ASSERT_NE(nullptr, full);
  setvbuf(full, nullptr, _IONBF, 0);  // the failure shows at the write, not at a flush
  EXPECT_EQ(-1, ptsGenerate(&t.t1, &t.t2, 0, ok, full));
  EXPECT_TRUE(ferror(full));
  EXPECT_EQ(-1, ptsGenerate(&t.t1, &t.t2, 0, full, ok));
  fclose(full);
  fclose(ok);
}

}  // namespace
