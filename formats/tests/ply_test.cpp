// ply: the reader on small files made here, in the three formats, with every numeric
// type, extra properties and elements, and a table of malformed files.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "formats/ply.h"

namespace {

// The values index FORMAT_LINE and FORMAT_NAME, so the three must stay in the same order.
enum Fmt { ASCII, LE, BE };
const char *const FORMAT_LINE[] = {"format ascii 1.0\n", "format binary_little_endian 1.0\n",
                                   "format binary_big_endian 1.0\n"};
const char *const FORMAT_NAME[] = {"ascii", "little-endian", "big-endian"};

// The PLY types as the format defines them, independent of the reader's table.
struct TypeInfo {
  // Both spellings stand for the same type; type() looks up the first one only, while the test of
  // coordinate types puts each of the two in a header.
  const char *name, *sizedName;
  int size;
  bool isFloat, isSigned;
};
const TypeInfo TYPES[] = {{"char", "int8", 1, false, true},     {"uchar", "uint8", 1, false, false},
                          {"short", "int16", 2, false, true},   {"ushort", "uint16", 2, false, false},
                          {"int", "int32", 4, false, true},     {"uint", "uint32", 4, false, false},
                          {"float", "float32", 4, true, true},  {"double", "float64", 8, true, true}};
// Finds a type by its short name. An unknown name is a mistake in a test, so it aborts the whole
// program instead of failing one case; "uint8", for one, is not found here.
const TypeInfo &type(const char *name) {
  for (const TypeInfo &t : TYPES)
    if (!strcmp(t.name, name)) return t;
  abort();
}

// A PLY file under construction: the header, then values one by one.
struct Ply {
  Fmt fmt;
  std::string bytes;
  // The body holds the element and property lines only; the magic, the format line and end_header
  // are added around it. The values put afterwards must follow the order those lines declare, for
  // nothing here checks that they do.
  explicit Ply(Fmt f, const std::string &headerBody) : fmt(f) {
    bytes = std::string("ply\n") + FORMAT_LINE[f] + headerBody + "end_header\n";
  }
  // Appends one value and returns the file, so that calls chain. In ASCII the type is not used: 17
  // significant digits are enough for a double to be read back unchanged. In binary the value
  // becomes a bit pattern first and then t.size bytes, taken out by shifts so that the host's byte
  // order does not matter.
  Ply &put(const TypeInfo &t, double v) {
    if (fmt == ASCII) {
      char buf[64];
      snprintf(buf, sizeof buf, "%.17g ", v);
      bytes += buf;
      return *this;
    }
    uint64_t bits;
    if (t.isFloat && t.size == 4) {
      float f = (float)v;
      uint32_t u;
      memcpy(&u, &f, 4);
      bits = u;
    } else if (t.isFloat) {
      memcpy(&bits, &v, 8);
    } else {
      // A negative double goes through int64_t because converting it straight to an unsigned type
      // is undefined. The low bytes then hold the two's complement: -4 as a short is 0xFFFC,
      // written FC FF in little-endian and FF FC in big-endian.
      bits = t.isSigned ? (uint64_t)(int64_t)v : (uint64_t)v;
    }
    for (int i = 0; i < t.size; i++) {
      // For four bytes the shifts are 0, 8, 16, 24 in little-endian and 24, 16, 8, 0 in
      // big-endian.
      int shift = fmt == LE ? 8 * i : 8 * (t.size - 1 - i);
      bytes += (char)(unsigned char)(bits >> shift);
    }
    return *this;
  }
  Ply &put(const char *typeName, double v) { return put(type(typeName), v); }
  // Closes a record. In ASCII the blank after its last value becomes the line end, so at least one
  // value must have been put; binary records have no separator and stay as they are.
  Ply &end() {
    if (fmt == ASCII) bytes.back() = '\n';
    return *this;
  }
};

// What one read gave. The cloud belongs to the test, which must release it with plyDestroy; the
// message is a copy and outlives the reader's buffer.
struct Read {
  PlyCloud *cloud;
  std::string message;
};

// Reads bytes held in memory under the name "t.ply", which the tests of malformed files expect at
// the start of each message. The default of 1 for exact asks for the double copy whatever the
// coordinate type. The buffer is not initialised here, so the reader has to terminate it on
// success too; the layout test expects it to be empty then.
Read readBytes(const std::string &bytes, int exact = 1) {
  char message[PLY_MESSAGE_SIZE];
  PlyCloud *c = plyReadMemory(bytes.data(), bytes.size(), "t.ply", exact, message, sizeof message);
  return Read{c, message};
}

// A file that lives as long as this object. It is written and closed in the constructor, so a
// reader opening it by path finds all its bytes. mkstemp fills in the X's, hence the array instead
// of a literal.
struct TempFile {
  std::string path;
  explicit TempFile(const std::string &bytes) {
    char name[] = "/tmp/ply_test_XXXXXX";
    int fd = mkstemp(name);
    path = name;
    if (fd >= 0) {
      EXPECT_EQ((ssize_t)bytes.size(), write(fd, bytes.data(), bytes.size()));
      close(fd);
    }
  }
  ~TempFile() { unlink(path.c_str()); }
};

// The same as readBytes, but through plyRead and a path, so opening the file and reading it in
// pieces are tested as well.
Read readFile(const std::string &path, int exact = 1) {
  char message[PLY_MESSAGE_SIZE];
  PlyCloud *c = plyRead(path.c_str(), exact, message, sizeof message);
  return Read{c, message};
}

// Three points with colours, x, y, z float and red, green, blue uchar.
const double P[3][3] = {{1.5, -2.25, 3.0}, {0.0, 100.125, -7.5}, {-1e-3, 2e5, 0.25}};
// The nine values all differ, so a swapped channel or point cannot go unnoticed.
const int C[3][3] = {{255, 0, 17}, {1, 2, 3}, {128, 64, 200}};

// Compares a cloud with the first n rows of P and C, so n is at most 3. A failed ASSERT returns
// from this helper only and the calling test goes on, which is why a caller that uses the cloud
// afterwards must check it for null itself.
void expectPoints(const PlyCloud *c, size_t n, bool colours) {
  ASSERT_NE(nullptr, c);
  ASSERT_EQ(n, c->count);
  for (size_t i = 0; i < n; i++)
    for (int k = 0; k < 3; k++) {
      // Values such as -1e-3 have no exact float, so the expected one is rounded to float in the
      // same way before the exact comparison.
      EXPECT_EQ((float)P[i][k], c->xyz[3 * i + k]) << i << " " << k;
      if (colours) {
        ASSERT_NE(nullptr, c->rgb);
        EXPECT_EQ(C[i][k], c->rgb[3 * i + k]) << i << " " << k;
      }
    }
  // A file without a full set of colours must give no array at all, not one filled with zeros.
  if (!colours) {
    EXPECT_EQ(nullptr, c->rgb);
  }
}

const char *const XYZ_RGB =
    "property float x\nproperty float y\nproperty float z\n"
    "property uchar red\nproperty uchar green\nproperty uchar blue\n";

// ---- Layouts that must read to the same three points ----

struct Layout {
  // One way to arrange the file. The header and the three functions describe the same data twice
  // and must agree in order, types and number of records; before and after are called once for the
  // whole file, vertex once for each of the three points.
  const char *name;
  // Header text from "element vertex" down (and other elements), and how to write the
  // data: before, each vertex, after.
  std::string header;
  void (*before)(Ply &);
  void (*vertex)(Ply &, int i);
  void (*after)(Ply &);
  bool colours;
};

void nothing(Ply &) {}
// Puts the values in the order of XYZ_RGB; a change to one needs the same change in the other.
void plainVertex(Ply &p, int i) {
  p.put("float", P[i][0]).put("float", P[i][1]).put("float", P[i][2]);
  p.put("uchar", C[i][0]).put("uchar", C[i][1]).put("uchar", C[i][2]).end();
}
// Two faces of a variable length, with a scalar property after the list.
void faces(Ply &p) {
  // In binary this record takes 1 + 3 x 4 + 2 = 15 bytes and the next one 1 + 4 x 4 + 2 = 19, so a
  // reader can only find the vertices after them by looking at each list's count.
  p.put("uchar", 3).put("int", 0).put("int", 1).put("int", 2).put("short", -4).end();
  p.put("uchar", 4).put("int", 2).put("int", 1).put("int", 0).put("int", 7).put("short", 9).end();
}
const char *const FACES = "element face 2\nproperty list uchar int vertex_indices\nproperty short flags\n";
// Follows the header of "extra properties between and around". In binary the double and the ushort
// put x at byte 8 and y at byte 14 of the record, so the coordinates are neither adjacent nor all
// aligned to 4 bytes. The extra values are nonzero from the second vertex on, and would show if
// they were taken for a coordinate or a colour.
void extraVertex(Ply &p, int i) {
  p.put("double", 0.5 * i).put("float", P[i][0]).put("ushort", 65535);
  p.put("float", P[i][1]).put("float", P[i][2]).put("uchar", C[i][0]).put("char", -1);
  p.put("uchar", C[i][1]).put("uchar", C[i][2]).put("int", -100000).end();
}
// Red without green and blue is not a colour: the reader must step over this byte and give no rgb
// array.
void noColourVertex(Ply &p, int i) {
  p.put("float", P[i][0]).put("float", P[i][1]).put("float", P[i][2]).put("uchar", 9).end();
}
void edges(Ply &p) { p.put("int", 0).put("int", 1).end(); }

// The name is shown when a case fails. A new row needs the header and the writers to match, and
// must still produce the points of P, since one check serves all the rows.
const Layout LAYOUTS[] = {
    {"plain", std::string("element vertex 3\n") + XYZ_RGB, nothing, plainVertex, nothing, true},
    {"faces before the vertices", std::string(FACES) + "element vertex 3\n" + XYZ_RGB, faces,
     plainVertex, nothing, true},
    {"faces and edges after the vertices",
     std::string("element vertex 3\n") + XYZ_RGB + FACES +
         "element edge 1\nproperty int a\nproperty int b\n",
     nothing, plainVertex,
     [](Ply &p) {
       faces(p);
       edges(p);
     },
     true},
    {"extra properties between and around",
     "element vertex 3\nproperty double t\nproperty float x\nproperty ushort q\n"
     "property float y\nproperty float z\nproperty uchar red\nproperty char alpha\n"
     "property uchar green\nproperty uchar blue\nproperty int id\n",
     nothing, extraVertex, nothing, true},
    {"no colour, one other property",
     "element vertex 3\nproperty float x\nproperty float y\nproperty float z\n"
     "property uchar red\n",
     nothing, noColourVertex, nothing, false},
    {"an empty element and comments",
     "comment made by hand\nelement empty 0\nproperty list uchar int nothing\n"
     "obj_info anything at all\nelement vertex 3\n" + std::string(XYZ_RGB),
     nothing, plainVertex, nothing, true},
};

// Six layouts in three formats make 18 files, each built from nothing and compared with the same
// table, so a fault in one format or one arrangement is named by the trace.
TEST(PlyRead, EveryLayoutInEveryFormatGivesTheSamePoints) {
  for (const Layout &l : LAYOUTS)
    for (Fmt f : {ASCII, LE, BE}) {
      SCOPED_TRACE(std::string(l.name) + ", " + FORMAT_NAME[f]);
      Ply p(f, l.header);
      l.before(p);
      for (int i = 0; i < 3; i++) l.vertex(p, i);
      l.after(p);
      Read r = readBytes(p.bytes);
      EXPECT_EQ("", r.message);
      expectPoints(r.cloud, 3, l.colours);
      // expectPoints may have returned early on a null cloud.
      if (r.cloud) {
        EXPECT_EQ(0u, r.cloud->skipped);
      }
      plyDestroy(r.cloud);
    }
}

// ---- Every numeric type for the coordinates ----

TEST(PlyRead, CoordinatesInEveryTypeAndFormatAreExact) {
  // Each type is tried under both of its names, in each format, and then read a second time with
  // the other mode of the exact copy.
  for (const TypeInfo &t : TYPES)
    for (bool sized : {false, true})
      for (Fmt f : {ASCII, LE, BE}) {
        const char *name = sized ? t.sizedName : t.name;
        SCOPED_TRACE(std::string(name) + ", " + FORMAT_NAME[f]);
        // Values at the ends of the type's range where that is exact in a float.
        double lo = 0, hi = 0, mid = 7;
        if (t.isFloat) {
          // For the 4-byte type the constants are floats widened to double, so the expected value
          // is exactly what the file can hold. For the 8-byte type 0.1 is a true double that no
          // float equals, so an exact copy made from the floats would fail.
          lo = t.size == 8 ? -1.5e38 : -1.5e38f, hi = t.size == 8 ? 0.1 : 0.1f, mid = -0.0;
        } else {
          // The largest integer of the type: 2^15 - 1 = 32767 for short, with -32768 as the
          // lowest, and 2^32 - 1 = 4294967295 for uint. A float turns the last one into
          // 4294967296, so only the exact copy can give it back.
          hi = std::ldexp(1.0, 8 * t.size - (t.isSigned ? 1 : 0)) - 1;
          lo = t.isSigned ? -hi - 1 : 0;
        }
        std::string h = "element vertex 1\nproperty " + std::string(name) + " x\nproperty " +
                        name + " y\nproperty " + name + " z\n";
        Ply p(f, h);
        p.put(t, lo).put(t, hi).put(t, mid).end();
        Read r = readBytes(p.bytes);
        ASSERT_NE(nullptr, r.cloud) << r.message;
        ASSERT_EQ(1u, r.cloud->count);
        const double want[3] = {lo, hi, mid};
        for (int k = 0; k < 3; k++) {
          // The float array holds the rounded value, the double array the value itself; for the
          // large integers the two differ.
          EXPECT_EQ((float)want[k], r.cloud->xyz[k]) << k;
          EXPECT_EQ(want[k], r.cloud->xyzExact[k]) << k;
        }
        plyDestroy(r.cloud);
        // The copy only where a float cannot hold every value of the type.
        Read unlessFloat = readBytes(p.bytes, PLY_EXACT_UNLESS_FLOAT);
        ASSERT_NE(nullptr, unlessFloat.cloud) << unlessFloat.message;
        // A float has 24 bits of precision, which covers every 8-bit and 16-bit integer but not
        // every 32-bit one: 16777217 becomes 16777216.
        const bool floatHoldsAll = t.size <= 2 || (t.isFloat && t.size == 4);
        EXPECT_EQ(floatHoldsAll, unlessFloat.cloud->xyzExact == nullptr);
        // The second condition keeps the loop away from xyzExact where it is expected to be null.
        for (int k = 0; k < 3 && !floatHoldsAll; k++) EXPECT_EQ(want[k], unlessFloat.cloud->xyzExact[k]) << k;
        plyDestroy(unlessFloat.cloud);
      }
}

// The rows fix the conversion for each kind of type. Floating values run from 0 to 1 and are
// scaled by 255, rounded and clamped: 0.5 gives 127.5 and so 128, 2.0 gives 255. A ushort is
// scaled down from its full range, 65535 / 255 = 257, so 257 gives 1. Short, char and int are
// taken as they are and clamped: 300 gives 255, -5 gives 0, 77 stays 77.
TEST(PlyRead, ColoursOfOtherTypesBecomeBytes) {
  struct Row {
    const char *type;
    double value;
    int byte;
  } rows[] = {
      {"uchar", 200, 200},   {"float", 1.0, 255},    {"float", 0.5, 128},  {"double", 0.0, 0},
      {"float", 2.0, 255},   {"float", -1.0, 0},     {"ushort", 65535, 255}, {"ushort", 257, 1},
      {"short", 300, 255},   {"char", -5, 0},        {"int", 77, 77},       {"uint8", 9, 9},
  };
  for (const Row &row : rows)
    for (Fmt f : {ASCII, LE, BE}) {
      SCOPED_TRACE(std::string(row.type) + " " + std::to_string(row.value) + ", " + FORMAT_NAME[f]);
      std::string h = std::string("element vertex 1\nproperty float x\nproperty float y\n"
                                  "property float z\nproperty ") +
                      row.type + " red\nproperty " + row.type + " green\nproperty " + row.type +
                      " blue\n";
      // The header uses the sized name, but type() knows only the short ones, so this one is
      // translated for writing the data.
      const TypeInfo &t = !strcmp(row.type, "uint8") ? type("uchar") : type(row.type);
      Ply p(f, h);
      p.put("float", 1).put("float", 2).put("float", 3);
      p.put(t, row.value).put(t, row.value).put(t, row.value).end();
      Read r = readBytes(p.bytes);
      ASSERT_NE(nullptr, r.cloud) << r.message;
      ASSERT_NE(nullptr, r.cloud->rgb);
      for (int k = 0; k < 3; k++) EXPECT_EQ(row.byte, r.cloud->rgb[k]);
      plyDestroy(r.cloud);
    }
}

TEST(PlyRead, PointsThatAreNotFiniteAsFloatsAreSkippedAndCounted) {
  const double inf = INFINITY;
  // Floats with uchar colours take the reader's copying path, doubles its decoding one.
  for (const char *t : {"double", "float"})
    for (Fmt f : {ASCII, LE, BE}) {
      SCOPED_TRACE(std::string(t) + ", " + FORMAT_NAME[f]);
      const std::string name = t;
      Ply p(f, "element vertex 5\nproperty " + name + " x\nproperty " + name + " y\nproperty " +
                   name + " z\nproperty uchar red\nproperty uchar green\nproperty uchar blue\n");
      // The middle three rows must go: a NaN, an infinity, and 1e300, which is finite as a double
      // but beyond the range of a float. The first and the last stay.
      const double rows[5][3] = {{1, 2, 3}, {NAN, 2, 3}, {1, -inf, 3}, {1, 2, 1e300}, {4, 5, 6}};
      for (int i = 0; i < 5; i++) {
        for (int k = 0; k < 3; k++) p.put(t, rows[i][k]);
        // Red is ten times the row number, so it tells which row a kept point came from.
        p.put("uchar", 10 * i).put("uchar", 0).put("uchar", 0).end();
      }
      Read r = readBytes(p.bytes);
      ASSERT_NE(nullptr, r.cloud) << r.message;
      EXPECT_EQ(2u, r.cloud->count);
      EXPECT_EQ(3u, r.cloud->skipped);
      // The last row has moved up to be the second point, in all three arrays together: x at index
      // 3, the exact z at index 5, and red 40 from row 4. A skipped point that left a gap in one
      // array would show here.
      EXPECT_EQ(4.0f, r.cloud->xyz[3]);
      EXPECT_EQ(6.0, r.cloud->xyzExact[5]);
      EXPECT_EQ(40, r.cloud->rgb[3]);
      plyDestroy(r.cloud);
    }
}

// Each row is a legal spelling that a strict parser might refuse. A vertex count of 0 must still
// give a record, since null is kept for failures.
TEST(PlyRead, HeaderVariantsThatAreStillValid) {
  struct Row {
    const char *name;
    std::string text;
    size_t count;
  } rows[] = {
      {"CRLF line ends", "ply\r\nformat ascii 1.0\r\nelement vertex 1\r\nproperty float x\r\n"
                         "property float y\r\nproperty float z\r\nend_header\r\n1 2 3\r\n", 1},
      {"tabs and extra blanks", "ply\nformat\tascii  1.0\nelement vertex 1\nproperty  float\tx\n"
                                "property float y\nproperty float z\nend_header\n1 2 3\n", 1},
      {"no vertices", "ply\nformat binary_little_endian 1.0\nelement vertex 0\n"
                      "property float x\nproperty float y\nproperty float z\nend_header\n", 0},
      {"ascii: one number per line, a plus sign, no final newline",
       "ply\nformat ascii 1.0\nelement vertex 2\nproperty float x\nproperty float y\n"
       "property float z\nend_header\n1\n2\n+3\n4 5 6", 2},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    Read r = readBytes(row.text);
    ASSERT_NE(nullptr, r.cloud) << r.message;
    EXPECT_EQ(row.count, r.cloud->count);
    if (row.count) {
      // All rows with points start with 1 2 3, so the third value also shows that a carriage
      // return or a plus sign did not disturb the number.
      EXPECT_EQ(3.0f, r.cloud->xyz[2]);
    }
    plyDestroy(r.cloud);
  }
}

// ---- Malformed files: no result, one message naming the file and the fault ----

std::string xyzHeader(const char *format, const char *vertexLine, const char *extra = "") {
  // The extra lines follow z, so property lines there belong to the vertex element, while an
  // element line there opens a new one. The caller appends the data after the header.
  return std::string("ply\nformat ") + format + " 1.0\n" + vertexLine +
         "property float x\nproperty float y\nproperty float z\n" + extra + "end_header\n";
}

TEST(PlyRead, MalformedFilesGiveAMessageAndNoResult) {
  const std::string le = "binary_little_endian";
  // Twelve zero bytes are one vertex of three floats. With two more bytes the file that announces
  // 2 vertices has 14 of the 24 it needs.
  const std::string twelve(12, '\0');
  // The bytes are a std::string because several rows contain zero bytes or end in the middle of a
  // record; where a literal has a zero byte inside, its length is given explicitly, or the string
  // would stop there. The last member is only a part of the expected message, enough to tell this
  // failure from the others.
  struct Row {
    const char *name;
    std::string bytes;
    const char *says;
  } rows[] = {
      {"empty file", "", "not a PLY file"},
      {"a text point list", "1.0 2.0 3.0\n", "not a PLY file"},
      {"upper-case magic", "PLY\nformat ascii 1.0\n", "not a PLY file"},
      {"no end_header", "ply\nformat ascii 1.0\nelement vertex 0\n", "without end_header"},
      {"header past its limit", "ply\nformat ascii 1.0\n" + std::string(70000, '\n'),
       "header line 3 is empty"},
      {"unknown format", "ply\nformat binary_middle_endian 1.0\nend_header\n", "unknown format"},
      {"other version", "ply\nformat ascii 2.0\nend_header\n", "unsupported version '2.0'"},
      {"element before format", "ply\nelement vertex 1\nformat ascii 1.0\nend_header\n",
       "before the format line"},
      {"no format", "ply\nend_header\n", "no format line"},
      {"unknown keyword", "ply\nformat ascii 1.0\nelemnt vertex 1\nend_header\n",
       "unknown keyword 'elemnt'"},
      {"property outside an element", "ply\nformat ascii 1.0\nproperty float x\nend_header\n",
       "before any element"},
      {"unknown type", xyzHeader("ascii", "element vertex 1\n", "property float128 w\n"),
       "unknown type 'float128'"},
      {"unknown list item type",
       "ply\nformat ascii 1.0\nelement face 0\nproperty list uchar quad v\nend_header\n",
       "unknown type 'quad'"},
      {"float list count", "ply\nformat ascii 1.0\nelement face 0\nproperty list float int v\nend_header\n",
       "not an integer type"},
      {"negative count", "ply\nformat ascii 1.0\nelement vertex -3\nend_header\n", "bad count '-3'"},
      {"count with letters", "ply\nformat ascii 1.0\nelement vertex 12abc\nend_header\n", "bad count"},
      {"count past 64 bits", "ply\nformat ascii 1.0\nelement vertex 99999999999999999999\nend_header\n",
       "bad count"},
      {"list property on vertices",
       xyzHeader("ascii", "element vertex 1\n", "property list uchar float normal\n"),
       "list property 'normal' on vertices"},
      {"x twice", xyzHeader("ascii", "element vertex 1\n", "property double x\n"),
       "a second vertex property 'x'"},
      {"no z", "ply\nformat ascii 1.0\nelement vertex 0\nproperty float x\nproperty float y\nend_header\n",
       "no property 'z'"},
      {"no vertex element", "ply\nformat ascii 1.0\nelement face 0\nend_header\n", "no vertex element"},
      {"two vertex elements",
       xyzHeader("ascii", "element vertex 0\n", "element vertex 0\nproperty float x\n"),
       "two vertex elements"},
      {"binary count larger than the data",
       xyzHeader(le.c_str(), "element vertex 2\n") + twelve + "\x01\x02", "2 vertices announced"},
      {"binary huge count", xyzHeader(le.c_str(), "element vertex 4000000000000\n") + twelve,
       "4000000000000 vertices announced"},
      {"ascii count larger than the data", xyzHeader("ascii", "element vertex 3\n") + "1 2 3\n4 5 6\n",
       "3 vertices announced"},
      {"ascii data end inside a vertex",
       xyzHeader("ascii", "element vertex 2\n") + "1 2 3\n4 5          \n", "end inside vertex 1"},
      {"ascii word for a number", xyzHeader("ascii", "element vertex 1\n") + "1 abc 3\n",
       "'abc' in vertex 0 is not a number"},
      {"ascii half a number", xyzHeader("ascii", "element vertex 1\n") + "1 2.5x 3\n",
       "'2.5x' in vertex 0 is not a number"},
      {"ascii token too long", xyzHeader("ascii", "element vertex 1\n") + "1 2 " + std::string(300, '7') + "\n",
       "a token of more than"},
      {"binary faces before vertices larger than the data",
       "ply\nformat binary_little_endian 1.0\nelement face 1000\nproperty list uchar int v\n"
       "element vertex 0\nproperty float x\nproperty float y\nproperty float z\nend_header\n\x03",
       "element 'face' holds 1000 records"},
      {"binary face list past the end",
       "ply\nformat binary_little_endian 1.0\nelement face 1\nproperty list uchar int v\n"
       "element vertex 0\nproperty float x\nproperty float y\nproperty float z\nend_header\n\x09\x01",
       "the data end inside element 'face'"},
      {"binary negative list length",
       "ply\nformat binary_big_endian 1.0\nelement face 1\nproperty list char int v\n"
       "element vertex 0\nproperty float x\nproperty float y\nproperty float z\nend_header\n\xff\x01",
       "negative list length"},
      {"ascii list length not a whole number",
       "ply\nformat ascii 1.0\nelement face 1\nproperty list uchar int v\nelement vertex 0\n"
       "property float x\nproperty float y\nproperty float z\nend_header\n2.5 1 2\n",
       "bad list length in element 'face' 0"},
      {"zero byte in the header", std::string("ply\nformat ascii 1.0\ncomment a\0b\nend_header\n", 41),
       "zero byte"},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    Read r = readBytes(row.bytes);
    EXPECT_EQ(nullptr, r.cloud);
    // A null cloud is what should arrive here; the call releases a record that was given against
    // expectation.
    plyDestroy(r.cloud);
    // The name must come first, hence position 0 and not just any match.
    EXPECT_EQ(0u, r.message.find("t.ply: ")) << r.message;
    EXPECT_NE(std::string::npos, r.message.find(row.says)) << r.message;
    // Callers print the message as one line, so it must not contain a line end.
    EXPECT_EQ(std::string::npos, r.message.find('\n')) << r.message;
  }
}

TEST(PlyRead, TooManyPropertiesOrElementsAreRefused) {
  std::string props = "ply\nformat ascii 1.0\nelement vertex 0\n";
  // The loop includes the limit itself, so it declares one property too many: p0 to p256 are 257.
  // The elements below go one past their limit in the same way. The messages are compared with the
  // numbers 256 and 64 in words, so a change to either constant needs a change here.
  for (int i = 0; i <= PLY_MAX_PROPERTIES; i++) props += "property uchar p" + std::to_string(i) + "\n";
  std::string elements = "ply\nformat ascii 1.0\n";
  for (int i = 0; i <= PLY_MAX_ELEMENTS; i++) elements += "element e" + std::to_string(i) + " 0\n";
  Read a = readBytes(props + "end_header\n"), b = readBytes(elements + "end_header\n");
  EXPECT_EQ(nullptr, a.cloud);
  EXPECT_NE(std::string::npos, a.message.find("more than 256 properties")) << a.message;
  EXPECT_EQ(nullptr, b.cloud);
  EXPECT_NE(std::string::npos, b.message.find("more than 64 elements")) << b.message;
}

TEST(PlyRead, ASmallMessageBufferIsCutNotOverrun) {
  char small[12];
  memset(small, 'z', sizeof small);
  // The size passed is 8 although the array has 12 bytes: seven characters and the terminator fit,
  // and the byte after them must still hold the 'z' put there before.
  EXPECT_EQ(nullptr, plyReadMemory("nope", 4, "a-rather-long-name.ply", 0, small, 8));
  EXPECT_STREQ("a-rathe", small);
  EXPECT_EQ('z', small[8]);
  // With no buffer at all the read must still fail by its result alone.
  EXPECT_EQ(nullptr, plyReadMemory("nope", 4, "x.ply", 0, nullptr, 0));
}

// ---- Files ----

TEST(PlyReadFile, LargeFilesCrossTheReadChunksInEveryFormat) {
  // Enough points that the data span several of the reader's chunks, faces before them
  // large enough to be skipped by seeking, and ascii numbers cut by chunk boundaries.
  const int n = 40000;
  for (Fmt f : {ASCII, LE, BE}) {
    SCOPED_TRACE(FORMAT_NAME[f]);
    // No exact copy and the plain colour layout, with a long face element in front: in binary each
    // face takes 1 + 2 x 4 = 9 bytes, 270000 in all, before the first of the 40000 vertices of 15
    // bytes.
    Ply p(f, "element face 30000\nproperty list uchar int v\nelement vertex " +
                 std::to_string(n) + "\n" + XYZ_RGB);
    for (int i = 0; i < 30000; i++) p.put("uchar", 2).put("int", i).put("int", -i).end();
    for (int i = 0; i < n; i++) {
      // The same float expressions are used for the comparison below, so the values must come back
      // exactly and no tolerance is needed.
      p.put("float", i * 0.37f - 5000).put("float", (float)(i % 1000)).put("float", -1.0f / (i + 1));
      p.put("uchar", i % 256).put("uchar", (i / 256) % 256).put("uchar", 255 - i % 256).end();
    }
    TempFile file(p.bytes);
    // A mode of 0 asks for no exact copy, which the null check below confirms.
    Read r = readFile(file.path, 0);
    ASSERT_NE(nullptr, r.cloud) << r.message;
    ASSERT_EQ((size_t)n, r.cloud->count);
    EXPECT_EQ(nullptr, r.cloud->xyzExact);
    // The values depend on i, so data that slipped by a record or were repeated at a chunk
    // boundary would fail at the first wrong point. ASSERT stops there instead of reporting
    // thousands of failures.
    for (int i = 0; i < n; i++) {
      ASSERT_EQ(i * 0.37f - 5000, r.cloud->xyz[3 * i]) << i;
      ASSERT_EQ(-1.0f / (i + 1), r.cloud->xyz[3 * i + 2]) << i;
      ASSERT_EQ((i / 256) % 256, r.cloud->rgb[3 * i + 1]) << i;
    }
    plyDestroy(r.cloud);
  }
}

TEST(PlyReadFile, OnlyRegularFilesAreReadAndTheMessageNamesThem) {
  // mkdtemp writes the chosen name into this array.
  char dir[] = "/tmp/ply_test_dir_XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(dir));
  const std::string fifo = std::string(dir) + "/pipe.ply";
  ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));  // no writer: a blocking open would hang
  const std::string missing = std::string(dir) + "/missing.ply";
  struct Row {
    std::string path;
    const char *says;
  } rows[] = {{missing, "cannot be opened"}, {dir, "not a regular file"}, {fifo, "not a regular file"}};
  for (const Row &row : rows) {
    SCOPED_TRACE(row.path);
    Read r = readFile(row.path);
    EXPECT_EQ(nullptr, r.cloud);
    // Only the start of the message is compared, the path, the two characters of ": " and the
    // phrase, so that a reason may follow it.
    EXPECT_EQ(row.path + ": " + row.says, r.message.substr(0, row.path.size() + 2 + strlen(row.says)));
    // The quick test must agree with the reader and answer 0 for the same paths; on the FIFO it
    // must not block either.
    EXPECT_EQ(0, plyIsPlyFile(row.path.c_str()));
  }
  // A good file and a plain text file show both answers of plyIsPlyFile, next to what a full read
  // makes of the same two files.
  Ply good(LE, std::string("element vertex 3\n") + XYZ_RGB);
  for (int i = 0; i < 3; i++) plainVertex(good, i);
  TempFile ply(good.bytes), text("1 2 3\n");
  EXPECT_EQ(1, plyIsPlyFile(ply.path.c_str()));
  EXPECT_EQ(0, plyIsPlyFile(text.path.c_str()));
  Read r = readFile(ply.path);
  expectPoints(r.cloud, 3, true);
  plyDestroy(r.cloud);
  Read t = readFile(text.path);
  EXPECT_EQ(nullptr, t.cloud);
  // Here the whole message is compared, so a change to its wording must be made in both places.
  EXPECT_EQ(text.path + ": not a PLY file (the first line is not \"ply\")", t.message);
  // rmdir removes only an empty directory, so the FIFO goes first.
  unlink(fifo.c_str());
  rmdir(dir);
}

// ---- Writing ----

std::string written(size_t count, const float *xyz, const unsigned char *rgb) {
  // A temporary file open for both writing and reading, which disappears when it is closed. The
  // two writers run in the order the format needs, header first and with the same count, and the
  // result is handed back as bytes.
  FILE *f = tmpfile();
  EXPECT_NE(nullptr, f);
  EXPECT_EQ(1, plyWriteHeader(f, count));
  EXPECT_EQ(1, plyWriteVertices(f, xyz, rgb, count));
  // Writing started at 0, so the position after the last write is the size of the file.
  std::string bytes((size_t)ftell(f), '\0');
  // A stream open for update must be repositioned between writing and reading.
  rewind(f);
  EXPECT_EQ(bytes.size(), fread(&bytes[0], 1, bytes.size(), f));
  fclose(f);
  return bytes;
}

// The writer is checked against literal text and bytes instead of the reader, so an error that
// both share cannot cancel out.
TEST(PlyWrite, HeaderAndLittleEndianRecordsExactly) {
  const float xyz[6] = {1.5f, -2.0f, 0.1f, 1e6f, 3.25f, -7.0f};
  const unsigned char rgb[6] = {10, 100, 200, 0, 255, 128};
  const std::string got = written(2, xyz, rgb);
  const std::string header =
      "ply\nformat binary_little_endian 1.0\nelement vertex 2\nproperty float x\n"
      "property float y\nproperty float z\nproperty uchar red\nproperty uchar green\n"
      "property uchar blue\nend_header\n";
  // The length is compared first: header plus two records of three 4-byte floats and three colour
  // bytes, without padding.
  ASSERT_EQ(header.size() + 2 * PLY_VERTEX_BYTES, got.size());
  EXPECT_EQ(header, got.substr(0, header.size()));
  // 1.5f is 0x3FC00000: the low byte first; the colour bytes follow the three floats.
  EXPECT_EQ(std::string("\x00\x00\xC0\x3F", 4), got.substr(header.size(), 4));
  // The colours start at byte 12 of the record: 0x0A, 0x64 and 0xC8 are 10, 100 and 200.
  EXPECT_EQ(std::string("\x0A\x64\xC8", 3), got.substr(header.size() + 12, 3));
}

// Written and read back, across the writer's batches: the same floats and bytes.
TEST(PlyWrite, ReadsBackThroughTheReader) {
  // Zero points give a file that is only a header, which must still read back; the other counts
  // are a single point, two neighbours at a power of two, and one that is larger and not a
  // multiple of it.
  for (size_t n : {(size_t)0, (size_t)1, (size_t)1023, (size_t)1024, (size_t)2500}) {
    SCOPED_TRACE(n);
    std::vector<float> xyz(3 * n);
    std::vector<unsigned char> rgb(3 * n);
    for (size_t i = 0; i < 3 * n; i++) {
      // The value is rounded to float once, here, so what is written and what is read can be
      // compared for equality.
      xyz[i] = (float)((double)i * 0.37 - 400.0);
      // The cast keeps the low 8 bits: i = 37 gives 259 and so 3. Neighbouring bytes differ, which
      // shows a shift by one.
      rgb[i] = (unsigned char)(i * 7);
    }
    const std::string bytes = written(n, xyz.data(), rgb.data());
    Read r = readBytes(bytes);
    ASSERT_NE(nullptr, r.cloud) << r.message;
    ASSERT_EQ(n, r.cloud->count);
    for (size_t i = 0; i < 3 * n; i++) {
      EXPECT_EQ(xyz[i], r.cloud->xyz[i]) << i;
      EXPECT_EQ(rgb[i], r.cloud->rgb[i]) << i;
    }
    plyDestroy(r.cloud);
  }
}

TEST(PlyWrite, FailedWriteGivesZero) {
  const float xyz[3] = {0, 0, 0};
  const unsigned char rgb[3] = {0, 0, 0};
  // Linux accepts the opening of this device for writing and then fails each write as if the disk
  // were full.
  FILE *full = fopen("/dev/full", "w");
  ASSERT_NE(nullptr, full);
  // Without a buffer the failure comes up inside the call being tested; with one, a small write
  // could succeed and fail only when the stream is closed. This must be set before the first
  // write.
  setvbuf(full, nullptr, _IONBF, 0);
  EXPECT_EQ(0, plyWriteHeader(full, 1));
  EXPECT_EQ(0, plyWriteVertices(full, xyz, rgb, 1));
  const int tri[3] = {0, 0, 0};
  // One vertex used three times is enough, since only the result of the failing write matters.
  const PlyMesh mesh = {xyz, nullptr, rgb, 1, tri, 1};
  EXPECT_EQ(0, plyWriteMesh(full, &mesh));
  fclose(full);
}

// A tetrahedron written as a mesh, with and without normals and colours: the header and
// record sizes exactly, little-endian fields, and every value back through the reader
// (zeros where the mesh had none).
TEST(PlyWrite, MeshIsItsHeaderThenTheRecordsAndReadsBackExactly) {
  const float xyz[12] = {-1.25f, 0, 0, 1, 1e-7f, 0, 0, 1, 0, 0, 0, 1};
  const float normals[12] = {-0.5f, -0.5f, -0.5f, 1, 0, 0, 0, 1, 0, 0, 0, 1};
  const unsigned char rgb[12] = {255, 0, 7, 1, 2, 3, 128, 64, 32, 9, 99, 199};
  const int tri[12] = {0, 2, 1, 0, 1, 3, 0, 3, 2, 1, 2, 3};
  const std::string header =
      "ply\nformat binary_little_endian 1.0\nelement vertex 4\nproperty float x\nproperty float y\n"
      "property float z\nproperty float nx\nproperty float ny\nproperty float nz\nproperty uchar red\n"
      "property uchar green\nproperty uchar blue\nelement face 4\nproperty list uchar int vertex_indices\n"
      "end_header\n";
  const float zeros[12] = {0};
  const unsigned char black[12] = {0};
  // The second round passes null for normals and colours. The header is expected to be the same in
  // both, so a mesh without them still has those properties, filled with zeros.
  for (bool bare : {false, true}) {
    SCOPED_TRACE(bare ? "no normals, no colours" : "normals and colours");
    const PlyMesh mesh = {xyz, bare ? nullptr : normals, bare ? nullptr : rgb, 4, tri, 4};
    FILE *f = tmpfile();
    ASSERT_NE(nullptr, f);
    ASSERT_EQ(1, plyWriteMesh(f, &mesh));
    std::string bytes((size_t)ftell(f), '\0');
    rewind(f);
    ASSERT_EQ(bytes.size(), fread(&bytes[0], 1, bytes.size(), f));
    fclose(f);
    // By the header a vertex takes 12 + 12 + 3 = 27 bytes and a face 1 + 3 x 4 = 13, so 4 x 27 + 4
    // x 13 = 160 bytes follow the header.
    ASSERT_EQ(header.size() + 4 * PLY_MESH_VERTEX_BYTES + 4 * PLY_MESH_FACE_BYTES, bytes.size());
    EXPECT_EQ(header, bytes.substr(0, header.size()));
    // -1.25f is 0xBFA00000, low byte first; the last face: its count, then index 1.
    EXPECT_EQ(std::string("\x00\x00\xA0\xBF", 4), bytes.substr(header.size(), 4));
    EXPECT_EQ(std::string("\x03\x01\x00\x00\x00", 5), bytes.substr(bytes.size() - PLY_MESH_FACE_BYTES, 5));

    Read r = readBytes(bytes);
    ASSERT_NE(nullptr, r.cloud) << r.message;
    ASSERT_EQ(4u, r.cloud->count);
    ASSERT_EQ(4u, r.cloud->triangleCount);
    ASSERT_NE(nullptr, r.cloud->normals);
    ASSERT_NE(nullptr, r.cloud->rgb);
    // Twelve serves for all four arrays: four vertices with three values each, and four triangles
    // with three corners each.
    for (int i = 0; i < 12; i++) {
      SCOPED_TRACE(i);
      EXPECT_EQ(xyz[i], r.cloud->xyz[i]);
      EXPECT_EQ((bare ? zeros : normals)[i], r.cloud->normals[i]);
      EXPECT_EQ((bare ? black : rgb)[i], r.cloud->rgb[i]);
      EXPECT_EQ((uint32_t)tri[i], r.cloud->triangles[i]);
    }
    plyDestroy(r.cloud);
  }
}

// ---- Faces ----

// Four vertices of a unit square (the second one not finite where asked), then faces.
std::string squareMesh(const char *format, const std::string &faceHeader, const std::string &faceData,
                       bool badSecondVertex = false, bool normals = false) {
  std::string h = "ply\nformat " + std::string(format) + " 1.0\nelement vertex 5\nproperty float x\nproperty float y\n"
                  "property float z\n";
  // These lines must come right after z and before the faces, since property lines belong to the
  // element last opened; each vertex line then ends in the normal 0 0 1.
  if (normals) h += "property float nx\nproperty float ny\nproperty float nz\n";
  h += faceHeader + "end_header\n";
  // The four corners come in order around the square, and a fifth point lies above its middle, so
  // that index 4 is valid and index 5 is the first one out of range.
  const float v[5][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0.5f, 0.5f, 1}};
  for (int i = 0; i < 5; i++) {
    char line[128];
    // A NaN for x makes the reader leave out vertex 1, which moves the vertices after it down by
    // one.
    snprintf(line, sizeof line, "%s %g %g%s\n", i == 1 && badSecondVertex ? "nan" : std::to_string(v[i][0]).c_str(),
             v[i][1], v[i][2], normals ? " 0 0 1" : "");
    h += line;
  }
  return h + faceData;
}

TEST(PlyRead, FacesBecomeTrianglesOverTheKeptVertices) {
  const std::string FACE = "element face 3\nproperty uchar flag\nproperty list uchar int vertex_indices\n";
  // The expected triangles are indices into the kept vertices. A polygon becomes a fan from its
  // first corner, so 0 1 2 3 gives 0 1 2 and 0 2 3, and n corners give n - 2 triangles. With
  // vertex 1 left out, vertices 2, 3 and 4 become 1, 2 and 3: the face 2 3 4 is expected as 1 2 3,
  // and the face 0 1 2 is dropped.
  struct Case {
    const char *name;
    std::string bytes;
    std::vector<uint32_t> triangles;
    // faces counts the faces read whole, including those left out; a face that is cut short is in
    // neither number and only sets cut.
    size_t faces, leftOut;
    int cut;
  } cases[] = {
      {"a triangle, a quad fanned, a pentagon fanned", squareMesh("ascii", FACE, "0 3 0 1 2\n1 4 0 1 2 3\n0 5 0 1 2 3 4\n"),
       {0, 1, 2, 0, 1, 2, 0, 2, 3, 0, 1, 2, 0, 2, 3, 0, 3, 4}, 3, 0, 0},
      {"vertex_index, other lists skipped",
       squareMesh("ascii", "element face 2\nproperty list uchar float uv\nproperty list int uint vertex_index\n",
                  "2 0.5 0.5 3 4 3 2\n0 3 2 1 0\n"),
       {4, 3, 2, 2, 1, 0}, 2, 0, 0},
      {"corners out of range, and too few corners, are left out",
       squareMesh("ascii", FACE, "0 3 0 1 5\n0 2 0 1\n0 3 -1 0 1\n"), {}, 3, 3, 0},
      {"a vertex left out shifts the indices after it and drops its faces",
       squareMesh("ascii", FACE, "0 3 0 2 3\n0 3 0 1 2\n0 3 2 3 4\n", true), {0, 1, 2, 1, 2, 3}, 3, 1, 0},
      {"faces cut short keep those before", squareMesh("ascii", FACE, "0 3 0 1 2\n0 3 1 2"), {0, 1, 2}, 1, 0, 1},
      {"a token that is no number ends the faces", squareMesh("ascii", FACE, "0 3 0 1 2\n0 3 1 x 3\n"), {0, 1, 2}, 1, 0,
       1},
      {"faces declared, no data", squareMesh("ascii", FACE, ""), {}, 0, 0, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Read r = readBytes(c.bytes);
    // Bad or missing face data must not cost the caller the points: even the cases that are cut
    // give a cloud.
    ASSERT_NE(nullptr, r.cloud) << r.message;
    EXPECT_EQ(c.faces, r.cloud->faces);
    EXPECT_EQ(c.leftOut, r.cloud->facesLeftOut);
    EXPECT_EQ(c.cut, r.cloud->facesCut);
    // The count is settled before the loop uses it as a bound on the array; where no triangle is
    // expected the loop does not touch the array.
    ASSERT_EQ(c.triangles.size() / 3, r.cloud->triangleCount);
    for (size_t k = 0; k < c.triangles.size(); k++) EXPECT_EQ(c.triangles[k], r.cloud->triangles[k]) << k;
    EXPECT_EQ(nullptr, r.cloud->normals);
    plyDestroy(r.cloud);
  }
}

// The same mesh in binary, big-endian, with short indices and normals: the file's normals
// are kept; a binary file cut inside its faces keeps the faces before.
TEST(PlyRead, BinaryFacesAndNormals) {
  std::string bytes = "ply\nformat binary_big_endian 1.0\nelement vertex 3\nproperty float x\nproperty float y\n"
                      "property float z\nproperty float nx\nproperty float ny\nproperty float nz\nelement face 2\n"
                      "property list uchar short vertex_indices\nend_header\n";
  // Appends a value with its bytes reversed, which turns the memory of a little-endian host into
  // the big-endian order the header announces.
  auto put = [&bytes](const void *p, size_t n) {
    for (size_t i = 0; i < n; i++) bytes.push_back(((const char *)p)[n - 1 - i]);
  };
  for (int v = 0; v < 3; v++) {
    // The normal (0, 0.6, 0.8) has length 1 and differs in each component, so a mixed-up order
    // would show.
    const float values[6] = {(float)v, (float)(v * v), 0.0f, 0.0f, 0.6f, 0.8f};
    for (float f : values) put(&f, 4);
  }
  for (int face = 0; face < 2; face++) {
    bytes.push_back(3);
    // The indices are typed as int16_t so that each takes the two bytes of the declared short.
    for (int16_t k : {(int16_t)0, (int16_t)1, (int16_t)2}) put(&k, 2);
  }
  for (bool cut : {false, true}) {
    SCOPED_TRACE(cut ? "cut inside the second face" : "whole");
    // A face is 1 + 3 x 2 = 7 bytes. Without the last 3, the second face keeps its count, its
    // first index and half of the next one, so it cannot be completed.
    Read r = readBytes(cut ? bytes.substr(0, bytes.size() - 3) : bytes);
    ASSERT_NE(nullptr, r.cloud) << r.message;
    ASSERT_NE(nullptr, r.cloud->normals);
    // Index 8 is the z of the third vertex's normal, the last value before the faces.
    EXPECT_EQ(0.8f, r.cloud->normals[8]);
    EXPECT_EQ(cut ? 1u : 2u, r.cloud->triangleCount);
    EXPECT_EQ(cut ? 1 : 0, r.cloud->facesCut);
    // The last corner of the first face, which has to be there in both rounds.
    EXPECT_EQ(2u, r.cloud->triangles[2]);
    plyDestroy(r.cloud);
  }
}

}  // namespace
