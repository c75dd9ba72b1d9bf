// The mesh record's topology, and the record through its files (formats/ owns their bytes).
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "formats/stl.h"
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

Mesh colouredTetrahedron() {
  Mesh m = tetrahedron();
  m.xyz[0] = -1.25f;
  m.xyz[4] = 1e-7f;
  m.normal = {-0.5f, -0.5f, -0.5f, 1, 0, 0, 0, 1, 0, 0, 0, 1};
  m.rgb = {255, 0, 7, 1, 2, 3, 128, 64, 32, 9, 99, 199};
  return m;
}

// The record through formats' writers and reader (formats/tests pin the bytes): a PLY
// comes back exactly, and the STL holds the triangles in order under lumistrip's title.
TEST(MeshFile, PlyReadsBackExactlyAndStlHoldsTheTriangles) {
  TempDir dir;
  const Mesh m = colouredTetrahedron();
  FILE *f = std::fopen((dir / "m.ply").c_str(), "wb");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(meshfileWritePly(f, &m), 1);
  ASSERT_EQ(std::fclose(f), 0);
  Mesh back;
  char why[1024] = "";
  ASSERT_EQ(meshfileRead((dir / "m.ply").c_str(), &back, why, sizeof why), 1) << why;
  EXPECT_EQ(back.xyz, m.xyz);
  EXPECT_EQ(back.normal, m.normal);
  EXPECT_EQ(back.rgb, m.rgb);
  EXPECT_EQ(back.tri, m.tri);

  f = std::fopen((dir / "m.stl").c_str(), "wb");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(meshfileWriteStl(f, &m), 1);
  ASSERT_EQ(std::fclose(f), 0);
  StlMesh *stl = stlRead((dir / "m.stl").c_str(), why, sizeof why);
  ASSERT_NE(stl, nullptr) << why;
  ASSERT_EQ(stl->triangles, 4u);
  for (int i = 0; i < 12; i++)
    for (int k = 0; k < 3; k++) EXPECT_EQ(stl->xyz[3 * i + k], m.xyz[3 * m.tri[i] + k]) << i << " " << k;
  stlDestroy(stl);
  char title[15] = "";
  f = std::fopen((dir / "m.stl").c_str(), "rb");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(std::fread(title, 1, 14, f), 14u);
  std::fclose(f);
  EXPECT_STREQ(title, "lumistrip mesh");
}

}  // namespace
