// pointlist: the reader against the C scan format itself, the policy for points that
// are not finite, the report of where and why a reading ended, and the line writer.
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "formats/pointlist.h"
#include "formats/tests/pointset_kit.h"

namespace {

struct Read {
  int result;
  std::vector<Point> points;
  PointListReport report;
};

// Reads text (held in memory as a stream) with the given policy.
Read readAll(const std::string &text, int policy) {
  Read r = {-1, {}, {}};
  FILE *f = fmemopen((void *)text.data(), text.size(), "r");
  if (text.empty()) f = tmpfile();  // fmemopen refuses an empty buffer on some systems
  EXPECT_NE(nullptr, f);
  if (!f) return r;
  r.points = readPoints(f, policy, &r.report, &r.result);
  fclose(f);
  return r;
}

// The reference reading: the C scan format itself, without a capacity, keeping the
// points whose coordinates are all finite, within the float range.
std::vector<Point> scanReference(const std::string &text) {
  std::vector<Point> pts;
  if (text.empty()) return pts;
  FILE *f = fmemopen((void *)text.data(), text.size(), "r");
  if (!f) return pts;
  Point p;
  while (fscanf(f, " %lf %lf %lf", &p.x, &p.y, &p.z) == 3)
    if (std::fabs(p.x) <= FLT_MAX && std::fabs(p.y) <= FLT_MAX && std::fabs(p.z) <= FLT_MAX) pts.push_back(p);
  fclose(f);
  return pts;
}

// What each policy keeps of the same text, and how the reading ended.
TEST(PointlistRead, PolicyAndReportOfEachEnding) {
  const double inf = INFINITY;
  struct Case {
    const char *name;
    std::string text;
    std::vector<Point> skip, keep;  // the points under each policy (NaN: compared as NaN)
    size_t nonFinite;
    int stop;
    long line;
    int partial;
  } cases[] = {
      {"clean list", "1 2 3\n4 5 6\n", {{1, 2, 3}, {4, 5, 6}}, {{1, 2, 3}, {4, 5, 6}}, 0, POINTLIST_STOP_END, 0, 0},
      {"empty", "", {}, {}, 0, POINTLIST_STOP_END, 0, 0},
      {"infinite and huge kept or left out", "1 2 3\ninf 0 0\n0 1e400 0\n7 8 9\n", {{1, 2, 3}, {7, 8, 9}},
       {{1, 2, 3}, {inf, 0, 0}, {0, inf, 0}, {7, 8, 9}}, 2, POINTLIST_STOP_END, 0, 0},
      // A double beyond the float range: the viewer's floats would make it inf, its
      // covariance inf and its axes NaN.
      {"beyond the float range", "1 2 3\n1e200 0 0\n0 -3.5e38 0\n3.4e38 0 0\n", {{1, 2, 3}, {3.4e38, 0, 0}},
       {{1, 2, 3}, {1e200, 0, 0}, {0, -3.5e38, 0}, {3.4e38, 0, 0}}, 2, POINTLIST_STOP_END, 0, 0},
      {"one number left over", "1 2 3\n4\n", {{1, 2, 3}}, {{1, 2, 3}}, 0, POINTLIST_STOP_END, 0, 1},
      {"two numbers left over", "1 2 3\n4 5", {{1, 2, 3}}, {{1, 2, 3}}, 0, POINTLIST_STOP_END, 0, 2},
      {"a word on line 3", "1 2 3\n\nx 5 6\n", {{1, 2, 3}}, {{1, 2, 3}}, 0, POINTLIST_STOP_NOT_A_NUMBER, 3, 0},
      {"a word inside a group", "1 2 3\n4 5\nfim\n", {{1, 2, 3}}, {{1, 2, 3}}, 0, POINTLIST_STOP_NOT_A_NUMBER, 3, 0},
      {"comment and byte-order mark", "\xEF\xBB\xBF# x y z\n1 2 3\n", {{1, 2, 3}}, {{1, 2, 3}}, 0,
       POINTLIST_STOP_END, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    for (int policy : {POINTLIST_SKIP_NON_FINITE, POINTLIST_KEEP_NON_FINITE}) {
      SCOPED_TRACE(policy == POINTLIST_SKIP_NON_FINITE ? "skip" : "keep");
      Read r = readAll(c.text, policy);
      EXPECT_EQ(1, r.result);
      expectSameSet(policy == POINTLIST_SKIP_NON_FINITE ? c.skip : c.keep, r.points);
      EXPECT_EQ(c.nonFinite, r.report.nonFinite);
      EXPECT_EQ(c.stop, r.report.stop);
      EXPECT_EQ(c.line, r.report.line);
      EXPECT_EQ(c.partial, r.report.partial);
    }
  }
}

// NaN is kept too, as a NaN (the grade counts it as an outlier).
TEST(PointlistRead, KeptNaNStaysNaN) {
  Read r = readAll("nan 1 2\n3 4 5\n", POINTLIST_KEEP_NON_FINITE);
  ASSERT_EQ(2u, r.points.size());
  EXPECT_TRUE(std::isnan(r.points[0].x));
  EXPECT_EQ(1u, r.report.nonFinite);
}

TEST(PointlistRead, OverlongTokenStopsWithItsLine) {
  Read r = readAll("1 2 3\n4 5 " + std::string(POINTLIST_TOKEN_MAX + 10, '7') + "\n8 9 10\n",
                   POINTLIST_SKIP_NON_FINITE);
  EXPECT_EQ(1u, r.points.size());
  EXPECT_EQ(POINTLIST_STOP_TOO_LONG, r.report.stop);
  EXPECT_EQ(2, r.report.line);
}

TEST(PointlistWriteLine, FixedPointWithSixDecimals) {
  struct Row {
    double x, y, z;
    const char *line;
  } rows[] = {
      {1.5, -2, 0.25, "1.500000 -2.000000 0.250000\n"},
      {1234567.0000004, -0.0000004, 1e-7, "1234567.000000 -0.000000 0.000000\n"},
      {0.0000016, -1e20, 3, "0.000002 -100000000000000000000.000000 3.000000\n"},
  };
  for (const Row &r : rows) {
    FILE *f = tmpfile();
    ASSERT_NE(nullptr, f);
    EXPECT_EQ(1, pointlistWriteLine(f, r.x, r.y, r.z));
    rewind(f);
    char buf[128] = {0};
    fread(buf, 1, sizeof buf - 1, f);
    fclose(f);
    EXPECT_STREQ(r.line, buf);
  }
  FILE *full = fopen("/dev/full", "w");
  ASSERT_NE(nullptr, full);
  setvbuf(full, nullptr, _IONBF, 0);
  EXPECT_EQ(0, pointlistWriteLine(full, 1, 2, 3));
  fclose(full);
}

// Token soup drawn from the characters that matter to the scan rules, read by both
// readers; the sets must agree bit for bit.
std::string tokenSoup(std::mt19937 &rng) {
  static const char *const pieces[] = {"0", "1", "7", "12", "3.25", ".", "e", "E", "+", "-", "x", "0x", "p",
                                       "a", "f", "n", "nan", "inf", "inity", "i", " ", " ", " ", "\n", "\r\n",
                                       "\t", "1e5", "2.5e-3", "-0.000001", "123456.789012", ","};
  std::uniform_int_distribution<int> pick(0, sizeof pieces / sizeof *pieces - 1), len(1, 40);
  std::string s;
  for (int n = len(rng); n > 0; n--) s += pieces[pick(rng)];
  return s;
}

std::string numberSoup(std::mt19937 &rng, int count) {
  std::uniform_real_distribution<double> value(-1000.0, 1000.0);
  std::uniform_int_distribution<int> form(0, 6);
  std::string s;
  char buf[64];
  for (int i = 0; i < count; i++) {
    double v = value(rng);
    switch (form(rng)) {
      case 0: snprintf(buf, sizeof buf, "%f ", v); break;
      case 1: snprintf(buf, sizeof buf, "%.17g\n", v); break;
      case 2: snprintf(buf, sizeof buf, "%e\t", v); break;
      case 3: snprintf(buf, sizeof buf, "%a ", v); break;
      case 4: snprintf(buf, sizeof buf, "%.25f\r\n", v * 1e-20); break;
      case 5: snprintf(buf, sizeof buf, "%.19e ", v * 1e-200); break;
      default: snprintf(buf, sizeof buf, "%.0f ", v * 1e15); break;
    }
    s += buf;
  }
  return s;
}

TEST(PointlistRead, AgreesWithTheScanFormat) {
  std::mt19937 rng(20261216u);
  size_t pointsSeen = 0;
  for (int round = 0; round < 3000 && !HasFailure(); round++) {
    std::string text = round % 3 == 0 ? numberSoup(rng, 12) + tokenSoup(rng) : tokenSoup(rng) + tokenSoup(rng);
    SCOPED_TRACE("text: \"" + text + "\"");
    std::vector<Point> want = scanReference(text);
    expectSameSet(want, readAll(text, POINTLIST_SKIP_NON_FINITE).points);
    pointsSeen += want.size();
  }
  EXPECT_GT(pointsSeen, 3000u) << "the soup must hold points to compare";
}

// Numbers and white space that run across the reader's internal blocks, and tokens far
// longer than an ordinary number.
TEST(PointlistRead, AgreesWithTheScanFormatAcrossLongRuns) {
  std::mt19937 rng(7u);
  struct LongCase {
    const char *name;
    std::string text;
  };
  const LongCase cases[] = {
      {"many numbers in every format", numberSoup(rng, 60000)},
      {"long white space run", "1 2" + std::string(200000, ' ') + "3 4 5 6\n"},
      {"long mantissa", "1 2 0." + std::string(70000, '0') + "15 4 5 6\n"},
      {"long exponent", "1 2 1e" + std::string(70000, '0') + "5 4 5 6\n"},
      {"long zeros before a hex point", "1 2 0x" + std::string(9000, '0') + "1p-3 4\n"},
  };
  for (const LongCase &c : cases) {
    SCOPED_TRACE(c.name);
    expectSameSet(scanReference(c.text), readAll(c.text, POINTLIST_SKIP_NON_FINITE).points);
  }
}

}  // namespace
