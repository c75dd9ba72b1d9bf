#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "pointset.h"

namespace {

struct Point {
  double x, y, z;
};

// A scratch folder of small point files, removed with its files at the end of a test.
class PointFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = ::testing::TempDir() + "pointset_XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    ASSERT_NE(nullptr, mkdtemp(buf.data()));
    dir_ = buf.data();
  }
  void TearDown() override {
    for (const std::string &f : files_) unlink(f.c_str());
    rmdir(dir_.c_str());
  }
  std::string write(const std::string &name, const std::string &text) {
    std::string path = dir_ + "/" + name;
    FILE *f = fopen(path.c_str(), "wb");
    EXPECT_NE(nullptr, f);
    if (!f) return path;
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
    files_.push_back(path);
    return path;
  }
  std::string missing() const { return dir_ + "/no_such_file.txt"; }

 private:
  std::string dir_;
  std::vector<std::string> files_;
};

struct Load {
  std::string console;
  double x, y, z, radius;
};

// Loads a file with the outputs preset to the caller's defaults, capturing the console.
Load load(const std::string &path) {
  Load r = {"", -7.0, -7.0, -7.0, -7.0};
  ::testing::internal::CaptureStdout();
  readPointFile(path.c_str(), &r.x, &r.y, &r.z, &r.radius);
  r.console = ::testing::internal::GetCapturedStdout();
  return r;
}

std::vector<Point> currentSet() {
  std::vector<Point> pts;
  for (int i = 0; i < pointCount; i++) pts.push_back({pointX[i], pointY[i], pointZ[i]});
  return pts;
}

// Bitwise equal, except that any two NaNs of one sign match.
bool sameDouble(double a, double b) {
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b) && std::signbit(a) == std::signbit(b);
  return memcmp(&a, &b, sizeof a) == 0;
}

void expectSameSet(const std::vector<Point> &want, const std::vector<Point> &got) {
  ASSERT_EQ(want.size(), got.size());
  for (size_t i = 0; i < want.size(); i++) {
    EXPECT_TRUE(sameDouble(want[i].x, got[i].x) && sameDouble(want[i].y, got[i].y) && sameDouble(want[i].z, got[i].z))
        << "point " << i << ": want (" << want[i].x << ", " << want[i].y << ", " << want[i].z << "), got ("
        << got[i].x << ", " << got[i].y << ", " << got[i].z << ")";
  }
}

// The reference reading: the C scan format itself, without a capacity.
std::vector<Point> scanReference(const std::string &path) {
  std::vector<Point> pts;
  FILE *f = fopen(path.c_str(), "r");
  if (!f) return pts;
  Point p;
  while (fscanf(f, " %lf %lf %lf", &p.x, &p.y, &p.z) == 3) pts.push_back(p);
  fclose(f);
  return pts;
}

// ---- Reading ----

struct ReadCase {
  const char *name;
  std::string text;
  std::vector<Point> want;
};

TEST_F(PointFiles, ReadsNumbersThreeAtATime) {
  const ReadCase cases[] = {
      {"point list lines (LF)", "1.000000 2.000000 3.000000\n-4.500000 5.250000 -6.000000\n",
       {{1, 2, 3}, {-4.5, 5.25, -6}}},
      {"point list lines (CRLF)", "1.000000 2.000000 3.000000\r\n-4.500000 5.250000 -6.000000\r\n",
       {{1, 2, 3}, {-4.5, 5.25, -6}}},
      {"six numbers on one line", "1 2 3 4 5 6\n", {{1, 2, 3}, {4, 5, 6}}},
      {"numbers split across lines", "1 2\n3\n", {{1, 2, 3}}},
      {"four numbers: the fourth is ignored", "1 2 3 4\n", {{1, 2, 3}}},
      {"letters after valid points", "1 2 3\n4 5 6\nfim 7 8 9\n", {{1, 2, 3}, {4, 5, 6}}},
      {"letter inside a group", "1 2 3\n4 5 x\n", {{1, 2, 3}}},
      {"empty file", "", {}},
      {"text header", "pontos\n1 2 3\n", {}},
      {"no final line end", "1 2 3", {{1, 2, 3}}},
      {"any white space separates", "\t 1\v2\f3\r\n\n\n 4 \t 5 6", {{1, 2, 3}, {4, 5, 6}}},
      {"signs, exponents, leading dot", "+1 -2.5e2 .5\n1E-3 -0 7.\n", {{1, -250, 0.5}, {0.001, -0.0, 7}}},
      {"hexadecimal floats", "0x1p3 -0X.8 0x10\n", {{8, -0.5, 16}}},
      {"a comma ends the numbers", "1,5 2 3\n", {}},
      {"an exponent without digits reads as the mantissa", "1e 2 3\n", {{1, 2, 3}}},
      {"second decimal point starts the next number", "1.5.5 2\n", {{1.5, 0.5, 2}}},
      {"long mantissa", "0.1000000000000000055511151231257827021181583404541015625 123456789012345678901234 3\n",
       {{0.1, 123456789012345678901234.0, 3}}},
      {"beyond the double range", "1e999 -1e999 1e-999\n", {{INFINITY, -INFINITY, 0}}},
  };
  for (const ReadCase &c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = write("case.txt", c.text);
    Load r = load(path);
    expectSameSet(c.want, currentSet());
    EXPECT_EQ(std::to_string(c.want.size()) + " pontos lidos\n", r.console.substr(0, r.console.find('\n') + 1));
    if (c.want.empty()) {
      EXPECT_EQ("0 pontos lidos\n", r.console);
      EXPECT_EQ(-7.0, r.radius) << "outputs stay the caller's defaults";
    }
  }
}

TEST_F(PointFiles, NanAndInfinityTokensAreNumbers) {
  std::string path = write("special.txt", "nan 1 inf\n-INF infinity NaN\n-nan 2 3\n");
  load(path);
  ASSERT_EQ(3, pointCount);
  EXPECT_TRUE(std::isnan(pointX[0]));
  EXPECT_EQ(INFINITY, pointZ[0]);
  EXPECT_EQ(-INFINITY, pointX[1]);
  EXPECT_EQ(INFINITY, pointY[1]);
  EXPECT_TRUE(std::isnan(pointX[2]) && std::signbit(pointX[2]));
}

TEST_F(PointFiles, MissingFileLeavesEverythingAlone) {
  std::string path = write("two.txt", "1 2 3\n5 6 7\n");
  load(path);
  ASSERT_EQ(2, pointCount);
  double before[3] = {e1[0], e1[1], e1[2]};
  Load r = load(missing());
  EXPECT_EQ("", r.console);
  EXPECT_EQ(-7.0, r.x);
  EXPECT_EQ(-7.0, r.radius);
  expectSameSet({{1, 2, 3}, {5, 6, 7}}, currentSet());
  EXPECT_EQ(3.0, centroid[0]);
  EXPECT_EQ(before[0], e1[0]);
  EXPECT_EQ(before[1], e1[1]);
  EXPECT_EQ(before[2], e1[2]);
}

TEST_F(PointFiles, EmptyReadKeepsCentroidAndAxes) {
  load(write("one.txt", "0 0 0\n1 1 0\n2 2 0\n"));
  double c0 = centroid[0], a0 = e1[0];
  Load r = load(write("empty.txt", "  \n"));
  EXPECT_EQ(0, pointCount);
  EXPECT_EQ("0 pontos lidos\n", r.console);
  EXPECT_EQ(c0, centroid[0]);
  EXPECT_EQ(a0, e1[0]);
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
  std::uniform_int_distribution<int> form(0, 5);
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
      default: snprintf(buf, sizeof buf, "%.0f ", v * 1e15); break;
    }
    s += buf;
  }
  return s;
}

TEST_F(PointFiles, AgreesWithTheScanFormat) {
  std::mt19937 rng(20261216u);
  size_t pointsSeen = 0;
  ::testing::internal::CaptureStdout();  // the loads' printouts are not the point here
  for (int round = 0; round < 3000 && !HasFailure(); round++) {
    std::string text = round % 3 == 0 ? numberSoup(rng, 12) + tokenSoup(rng) : tokenSoup(rng) + tokenSoup(rng);
    SCOPED_TRACE("text: \"" + text + "\"");
    std::string path = write("soup.txt", text);
    double x, y, z, radius;
    readPointFile(path.c_str(), &x, &y, &z, &radius);
    std::vector<Point> want = scanReference(path);
    expectSameSet(want, currentSet());
    pointsSeen += want.size();
  }
  ::testing::internal::GetCapturedStdout();
  EXPECT_GT(pointsSeen, 3000u) << "the soup must hold points to compare";
}

// Numbers and white space that run across the reader's internal blocks, and tokens far
// longer than an ordinary number.
TEST_F(PointFiles, AgreesWithTheScanFormatAcrossLongRuns) {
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
    std::string path = write("long.txt", c.text);
    load(path);
    std::vector<Point> want = scanReference(path);
    if (want.size() > (size_t)MAX_POINTS) want.resize(MAX_POINTS);
    expectSameSet(want, currentSet());
  }
}

// ---- Capacity ----

std::string pointLines(int count) {
  std::string s;
  char buf[80];
  for (int i = 0; i < count; i++) {
    snprintf(buf, sizeof buf, "%f %f %f\n", i * 0.5, -i * 0.25, 1.0 * (i % 7));
    s += buf;
  }
  return s;
}

TEST_F(PointFiles, KeepsTheFirstMaxPointsAndSaysTheRestWasIgnored) {
  Load r = load(write("over.txt", pointLines(MAX_POINTS + 2)));
  ASSERT_EQ(MAX_POINTS, pointCount);
  EXPECT_EQ((MAX_POINTS - 1) * 0.5, pointX[MAX_POINTS - 1]);
  const std::string head = "50000 pontos lidos\nArquivo com mais de 50000 pontos: o restante foi ignorado\n\nM\n";
  EXPECT_EQ(head, r.console.substr(0, head.size()));

  r = load(write("full.txt", pointLines(MAX_POINTS)));
  EXPECT_EQ(MAX_POINTS, pointCount);
  EXPECT_EQ(0u, r.console.rfind("50000 pontos lidos\n\nM\n", 0)) << "a full file is not cut";

  r = load(write("partial.txt", pointLines(MAX_POINTS) + "1 2\n"));
  EXPECT_EQ(0u, r.console.rfind("50000 pontos lidos\n\nM\n", 0)) << "a partial group is no point";
}

// ---- Principal axes and the console ----

TEST_F(PointFiles, ConsoleOutputOfOneLoad) {
  Load r = load(write("line.txt", "0 0 0\n1 1 0\n2 2 0\n"));
  const char *want =
      "3 pontos lidos\n"
      "\nM"
      "\n    0.666667     0.666667     0.000000 "
      "\n    0.666667     0.666667     0.000000 "
      "\n    0.000000     0.000000     0.000000 "
      "\n\nEixos principais:\n"
      "e1=(-0.707107,-0.707107,0.000000)\n"
      "e2=(-0.707107,0.707107,-0.000000)\n"
      "e3=(0.000000,0.000000,1.000000)\n"
      "\n[U]"
      "\n   -0.707107    -0.707107     0.000000 "
      "\n   -0.707107     0.707107     0.000000 "
      "\n    0.000000     0.000000     1.000000 "
      "\n[D]"
      "\n    1.333333     0.000000     0.000000 "
      "\n[V]"
      "\n   -0.707107    -0.707107     0.000000 "
      "\n   -0.707107     0.707107     0.000000 "
      "\n    0.000000    -0.000000     1.000000 ";
  EXPECT_EQ(want, r.console);
  EXPECT_EQ(1.0, r.x);
  EXPECT_EQ(1.0, r.y);
  EXPECT_EQ(0.0, r.z);
  EXPECT_DOUBLE_EQ(std::sqrt(2.0), r.radius);
  EXPECT_NEAR(-1 / std::sqrt(2.0), e1[0], 1e-12);
  EXPECT_NEAR(-1 / std::sqrt(2.0), e1[1], 1e-12);
}

TEST_F(PointFiles, IdenticalPointsGiveTheIdentityFrame) {
  Load r = load(write("same.txt", "4 5 6\n4 5 6\n4 5 6\n4 5 6\n"));
  const char *want =
      "4 pontos lidos\n"
      "\nM"
      "\n    0.000000     0.000000     0.000000 "
      "\n    0.000000     0.000000     0.000000 "
      "\n    0.000000     0.000000     0.000000 "
      "\n\nEixos principais:\n"
      "e1=(1.000000,0.000000,0.000000)\n"
      "e2=(0.000000,1.000000,0.000000)\n"
      "e3=(0.000000,0.000000,1.000000)\n"
      "\n[U]"
      "\n    1.000000     0.000000     0.000000 "
      "\n    0.000000     1.000000     0.000000 "
      "\n    0.000000     0.000000     1.000000 "
      "\n[D]"
      "\n    0.000000     0.000000     0.000000 "
      "\n[V]"
      "\n    1.000000     0.000000     0.000000 "
      "\n    0.000000     1.000000     0.000000 "
      "\n    0.000000     0.000000     1.000000 ";
  EXPECT_EQ(want, r.console);
  EXPECT_EQ(0.0, r.radius);
  EXPECT_EQ(4.0, r.x);
  EXPECT_EQ(6.0, r.z);
}

TEST_F(PointFiles, CentreIsTheBoundingBoxCentreNotTheCentroid) {
  Load r = load(write("box.txt", "0 0 0\n0 0 0\n3 0 0\n"));
  EXPECT_EQ(1.5, r.x);
  EXPECT_EQ(0.0, r.y);
  EXPECT_EQ(0.0, r.z);
  EXPECT_EQ(1.5, r.radius);
  EXPECT_EQ(1.0, centroid[0]);
}

TEST_F(PointFiles, NonFiniteCoordinatesGiveDefinedAxes) {
  const char *texts[] = {"nan 0 0\n1 1 1\n", "inf 0 0\n1 2 3\n", "1 2 3\n-inf inf nan\n"};
  for (const char *text : texts) {
    SCOPED_TRACE(text);
    Load r = load(write("bad.txt", text));
    ASSERT_EQ(2, pointCount);
    // With no order among NaNs the axes are the columns 0, 1, 2 in turn.
    EXPECT_NE(std::string::npos, r.console.find("\n\nEixos principais:\ne1=("));
    EXPECT_NE(std::string::npos, r.console.find("\n[V]\n"));
  }
}

// ---- Ordering ----

TEST(SortDescending3, TriesTheTestsInOrder) {
  struct Case {
    const char *name;
    double d[3];
    int want[3];
  };
  const Case cases[] = {
      {"descending", {3, 2, 1}, {0, 1, 2}},
      {"0 2 1", {3, 1, 2}, {0, 2, 1}},
      {"1 0 2", {2, 3, 1}, {1, 0, 2}},
      {"1 2 0", {1, 3, 2}, {1, 2, 0}},
      {"ascending", {1, 2, 3}, {2, 1, 0}},
      {"2 0 1", {2, 1, 3}, {2, 0, 1}},
      {"all equal", {5, 5, 5}, {0, 1, 2}},
      {"d0 = d1 < d2", {1, 1, 2}, {2, 1, 0}},
      {"d0 < d1 = d2", {1, 2, 2}, {1, 2, 0}},
      {"d0 = d2 > d1", {2, 1, 2}, {0, 2, 1}},
      {"NaN first", {NAN, 1, 2}, {0, 1, 2}},
      {"NaN in the middle", {3, NAN, 2}, {0, 1, 2}},
      {"all NaN", {NAN, NAN, NAN}, {0, 1, 2}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    int got[3] = {-1, -1, -1};
    sortDescending3(c.d, &got[0], &got[1], &got[2]);
    EXPECT_EQ(c.want[0], got[0]);
    EXPECT_EQ(c.want[1], got[1]);
    EXPECT_EQ(c.want[2], got[2]);
  }
}

}  // namespace
