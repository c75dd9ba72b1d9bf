// The mesh record's topology, and the record through its files (formats/ owns their bytes).
#include <cmath>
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

// An n x n grid of unit squares in the plane z = 0, two triangles each, vertex v
// coloured v (its normal carries v too, to follow it through the renumbering).
Mesh grid(int n) {
  Mesh m;
  for (int y = 0; y <= n; y++)
    for (int x = 0; x <= n; x++) {
      const int v = y * (n + 1) + x;
      m.xyz.insert(m.xyz.end(), {(float)x, (float)y, 0});
      m.normal.insert(m.normal.end(), {0, (float)v, 1});
      m.rgb.insert(m.rgb.end(), {(unsigned char)v, 0, 0});
    }
  for (int y = 0; y < n; y++)
    for (int x = 0; x < n; x++) {
      const int a = y * (n + 1) + x, b = a + 1, c = a + n + 1, d = c + 1;
      m.tri.insert(m.tri.end(), {a, b, d, a, d, c});
    }
  return m;
}

// Each ring takes the triangles with a boundary edge; what is left keeps its vertices'
// places, normals and colours, and a closed mesh has no border to lose.
TEST(MeshTrimBorder, TakesRingByRingAndKeepsTheRestIntact) {
  const struct {
    const char *name;
    Mesh mesh;
    int rings;
    long removed, trianglesLeft, verticesLeft;
  } cases[] = {
      {"closed tetrahedron", tetrahedron(), 3, 0, 4, 4},
      // A 4 x 4 grid's border squares: one triangle each on the sides, both in the two
      // corners whose outer edges fall in different triangles; the four corner vertices go.
      {"grid, one ring", grid(4), 1, 14, 18, 25 - 4},
      // A 2 x 2 grid keeps two triangles after one ring, each then all border.
      {"grid, rings to spare", grid(2), 9, 8, 0, 0},
      {"no ring", grid(3), 0, 0, 18, 16},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Mesh m = c.mesh;
    ASSERT_EQ(meshTrimBorder(&m, c.rings), c.removed);
    EXPECT_EQ(meshTriangles(&m), c.trianglesLeft);
    EXPECT_EQ(meshVertices(&m), c.verticesLeft);
    ASSERT_EQ(m.normal.size(), c.mesh.normal.empty() ? 0 : m.xyz.size());
    ASSERT_EQ(m.rgb.size(), c.mesh.rgb.empty() ? 0 : m.xyz.size());
    MeshTopology t;
    ASSERT_EQ(meshTopology(&m, &t), 1);
    EXPECT_EQ(t.misorientedEdges, 0);
    for (long v = 0; v < meshVertices(&m); v++) {
      if (c.mesh.normal.empty()) continue;
      // The vertex it was: its place on the grid and its colour agree.
      const int was = (int)m.normal[3 * v + 1];
      const int side = (int)std::lround(std::sqrt((double)meshVertices(&c.mesh))) - 1;
      EXPECT_EQ(m.xyz[3 * v], (float)(was % (side + 1)));
      EXPECT_EQ(m.xyz[3 * v + 1], (float)(was / (side + 1)));
      EXPECT_EQ(m.rgb[3 * v], (unsigned char)was);
    }
    for (int i : m.tri) {
      EXPECT_GE(i, 0);
      EXPECT_LT(i, meshVertices(&m));
    }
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
