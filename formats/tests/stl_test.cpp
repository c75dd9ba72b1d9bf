// STL files made here, binary and ASCII, read back corner for corner; malformed files
// give one line that names the file and the fault.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "formats/stl.h"

namespace {

// Builds STL files in memory from a list of facets, in both forms, and compares what the reader
// gives back with that list. The builders binary and ascii take the same facets, so one
// expectation serves both forms; the malformed inputs are made by cutting or editing their output.
// The last test goes the other way, from indexed triangles through the writer to a temporary file
// and back through the reader. Meshes the reader returns belong to the test, which destroys them.
struct Facet {
  float normal[3];
  float corners[9];
};

// The fractions 1.5, -2.25 and 8.125 are exact in binary floating point, so the corners can be
// compared for equality after a trip through text. The second facet's values all differ, which
// shows a swapped coordinate, and its normal has the opposite sign to the first's.
const std::vector<Facet> TWO = {
    {{0, 0, 1}, {0, 0, 0, 1, 0, 0, 0, 1, 0}},
    {{0, 0, -1}, {1.5f, -2.25f, 3, 4, 5, 6, -7, 8.125f, 9}},
};

// A count of UINT32_MAX stands for the true number of facets; another value is written as given,
// to make a file whose count disagrees with its data. The header is copied without a length check,
// so it must fit in STL_HEADER_BYTES.
std::string binary(const std::vector<Facet> &facets, const char *header = "binary header", uint32_t count = UINT32_MAX) {
  std::string s(STL_HEADER_BYTES, ' ');
  memcpy(&s[0], header, strlen(header));
  if (count == UINT32_MAX) count = (uint32_t)facets.size();
  s.append((const char *)&count, 4);
  for (const Facet &f : facets) {
    s.append((const char *)f.normal, 12);
    s.append((const char *)f.corners, 36);
    // Two bytes close each facet's record: 12 for the normal, 36 for the corners and these make
    // 50. Two facets after the header and count give the 184 bytes that the malformed cases quote.
    s.append(2, '\0');
  }
  return s;
}

std::string ascii(const std::vector<Facet> &facets) {
  std::string s = "solid peca\n";
  char line[256];
  for (const Facet &f : facets) {
    snprintf(line, sizeof line, "  facet normal %g %g %g\n    outer loop\n", f.normal[0], f.normal[1], f.normal[2]);
    s += line;
    for (int v = 0; v < 3; v++) {
      snprintf(line, sizeof line, "      vertex %.9g %.9g %.9g\n", f.corners[3 * v], f.corners[3 * v + 1],
               f.corners[3 * v + 2]);
      s += line;
    }
    s += "    endloop\n  endfacet\n";
  }
  return s + "endsolid peca\n";
}

void expectFacets(const std::vector<Facet> &want, const StlMesh *m) {
  // The fatal check leaves this helper before the loop, so a mesh with too few triangles is not
  // indexed past its end.
  ASSERT_EQ(want.size(), m->triangles);
  for (size_t i = 0; i < want.size(); i++)
    for (int k = 0; k < 9; k++) EXPECT_EQ(want[i].corners[k], m->xyz[9 * i + k]) << "facet " << i << " value " << k;
}

TEST(StlRead, BinaryAndAsciiGiveTheSameFacets) {
  std::vector<Facet> withNan = TWO;
  // The bad facet goes between the good ones, so the reader has to close the gap: the second good
  // facet must end up at index 1.
  withNan.insert(withNan.begin() + 1, Facet{{0, 0, 1}, {0, 0, 0, NAN, 0, 0, 0, 1, 0}});
  std::string upper = ascii(TWO);
  // Matches inside longer words count too: "facet" turns "endfacet" into "endFACET", so the reader
  // also meets mixed case. The words solid and endsolid stay in lower case.
  for (const char *word : {"facet", "normal", "outer", "loop", "vertex", "endloop", "endfacet"})
    for (size_t at = upper.find(word); at != std::string::npos; at = upper.find(word, at + 1))
      for (size_t k = 0; k < strlen(word); k++) upper[at + k] = (char)toupper(upper[at + k]);
  struct Case {
    const char *name;
    std::string bytes;
    std::vector<Facet> want;
    size_t skipped;
    int ascii;
  } cases[] = {
      {"binary", binary(TWO), TWO, 0, 0},
      {"binary whose header starts with solid", binary(TWO, "solid made by a CAD program"), TWO, 0, 0},
      {"ascii", ascii(TWO), TWO, 0, 1},
      {"ascii, keywords upper case", upper, TWO, 0, 1},
      {"binary with a facet that is not finite", binary(withNan), TWO, 1, 0},
      {"ascii with a facet that is not finite", ascii(withNan), TWO, 1, 1},
      {"binary without facets", binary({}), {}, 0, 0},
      {"ascii without facets", "solid vazio\nendsolid vazio\n", {}, 0, 1},
      {"two ascii solids", ascii({TWO[0]}) + ascii({TWO[1]}), TWO, 0, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    char message[STL_MESSAGE_SIZE] = "";
    StlMesh *m = stlReadMemory(c.bytes.data(), c.bytes.size(), "t.stl", message, sizeof message);
    ASSERT_NE(nullptr, m) << message;
    expectFacets(c.want, m);
    EXPECT_EQ(c.skipped, m->skipped);
    EXPECT_EQ(c.ascii, m->ascii);
    if (!c.want.empty()) {
      // Index 5 is the z of the second kept normal (3 * 1 + 2), expected to be -1. The skipped
      // facet's normal has z = 1, so a reader that dropped its corners but kept its normal would
      // fail here.
      EXPECT_EQ(c.want[1].normal[2], m->normals[5]);
    }
    stlDestroy(m);
  }
}

TEST(StlRead, MalformedFilesSayWhatIsWrong) {
  std::string cut = binary(TWO);
  cut.resize(cut.size() - 1);
  std::string text = ascii(TWO);
  // Edits the first occurrence in a fresh copy of text. The searched string must be present, since
  // replace throws when find gives npos.
  auto replaced = [&](const char *from, const char *to) {
    std::string s = text;
    s.replace(s.find(from), strlen(from), to);
    return s;
  };
  struct Case {
    const char *name;
    std::string bytes;
    const char *message;
  } cases[] = {
      {"a binary file cut short", cut, "t.stl: not an STL file: 183 bytes do not match a binary facet count, and no \"solid\""},
      {"a count larger than the data", binary(TWO, "x", 3), "t.stl: not an STL file: 184 bytes do not match"},
      {"no endloop", replaced("    endloop\n", ""), "t.stl: line 7: \"endfacet\" where \"endloop\" was expected"},
      {"a comma decimal", replaced("vertex 1 0 0", "vertex 1,5 0 0"), "t.stl: line 5: \"1,5\" is not a number"},
      {"ends inside a facet", text.substr(0, text.find("vertex 0 1 0")), "t.stl: line 6: the file ends where \"vertex\""},
      {"no endsolid", text.substr(0, text.find("endsolid")), "t.stl: line 16: the file ends before \"endsolid\""},
      {"a stray word", replaced("  facet normal 0 0 -1", "  facets normal 0 0 -1"),
       "t.stl: line 9: \"facets\" where \"facet\" or \"endsolid\" was expected"},
      {"empty", "", "t.stl: not an STL file: 0 bytes"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    char message[STL_MESSAGE_SIZE] = "";
    StlMesh *m = stlReadMemory(c.bytes.data(), c.bytes.size(), "t.stl", message, sizeof message);
    EXPECT_EQ(nullptr, m);
    // Compares just the expected beginning, so a case may leave out the tail of a message.
    EXPECT_EQ(0, strncmp(message, c.message, strlen(c.message))) << message;
    stlDestroy(m);
  }
}

// A tetrahedron written and read back: the title in the header, every corner exactly,
// each facet's unit normal from its corners (zero for a degenerate one), and a failed
// write gives 0.
TEST(StlWrite, ReadsBackWithUnitNormalsFromTheCorners) {
  const float xyz[15] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 2, 0, 0};
  // The first four facets close the tetrahedron with outward normals. The fifth uses points 0, 1
  // and 4, all on the x axis, so its area is zero. Facet 1, 2, 3 has edges (-1,1,0) and (-1,0,1),
  // whose cross product (1,1,1) gives s in each component.
  const int tri[15] = {0, 2, 1, 0, 1, 3, 0, 3, 2, 1, 2, 3, 0, 1, 4};
  const float s = 1 / std::sqrt(3.0f);
  const float normal[5][3] = {{0, 0, -1}, {0, -1, 0}, {-1, 0, 0}, {s, s, s}, {0, 0, 0}};
  FILE *f = tmpfile();
  ASSERT_NE(nullptr, f);
  ASSERT_EQ(1, stlWrite(f, "a title", xyz, tri, 5));
  // The position after writing is the file's length, so it must be taken before rewind.
  std::string bytes((size_t)ftell(f), '\0');
  rewind(f);
  ASSERT_EQ(bytes.size(), fread(&bytes[0], 1, bytes.size(), f));
  fclose(f);
  ASSERT_EQ(STL_HEADER_BYTES + 4 + 5 * STL_FACET_BYTES, bytes.size());
  EXPECT_EQ(std::string("a title\0", 8), bytes.substr(0, 8));
  EXPECT_EQ(std::string(STL_HEADER_BYTES - 7, '\0'), bytes.substr(7, STL_HEADER_BYTES - 7));
  char message[STL_MESSAGE_SIZE] = "";
  StlMesh *m = stlReadMemory(bytes.data(), bytes.size(), "t.stl", message, sizeof message);
  ASSERT_NE(nullptr, m) << message;
  ASSERT_EQ(5u, m->triangles);
  EXPECT_EQ(0, m->ascii);
  for (int i = 0; i < 5; i++) {
    SCOPED_TRACE(i);
    for (int k = 0; k < 3; k++) EXPECT_NEAR(normal[i][k], m->normals[3 * i + k], 1e-7);
    for (int j = 0; j < 3; j++)
      for (int k = 0; k < 3; k++) EXPECT_EQ(xyz[3 * tri[3 * i + j] + k], m->xyz[9 * i + 3 * j + k]);
  }
  stlDestroy(m);

  FILE *full = fopen("/dev/full", "w");
  ASSERT_NE(nullptr, full);
  // Without a buffer the device's refusal reaches stlWrite itself; with one, a single small facet
  // could wait there until fclose.
  setvbuf(full, nullptr, _IONBF, 0);
  EXPECT_EQ(0, stlWrite(full, "", xyz, tri, 1));
  fclose(full);
}

}  // namespace
