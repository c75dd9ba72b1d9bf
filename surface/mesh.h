// mesh: the triangle mesh record and the facts about its topology.
//
// Functions:
//   meshTopology   boundary, non-manifold and mis-oriented edges, holes, closedness
//   meshTrimBorder the triangles along the boundary away, ring by ring
//
// Triangles list three vertex indices counter-clockwise seen from outside (the normal of
// (b - a) x (c - a) points out). Vertex normals are unit vectors, colours bytes.
#ifndef SURFACE_MESH_H
#define SURFACE_MESH_H

#include <vector>

struct Mesh {
  std::vector<float> xyz;          // 3 per vertex
  std::vector<float> normal;       // 3 per vertex (may be empty)
  std::vector<unsigned char> rgb;  // 3 per vertex (may be empty)
  std::vector<int> tri;            // 3 per triangle
};

inline long meshVertices(const Mesh *m) { return (long)(m->xyz.size() / 3); }
inline long meshTriangles(const Mesh *m) { return (long)(m->tri.size() / 3); }

// What the edges of a mesh say. An edge is a boundary edge when one triangle uses it,
// non-manifold when three or more do, and mis-oriented when its two triangles run it the
// same way. Holes are the loops of boundary edges (connected groups of them).
struct MeshTopology {
  long boundaryEdges;
  long nonManifoldEdges;
  long misorientedEdges;
  long holes;
  int edgeManifold;  // no non-manifold edge
  int oriented;      // no mis-oriented edge
  int watertight;    // edge-manifold, no boundary edge, at least one triangle
};

// Gives 1, or 0 when memory for the edge list cannot be had (std::bad_alloc caught).
int meshTopology(const Mesh *m, MeshTopology *top);

// meshTrimBorder: removes, rings times, every triangle with a boundary edge, then the
// vertices no triangle uses (normals and colours kept with theirs). Gives the number of
// triangles removed, or -1 when memory fails (the mesh then unchanged).
long meshTrimBorder(Mesh *m, int rings);

#endif
