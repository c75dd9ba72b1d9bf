#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "formats/pointlist.h"
#include "formats/tests/pointset_kit.h"
#include "viewer/pointset.h"

namespace {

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

// The set that the loads replace, as the viewer keeps one.
PointSet loaded = {nullptr, nullptr, 0, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, nullptr, 0, nullptr};

struct Load {
  int result;
  std::string console;
  double x, y, z, radius;
};

using Reader = int (*)(const char *, PointSet *, double *, double *, double *, double *);

// Loads a file with the outputs preset to the caller's defaults, capturing the console.
Load load(const std::string &path, Reader reader = readPointFile) {
  Load r = {-1, "", -7.0, -7.0, -7.0, -7.0};
  ::testing::internal::CaptureStdout();
  r.result = reader(path.c_str(), &loaded, &r.x, &r.y, &r.z, &r.radius);
  r.console = ::testing::internal::GetCapturedStdout();
  return r;
}

// The loaded set, its floats widened back.
std::vector<Point> currentSet() {
  std::vector<Point> pts;
  for (size_t i = 0; i < loaded.count; i++)
    pts.push_back({loaded.xyz[3 * i], loaded.xyz[3 * i + 1], loaded.xyz[3 * i + 2]});
  return pts;
}

// The doubles the reader gives for a file, before they are stored as floats.
std::vector<Point> readDoubles(const std::string &path, PointListReport *report = nullptr) {
  std::vector<Point> pts;
  PointListReport spare;
  FILE *f = fopen(path.c_str(), "r");
  if (!f) return pts;
  pts = readPoints(f, POINTLIST_SKIP_NON_FINITE, report ? report : &spare);
  fclose(f);
  return pts;
}

// ---- PLY files made here ----

// A header for count vertices x, y, z of coordType, then uchar colours if asked, between
// two properties that the viewer does not use; a face element of one triangle follows
// the vertices.
std::string plyHeader(const char *format, size_t count, const char *coordType, bool colours) {
  std::string h = "ply\nformat " + std::string(format) + " 1.0\ncomment made by the test\n";
  h += "element vertex " + std::to_string(count) + "\nproperty short flag\n";
  for (const char *axis : {"x", "y", "z"}) h += "property " + std::string(coordType) + " " + axis + "\n";
  if (colours) h += "property uchar red\nproperty uchar green\nproperty uchar blue\n";
  h += "property float quality\nelement face 1\nproperty list uchar int vertex_indices\nend_header\n";
  return h;
}

template <typename T>
void putBinary(std::string *out, T value, bool big) {
  unsigned char b[sizeof(T)];
  memcpy(b, &value, sizeof b);
  for (size_t i = 0; i < sizeof b; i++) out->push_back((char)b[big ? sizeof b - 1 - i : i]);
}

using Colour = std::array<unsigned char, 3>;

// The points (and colours, when given) as a whole PLY file of that format and type.
std::string plyFile(const char *format, const char *coordType, const std::vector<Point> &pts,
                    const std::vector<Colour> &colours) {
  std::string f = plyHeader(format, pts.size(), coordType, !colours.empty());
  const bool ascii = !strcmp(format, "ascii"), big = !strcmp(format, "binary_big_endian");
  const bool isDouble = !strcmp(coordType, "double");
  char buf[64];
  for (size_t i = 0; i < pts.size(); i++) {
    const double xyz[3] = {pts[i].x, pts[i].y, pts[i].z};
    if (ascii) {
      f += "7";
      for (double v : xyz) snprintf(buf, sizeof buf, " %.17g", v), f += buf;
      if (!colours.empty()) for (int c : colours[i]) f += " " + std::to_string(c);
      f += " 0.5\n";
      continue;
    }
    putBinary<int16_t>(&f, 7, big);
    for (double v : xyz) isDouble ? putBinary<double>(&f, v, big) : putBinary<float>(&f, (float)v, big);
    if (!colours.empty()) f.append((const char *)colours[i].data(), 3);
    putBinary<float>(&f, 0.5f, big);
  }
  if (ascii) {
    f += "3 0 1 2\n";
  } else {
    f += '\3';
    for (int32_t k = 0; k < 3; k++) putBinary<int32_t>(&f, k, big);
  }
  return f;
}

// The same points as a point list: "%.17g" reads back as the very doubles.
std::string pointList(const std::vector<Point> &pts) {
  std::string t;
  char buf[96];
  for (const Point &p : pts) {
    snprintf(buf, sizeof buf, "%.17g %.17g %.17g\n", p.x, p.y, p.z);
    t += buf;
  }
  return t;
}

// ---- Reading ----

struct ReadCase {
  const char *name;
  std::string text;
  std::vector<Point> want;
  std::string note;  // the console line after the count, if any
};

TEST_F(PointFiles, ReadsNumbersThreeAtATime) {
  const std::string notANumber = " o texto nao e um numero\n";
  const ReadCase cases[] = {
      {"point list lines (LF)", "1.000000 2.000000 3.000000\n-4.500000 5.250000 -6.000000\n",
       {{1, 2, 3}, {-4.5, 5.25, -6}}, ""},
      {"point list lines (CRLF)", "1.000000 2.000000 3.000000\r\n-4.500000 5.250000 -6.000000\r\n",
       {{1, 2, 3}, {-4.5, 5.25, -6}}, ""},
      {"six numbers on one line", "1 2 3 4 5 6\n", {{1, 2, 3}, {4, 5, 6}}, ""},
      {"numbers split across lines", "1 2\n3\n", {{1, 2, 3}}, ""},
      {"four numbers: the fourth is ignored", "1 2 3 4\n", {{1, 2, 3}}, ""},
      {"a partial group at the end is no point", "1 2 3\n4 5\n", {{1, 2, 3}}, ""},
      {"letters after valid points", "1 2 3\n4 5 6\nfim 7 8 9\n", {{1, 2, 3}, {4, 5, 6}},
       "Leitura interrompida na linha 3:" + notANumber},
      {"letter inside a group", "1 2 3\n4 5 x\n", {{1, 2, 3}}, "Leitura interrompida na linha 2:" + notANumber},
      {"empty file", "", {}, ""},
      {"text header", "pontos\n1 2 3\n", {}, "Leitura interrompida na linha 1:" + notANumber},
      {"no final line end", "1 2 3", {{1, 2, 3}}, ""},
      {"any white space separates", "\t 1\v2\f3\r\n\n\n 4 \t 5 6", {{1, 2, 3}, {4, 5, 6}}, ""},
      {"signs, exponents, leading dot", "+1 -2.5e2 .5\n1E-3 -0 7.\n", {{1, -250, 0.5}, {0.001, -0.0, 7}}, ""},
      {"hexadecimal floats", "0x1p3 -0X.8 0x10\n", {{8, -0.5, 16}}, ""},
      {"a comma decimal stops with its line", "1 2 3\n\n1,5 2 3\n", {{1, 2, 3}},
       "Leitura interrompida na linha 3:" + notANumber},
      {"an exponent without digits reads as the mantissa", "1e 2 3\n", {{1, 2, 3}}, ""},
      {"second decimal point starts the next number", "1.5.5 2\n", {{1.5, 0.5, 2}}, ""},
      {"long mantissa", "0.1000000000000000055511151231257827021181583404541015625 123456789012345678901234 3\n",
       {{0.1, 123456789012345678901234.0, 3}}, ""},
      {"beyond the double range is not finite", "1e999 2 3\n-1e999 1e-999 4\n1e-999 5 6\n", {{0, 5, 6}},
       "2 pontos ignorados: coordenada nao finita\n"},
      {"leading byte-order mark", "\xEF\xBB\xBF" "1 2 3\n", {{1, 2, 3}}, ""},
      {"byte-order mark later on stops", "1 2 3\n\xEF\xBB\xBF" "4 5 6\n", {{1, 2, 3}},
       "Leitura interrompida na linha 2:" + notANumber},
      {"comment lines", "# x y z\n1 2 3\n  # indented\n#\n4 5 6\n# fim", {{1, 2, 3}, {4, 5, 6}}, ""},
      {"a comment line inside a group", "1 2\n# meio\n3\n", {{1, 2, 3}}, ""},
      {"byte-order mark, then a comment", "\xEF\xBB\xBF# nuvem\n7 8 9\n", {{7, 8, 9}}, ""},
      {"'#' after numbers is no comment", "1 2 3 # fim\n4 5 6\n", {{1, 2, 3}},
       "Leitura interrompida na linha 1:" + notANumber},
  };
  for (const ReadCase &c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = write("case.txt", c.text);
    expectSameSet(c.want, readDoubles(path));
    Load r = load(path);
    EXPECT_EQ(c.want.empty() ? 0 : 1, r.result) << "a file that gives no point changes nothing";
    std::string head = std::to_string(c.want.size()) + " pontos lidos\n" + c.note;
    EXPECT_EQ(head, r.console.substr(0, head.size()));
    if (c.want.empty()) {
      EXPECT_EQ(head, r.console);
      EXPECT_EQ(-7.0, r.radius) << "outputs stay the caller's defaults";
    } else {
      EXPECT_EQ(head + "\nM\n", r.console.substr(0, head.size() + 3));
    }
  }
}

// A point with a coordinate that is not finite used to turn every printed value into
// NaN: it is left out, and the rest of the report is that of the finite points alone.
TEST_F(PointFiles, NonFinitePointsAreLeftOutAndCounted) {
  const std::string finite = "1 2 3\n4 0 1\n-2 5 0.5\n3 3 3\n";
  Load clean = load(write("clean.txt", finite));
  const char *bad[] = {"nan 1 1\n", "1 inf 1\n", "1 1 1e400\n", "-INF infinity NaN\n", "-nan 2 3\n"};
  std::string mixed = bad[0] + finite.substr(0, 6) + bad[1] + bad[2] + finite.substr(6) + bad[3] + bad[4];
  Load r = load(write("mixed.txt", mixed));
  ASSERT_EQ(4u, loaded.count);
  std::string countLine = "4 pontos lidos\n";
  ASSERT_EQ(0u, clean.console.rfind(countLine, 0));
  EXPECT_EQ(countLine + "5 pontos ignorados: coordenada nao finita\n" + clean.console.substr(countLine.size()),
            r.console);
  EXPECT_EQ(std::string::npos, r.console.find("nan"));
  EXPECT_EQ(clean.radius, r.radius);
}

// Every point of a file is kept, however many: the set grows as the file is read.
TEST_F(PointFiles, KeepsEveryPointPastFiftyThousand) {
  std::string head, tail;
  char buf[80];
  for (int i = 0; i < 50000; i++) {
    snprintf(buf, sizeof buf, "%f %f %f\n", i * 0.5, -i * 0.25, 1.0 * (i % 7));
    head += buf;
  }
  for (int i = 0; i < 70001; i++) {
    snprintf(buf, sizeof buf, "%f %f %f\n", -3.0 * i, 0.125 * (i % 11), 1000.0 + i);
    tail += buf;
  }
  Load first = load(write("head.txt", head));
  std::vector<Point> firstSet = currentSet();
  Load whole = load(write("whole.txt", head + tail));
  ASSERT_EQ(120001u, loaded.count);
  EXPECT_EQ(0u, whole.console.rfind("120001 pontos lidos\n\nM\n", 0)) << whole.console.substr(0, 80);
  std::vector<Point> wholeSet = currentSet();
  wholeSet.resize(50000);
  expectSameSet(firstSet, wholeSet);
  EXPECT_EQ(-210000.0f, loaded.xyz[3 * 120000]);
  EXPECT_EQ(71000.0f, loaded.xyz[3 * 120000 + 2]);
  // The frame covers the whole file: x from -210000 to 24999.5, z from 0 to 71000.
  EXPECT_EQ((-210000.0 + 24999.5) / 2, whole.x);
  EXPECT_EQ(35500.0, whole.z);
  EXPECT_NE(first.radius, whole.radius);
}

// Each number of the file as the scan format reads it, to the last bit, also through
// the float storage: the stored floats are the doubles rounded once.
TEST_F(PointFiles, StoresTheNumbersReadAsFloats) {
  std::string path = write("odd.txt", "0.1 0.2 0.3\n123456.789012 -1e-7 3.4028234663852886e38\n");
  std::vector<Point> doubles = readDoubles(path);
  load(path);
  ASSERT_EQ(2u, loaded.count);
  for (size_t i = 0; i < 2; i++) {
    EXPECT_EQ((float)doubles[i].x, loaded.xyz[3 * i]);
    EXPECT_EQ((float)doubles[i].y, loaded.xyz[3 * i + 1]);
    EXPECT_EQ((float)doubles[i].z, loaded.xyz[3 * i + 2]);
  }
}

TEST_F(PointFiles, AnOverlongTokenStopsTheReading) {
  std::string text = "1 2 3\n4 5 " + std::string(POINTLIST_TOKEN_MAX + 10, '7') + "\n8 9 10\n";
  PointListReport report;
  std::string path = write("long-token.txt", text);
  EXPECT_EQ(1u, readDoubles(path, &report).size());
  EXPECT_EQ(POINTLIST_STOP_TOO_LONG, report.stop);
  Load r = load(path);
  EXPECT_EQ(0u, r.console.rfind("1 pontos lidos\nLeitura interrompida na linha 2: numero com mais de 1048576 caracteres\n", 0))
      << r.console.substr(0, 120);
}

// A path that cannot be read as a point list changes nothing: not the set, not the
// outputs; one line names the file. A FIFO without a writer must not block the load.
TEST_F(PointFiles, UnreadablePathsLeaveEverythingAlone) {
  std::string fifo = write("fifo-placeholder", "");
  unlink(fifo.c_str());
  ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
  std::string folder = missing() + ".d";
  ASSERT_EQ(0, mkdir(folder.c_str(), 0700));
  struct Case {
    const char *name;
    std::string path;
    std::string message;
  } cases[] = {
      {"missing file", missing(), "Nao foi possivel abrir " + missing() + ": No such file or directory\n"},
      {"FIFO", fifo, fifo + " nao e um arquivo comum; nada foi carregado\n"},
      {"folder", folder, folder + " nao e um arquivo comum; nada foi carregado\n"},
  };
  Load first = load(write("two.txt", "1 2 3\n5 6 7\n"));
  ASSERT_EQ(2u, loaded.count);
  double before[3] = {loaded.e1[0], loaded.e1[1], loaded.e1[2]};
  alarm(10);  // a blocking open ends the test run instead of hanging it
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Load r = load(c.path);
    EXPECT_EQ(0, r.result);
    EXPECT_EQ(c.message, r.console);
    EXPECT_EQ(-7.0, r.x);
    EXPECT_EQ(-7.0, r.radius);
    expectSameSet({{1, 2, 3}, {5, 6, 7}}, currentSet());
    EXPECT_EQ(3.0, loaded.centroid[0]);
    EXPECT_EQ(before[0], loaded.e1[0]);
    EXPECT_EQ(before[1], loaded.e1[1]);
    EXPECT_EQ(before[2], loaded.e1[2]);
  }
  alarm(0);
  unlink(fifo.c_str());
  rmdir(folder.c_str());
}

// Address space of this process in bytes, or 0 when unknown.
size_t addressSpace() {
  FILE *f = fopen("/proc/self/status", "r");
  if (!f) return 0;
  char line[256];
  long kb = 0;
  while (fgets(line, sizeof line, f)) sscanf(line, "VmSize: %ld", &kb);
  fclose(f);
  return (size_t)kb * 1024;
}

// A file whose points do not fit in the memory that can be had is no load: the set
// stays the previous one, and one line names the file.
TEST_F(PointFiles, TooLittleMemoryLeavesThePreviousSet) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer reserves more address space than the limit allows";
#endif
  std::string text;
  for (int i = 0; i < 3000000; i++) text += "1 2 3\n";  // 72 MB as doubles
  std::string textPath = write("grande.txt", text);
  text.clear();
  text.shrink_to_fit();
  // Double coordinates, records of 33 bytes (plyHeader's layout): 18 MB as floats and
  // 36 MB as the doubles of the statistics.
  std::string ply = plyHeader("binary_little_endian", 1500000, "double", true);
  ply.resize(ply.size() + 1500000 * 33, '\1');
  std::string plyPath = write("grande.ply", ply);
  ply.clear();
  ply.shrink_to_fit();
  std::string report = write("report.txt", "");
  struct Case {
    const char *name;
    std::string path, message;
  } cases[] = {
      {"point list", textPath, "Memoria insuficiente para os pontos de " + textPath + "; nada foi carregado\n"},
      {"PLY", plyPath, plyPath + ": not enough memory for 1500000 points; nada foi carregado\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    load(write("two.txt", "1 2 3\n5 6 7\n"));
    fflush(stdout);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      rlimit limit = {addressSpace() + ((size_t)40 << 20), RLIM_INFINITY};
      if (setrlimit(RLIMIT_AS, &limit) != 0 || !freopen(report.c_str(), "w", stdout)) _exit(3);
      double x = -7, y = -7, z = -7, radius = -7;
      int result = pointsetLoadFile(c.path.c_str(), &loaded, &x, &y, &z, &radius);
      fflush(stdout);
      bool unchanged = loaded.count == 2 && loaded.xyz[3] == 5.0f && loaded.centroid[0] == 3.0 && radius == -7;
      _exit(result == 0 && unchanged ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status)) << "the load reported success or changed the set";
    FILE *f = fopen(report.c_str(), "r");
    ASSERT_NE(nullptr, f);
    char got[512] = "";
    size_t n = fread(got, 1, sizeof got - 1, f);
    got[n] = '\0';
    fclose(f);
    EXPECT_EQ(c.message, std::string(got));
  }
}

// A file that gives no point is reported by its count line and changes nothing, as a
// file that cannot be read: the set, its centroid and axes stay.
TEST_F(PointFiles, ReadWithoutPointsKeepsTheSet) {
  struct Case {
    const char *name, *file, *text, *console;
    int why;
  } cases[] = {
      {"blank", "empty.txt", "  \n", "0 pontos lidos\n", POINTSET_NO_POINT},
      {"comma decimal", "comma.txt", "1,5 2 3\n", "0 pontos lidos\nLeitura interrompida na linha 1: o texto nao e um numero\n",
       POINTSET_NO_POINT},
      {"PLY without vertices", "none.ply",
       "ply\nformat ascii 1.0\nelement vertex 0\nproperty float x\nproperty float y\nproperty float z\nend_header\n",
       "0 pontos lidos\n", POINTSET_NO_POINT},
  };
  load(write("one.txt", "0 0 0\n1 1 0\n2 2 0\n"));
  double c0 = loaded.centroid[0], a0 = loaded.e1[0];
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = write(c.file, c.text);
    Load r = load(path, pointsetLoadFile);
    EXPECT_EQ(0, r.result);
    EXPECT_EQ(c.console, r.console);
    EXPECT_EQ(-7.0, r.radius);
    EXPECT_EQ(3u, loaded.count);
    EXPECT_EQ(c0, loaded.centroid[0]);
    EXPECT_EQ(a0, loaded.e1[0]);
    PointsetReport report;
    EXPECT_EQ(0, pointsetLoad(path.c_str(), &loaded, &report));
    EXPECT_EQ(c.why, report.why);
    EXPECT_EQ(1, report.counted);
  }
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
  EXPECT_NEAR(-1 / std::sqrt(2.0), loaded.e1[0], 1e-12);
  EXPECT_NEAR(-1 / std::sqrt(2.0), loaded.e1[1], 1e-12);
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
  EXPECT_EQ(1.0, loaded.centroid[0]);
}

// ---- PLY files and the choice of reader ----

// A PLY file prints what the same points as a point list print, byte for byte, gives
// the same frame, set and mean, and keeps its colours; a vertex that is not finite is
// left out and counted in both. Float coordinates are multiples of 1/64, exact as
// floats; the double ones are not, so their statistics must come from the doubles.
TEST_F(PointFiles, PlyLoadPrintsWhatTheSameListPrints) {
  std::mt19937 rng(13u);
  std::uniform_int_distribution<int> k(-64000, 64000), byte(0, 255);
  std::vector<Point> exactInFloat;
  std::vector<Colour> colours;
  for (int i = 0; i < 40; i++) {
    exactInFloat.push_back({k(rng) / 64.0, k(rng) / 128.0, k(rng) / 32.0});
    colours.push_back({(unsigned char)byte(rng), (unsigned char)byte(rng), (unsigned char)byte(rng)});
  }
  exactInFloat[17].y = NAN;
  std::vector<Point> finerThanFloat = exactInFloat;
  for (Point &p : finerThanFloat) p.x += 1e-7 / 3, p.z -= 1e-9;
  std::vector<Colour> finiteColours = colours;
  finiteColours.erase(finiteColours.begin() + 17);

  struct Case {
    const char *name, *format, *type;
    bool colours;
    const std::vector<Point> &pts;
  } cases[] = {
      {"binary little-endian floats, coloured", "binary_little_endian", "float", true, exactInFloat},
      {"binary big-endian doubles", "binary_big_endian", "double", false, finerThanFloat},
      {"ascii floats, coloured", "ascii", "float", true, exactInFloat},
      {"ascii doubles", "ascii", "double", false, finerThanFloat},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Load list = load(write("nuvem.txt", pointList(c.pts)));
    ASSERT_EQ(0u, list.console.rfind("39 pontos lidos\n1 pontos ignorados: coordenada nao finita\n\nM\n", 0))
        << list.console;
    std::vector<Point> listSet = currentSet();
    double listCentroid[3] = {loaded.centroid[0], loaded.centroid[1], loaded.centroid[2]};
    load(write("before.txt", "9 9 9\n"));
    Load r = load(write("nuvem.ply", plyFile(c.format, c.type, c.pts, c.colours ? colours : std::vector<Colour>())),
                  pointsetLoadFile);
    EXPECT_EQ(1, r.result);
    // The points' report, then the line of the file's one face.
    EXPECT_EQ(list.console + "\n1 faces lidas\n", r.console);
    EXPECT_EQ(list.x, r.x);
    EXPECT_EQ(list.y, r.y);
    EXPECT_EQ(list.z, r.z);
    EXPECT_EQ(list.radius, r.radius);
    expectSameSet(listSet, currentSet());
    for (int a = 0; a < 3; a++) EXPECT_EQ(listCentroid[a], loaded.centroid[a]);
    if (!c.colours) {
      EXPECT_EQ(nullptr, loaded.rgb);
      continue;
    }
    ASSERT_NE(nullptr, loaded.rgb);
    for (size_t i = 0; i < finiteColours.size(); i++)
      for (int ch = 0; ch < 3; ch++) EXPECT_EQ(finiteColours[i][ch], loaded.rgb[3 * i + ch]) << "point " << i;
  }
}

// The first line decides, not the name; a set from a point list has no colours, even
// after a coloured one; a path that is no regular file gets the point list's messages.
TEST_F(PointFiles, LoadChoosesTheReaderByContent) {
  const std::string ply = plyFile("binary_little_endian", "float", {{1, 2, 3}, {4, 5, 6}}, {{255, 0, 0}, {0, 0, 255}});
  std::string plyCrlf = plyFile("ascii", "float", {{1, 2, 3}}, {{9, 8, 7}});
  for (size_t at = plyCrlf.find('\n'); at != std::string::npos; at = plyCrlf.find('\n', at + 2))
    plyCrlf.replace(at, 1, "\r\n");
  struct Case {
    const char *name;
    std::string path;
    int result;
    std::string consoleHead;
    bool colours;
  } cases[] = {
      {"PLY named .txt", write("scan.txt", ply), 1, "2 pontos lidos\n\nM\n", true},
      {"point list named .ply", write("lista.ply", "1 2 3\n4 5 6\n7 8 9\n"), 1, "3 pontos lidos\n\nM\n", false},
      {"PLY with CRLF lines", write("crlf.dat", plyCrlf), 1, "1 pontos lidos\n\nM\n", true},
      {"'ply' as the first word of a longer line is text (no point: the set stays)", write("plyx.txt", "ply 1 2 3\n"),
       0, "0 pontos lidos\nLeitura interrompida na linha 1: o texto nao e um numero\n", true},
      {"missing .ply: the coloured set stays", missing() + ".ply", 0,
       "Nao foi possivel abrir " + missing() + ".ply: No such file or directory\n", true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    load(write("coloured.ply", ply), pointsetLoadFile);
    ASSERT_NE(nullptr, loaded.rgb);
    Load r = load(c.path, pointsetLoadFile);
    EXPECT_EQ(c.result, r.result);
    EXPECT_EQ(c.consoleHead, r.console.substr(0, c.consoleHead.size()));
    EXPECT_EQ(c.colours, loaded.rgb != nullptr);
  }
}

// A malformed PLY changes nothing: not the set, its colours or axes, not the outputs;
// one line names the file and says what is wrong.
TEST_F(PointFiles, MalformedPlyLeavesThePreviousSet) {
  const std::string good = plyFile("binary_little_endian", "float", {{1, 2, 3}, {5, 6, 7}}, {{10, 20, 30}, {40, 50, 60}});
  const std::string head = "ply\nformat binary_little_endian 1.0\n";
  const std::string xyz = "property float x\nproperty float y\nproperty float z\n";
  struct Case {
    const char *name;
    std::string text, wrong;
  } cases[] = {
      {"bad header", head + "element vertex 1\n" + xyz + "colour red\nend_header\n" + std::string(12, '\0'),
       "unknown keyword 'colour'"},
      {"no end of header", head + "element vertex 1\n" + xyz, "the header ends without end_header"},
      {"count larger than the data", head + "element vertex 3\n" + xyz + "end_header\n" + std::string(24, '\0'),
       "3 vertices announced, more than the 24 bytes of data can hold"},
      {"unknown type", head + "element vertex 1\nproperty float x\nproperty float y\nproperty real z\nend_header\n",
       "unknown type 'real'"},
      {"list property on vertices",
       head + "element vertex 1\n" + xyz + "property list uchar int vertex_indices\nend_header\n",
       "list property 'vertex_indices' on vertices"},
      {"ascii text that is not a number", "ply\nformat ascii 1.0\nelement vertex 2\n" + xyz + "end_header\n1 2 3\n4 cinco 6\n",
       "'cinco' in vertex 1 is not a number"},
  };
  Load first = load(write("good.ply", good), pointsetLoadFile);
  ASSERT_EQ(1, first.result);
  const unsigned char *rgb = loaded.rgb;
  ASSERT_NE(nullptr, rgb);
  double e1[3] = {loaded.e1[0], loaded.e1[1], loaded.e1[2]};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = write("bad.ply", c.text);
    Load r = load(path, pointsetLoadFile);
    EXPECT_EQ(0, r.result);
    EXPECT_EQ(0u, r.console.rfind(path + ": ", 0)) << r.console;
    EXPECT_NE(std::string::npos, r.console.find(c.wrong)) << r.console;
    const std::string tail = "; nada foi carregado\n";
    ASSERT_GE(r.console.size(), tail.size());
    EXPECT_EQ(tail, r.console.substr(r.console.size() - tail.size())) << "one line";
    EXPECT_EQ(r.console.find('\n'), r.console.size() - 1) << "one line";
    EXPECT_EQ(-7.0, r.x);
    EXPECT_EQ(-7.0, r.radius);
    expectSameSet({{1, 2, 3}, {5, 6, 7}}, currentSet());
    EXPECT_EQ(rgb, loaded.rgb);
    EXPECT_EQ(40, loaded.rgb[3]);
    EXPECT_EQ(3.0, loaded.centroid[0]);
    for (int a = 0; a < 3; a++) EXPECT_EQ(e1[a], loaded.e1[a]);
  }
}

}  // namespace
