// The mesh record's topology and its files: PLY and STL written byte for byte as their
// headers say, and the PLY read back by the toolkit's reader (formats/ply.h) exactly.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "reconstruct/tests/testkit.h"
#include "surface/mesh.h"
#include "surface/meshfile.h"

namespace {

// A tetrahedron with outward faces.
Mesh tetrahedron() {
  Mesh m;
  m.xyz = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1};
  m.tri = {0, 2, 1, 0, 1, 3, 0, 3, 2, 1, 2, 3};
  return m;
}

struct TopologyCase {
  const char *name;
  void (*edit)(Mesh *);
  long boundary, nonManifold, misoriented, holes;
  int watertight;
};

TEST(MeshTopology, TellsClosedOpenFlippedAndNonManifoldApart) {
  const TopologyCase cases[] = {
      {"closed tetrahedron", [](Mesh *) {}, 0, 0, 0, 0, 1},
      {"one face missing", [](Mesh *m) { m->tri.resize(9); }, 3, 0, 0, 1, 0},
      {"one face flipped", [](Mesh *m) { std::swap(m->tri[10], m->tri[11]); }, 0, 0, 3, 0, 1},
      {"a fin on an edge",
       [](Mesh *m) {
         m->xyz.insert(m->xyz.end(), {1, 1, 1});
         m->tri.insert(m->tri.end(), {0, 1, 4});
       },
       2, 1, 0, 1, 0},
      {"no triangles", [](Mesh *m) { m->tri.clear(); }, 0, 0, 0, 0, 0},
  };
  for (const TopologyCase &c : cases) {
    SCOPED_TRACE(c.name);
    Mesh m = tetrahedron();
    c.edit(&m);
    MeshTopology t;
    ASSERT_EQ(meshTopology(&m, &t), 1);
    EXPECT_EQ(t.boundaryEdges, c.boundary);
    EXPECT_EQ(t.nonManifoldEdges, c.nonManifold);
    EXPECT_EQ(t.misorientedEdges, c.misoriented);
    EXPECT_EQ(t.holes, c.holes);
    EXPECT_EQ(t.watertight, c.watertight);
  }
}

std::vector<unsigned char> slurp(const std::string &path) {
  std::vector<unsigned char> data;
  FILE *f = std::fopen(path.c_str(), "rb");
  if (!f) return data;
  int c;
  while ((c = std::fgetc(f)) != EOF) data.push_back((unsigned char)c);
  std::fclose(f);
  return data;
}

Mesh colouredTetrahedron() {
  Mesh m = tetrahedron();
  m.xyz[0] = -1.25f;
  m.xyz[4] = 1e-7f;
  m.normal = {-0.5f, -0.5f, -0.5f, 1, 0, 0, 0, 1, 0, 0, 0, 1};
  m.rgb = {255, 0, 7, 1, 2, 3, 128, 64, 32, 9, 99, 199};
  return m;
}

TEST(MeshFile, PlyIsItsHeaderThenTheRecordsAndReadsBackExactly) {
  TempDir dir;
  const Mesh m = colouredTetrahedron();
  FILE *f = std::fopen((dir / "m.ply").c_str(), "wb");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(meshfileWritePly(f, &m), 1);
  ASSERT_EQ(std::fclose(f), 0);
  const std::string header =
      "ply\nformat binary_little_endian 1.0\nelement vertex 4\nproperty float x\nproperty float y\n"
      "property float z\nproperty float nx\nproperty float ny\nproperty float nz\nproperty uchar red\n"
      "property uchar green\nproperty uchar blue\nelement face 4\nproperty list uchar int vertex_indices\n"
      "end_header\n";
  std::vector<unsigned char> bytes = slurp(dir / "m.ply");
  ASSERT_EQ(bytes.size(), header.size() + 4 * 27 + 4 * 13);
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + header.size()), header);
  // The first vertex's x, little-endian, and the last face's count and first index.
  float x;
  std::memcpy(&x, &bytes[header.size()], 4);
  EXPECT_EQ(x, -1.25f);
  EXPECT_EQ(bytes[header.size() + 4 * 27 + 3 * 13], 3);
  EXPECT_EQ(bytes[header.size() + 4 * 27 + 3 * 13 + 1], 1);

  Mesh back;
  char why[1024] = "";
  ASSERT_EQ(meshfileRead((dir / "m.ply").c_str(), &back, why, sizeof why), 1) << why;
  EXPECT_EQ(back.xyz, m.xyz);
  EXPECT_EQ(back.normal, m.normal);
  EXPECT_EQ(back.rgb, m.rgb);
  EXPECT_EQ(back.tri, m.tri);
}

TEST(MeshFile, StlHoldsEveryTriangleWithItsUnitNormal) {
  TempDir dir;
  const Mesh m = tetrahedron();
  FILE *f = std::fopen((dir / "m.stl").c_str(), "wb");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(meshfileWriteStl(f, &m), 1);
  ASSERT_EQ(std::fclose(f), 0);
  std::vector<unsigned char> bytes = slurp(dir / "m.stl");
  ASSERT_EQ(bytes.size(), 84u + 4 * 50);
  EXPECT_EQ(bytes[80], 4);
  // The first face (0, 2, 1) lies in z = 0 and faces -z.
  float n[3];
  std::memcpy(n, &bytes[84], 12);
  EXPECT_EQ(n[0], 0.0f);
  EXPECT_EQ(n[1], 0.0f);
  EXPECT_EQ(n[2], -1.0f);
}

}  // namespace
