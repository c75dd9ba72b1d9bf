/*
 * Classifies a mesh's edges by how many triangles use each, and peels away the triangles along its
 * open border. Both mesh functions find an edge's uses by sorting direction-free keys, so that
 * equal keys lie side by side and the length of a run is the number of uses. meshTopology also
 * records which way each triangle runs an edge, and joins boundary vertices into groups to count
 * holes. meshTrimBorder works on a copy of the triangle list and replaces the mesh only at the
 * end.
 */
#include "surface/mesh.h"

#include <algorithm>
#include <cstdint>
#include <new>
#include <numeric>
#include <utility>

namespace {

struct Edge {
  uint64_t key;  // smaller vertex in the high half
  int forward;   // 1 when the triangle runs it from the smaller vertex
};

// Follows parents to the group's root, pointing visited vertices at their grandparents so that
// later searches are shorter.
int findRoot(std::vector<int> &parent, int v) {
  while (parent[v] != v) {
    parent[v] = parent[parent[v]];
    v = parent[v];
  }
  return v;
}

// The edge of a and b, whichever way it runs.
uint64_t edgeKey(uint32_t a, uint32_t b) { return a < b ? ((uint64_t)a << 32) | b : ((uint64_t)b << 32) | a; }

}  // namespace

int meshTopology(const Mesh *m, MeshTopology *top) {
  *top = MeshTopology{};
  try {
    const long triangles = meshTriangles(m);
    std::vector<Edge> edges;
    edges.reserve((size_t)triangles * 3);
    for (long t = 0; t < triangles; t++) {
      for (int k = 0; k < 3; k++) {
        const uint32_t a = (uint32_t)m->tri[3 * t + k], b = (uint32_t)m->tri[3 * t + (k + 1) % 3];
        edges.push_back(Edge{edgeKey(a, b), a < b});
      }
    }
    std::sort(edges.begin(), edges.end(), [](const Edge &x, const Edge &y) { return x.key < y.key; });
    std::vector<int> parent(m->xyz.size() / 3);
    std::iota(parent.begin(), parent.end(), 0);
    std::vector<int> onBoundary(parent.size(), 0);
    for (size_t i = 0; i < edges.size();) {
      size_t j = i;
      int forward = 0;
      while (j < edges.size() && edges[j].key == edges[i].key) forward += edges[j++].forward;
      const size_t uses = j - i;
      if (uses == 1) {
        top->boundaryEdges++;
        int a = (int)(edges[i].key >> 32), b = (int)(edges[i].key & 0xffffffffu);
        onBoundary[a] = onBoundary[b] = 1;
        parent[findRoot(parent, a)] = findRoot(parent, b);
      } else if (uses == 2) {
        // Neighbours wound alike run their shared edge in opposite directions: 0 1 2 runs 2 to 0
        // and 0 2 3 runs 0 to 2, so the sum is 0 + 1 = 1. A sum of 0 or 2 means that both run it
        // the same way.
        if (forward != 1) top->misorientedEdges++;
      } else {
        top->nonManifoldEdges++;
      }
      i = j;
    }
    // Only boundary edges join vertices, so each group of boundary vertices has one root, itself
    // on the boundary, and counting those roots counts the groups. Two loops that touch at a
    // vertex count as one hole.
    for (size_t v = 0; v < parent.size(); v++)
      if (onBoundary[v] && findRoot(parent, (int)v) == (int)v) top->holes++;
    top->edgeManifold = top->nonManifoldEdges == 0;
    top->oriented = top->misorientedEdges == 0;
    top->watertight = top->edgeManifold && top->boundaryEdges == 0 && triangles > 0;
    return 1;
  } catch (const std::bad_alloc &) {
    return 0;
  }
}

long meshTrimBorder(Mesh *m, int rings) {
  try {
    std::vector<int> tri = m->tri;
    std::vector<uint64_t> keys, once;
    // Edges are counted afresh for each ring, since removing triangles turns inner edges into
    // boundary ones.
    for (int ring = 0; ring < rings; ring++) {
      const size_t n = tri.size() / 3;
      keys.clear();
      for (size_t t = 0; t < n; t++)
        for (int k = 0; k < 3; k++) keys.push_back(edgeKey((uint32_t)tri[3 * t + k], (uint32_t)tri[3 * t + (k + 1) % 3]));
      std::sort(keys.begin(), keys.end());
      once.clear();
      for (size_t i = 0; i < keys.size();) {
        size_t j = i;
        while (j < keys.size() && keys[j] == keys[i]) j++;
        if (j - i == 1) once.push_back(keys[i]);
        i = j;
      }
      if (once.empty()) break;
      size_t kept = 0;
      for (size_t t = 0; t < n; t++) {
        int border = 0;
        for (int k = 0; k < 3 && !border; k++)
          border = std::binary_search(once.begin(), once.end(),
                                      edgeKey((uint32_t)tri[3 * t + k], (uint32_t)tri[3 * t + (k + 1) % 3]));
        if (border) continue;
        // kept never passes t, so triangles still to be read are not overwritten.
        for (int k = 0; k < 3; k++) tri[3 * kept + k] = tri[3 * t + k];
        kept++;
      }
      tri.resize(3 * kept);
    }
    // The vertices still used, renumbered in their order.
    const size_t nv = m->xyz.size() / 3;
    std::vector<int> index(nv, -1);
    for (int v : tri) index[v] = 0;
    int used = 0;
    for (size_t v = 0; v < nv; v++)
      if (index[v] == 0) index[v] = used++;
    Mesh out;
    out.xyz.reserve(3 * (size_t)used);
    if (!m->normal.empty()) out.normal.reserve(3 * (size_t)used);
    if (!m->rgb.empty()) out.rgb.reserve(3 * (size_t)used);
    for (size_t v = 0; v < nv; v++) {
      if (index[v] < 0) continue;
      out.xyz.insert(out.xyz.end(), &m->xyz[3 * v], &m->xyz[3 * v] + 3);
      if (!m->normal.empty()) out.normal.insert(out.normal.end(), &m->normal[3 * v], &m->normal[3 * v] + 3);
      if (!m->rgb.empty()) out.rgb.insert(out.rgb.end(), &m->rgb[3 * v], &m->rgb[3 * v] + 3);
    }
    out.tri.resize(tri.size());
    for (size_t i = 0; i < tri.size(); i++) out.tri[i] = index[tri[i]];
    // Counted before the move, while m still has its old triangles.
    const long removed = meshTriangles(m) - (long)(tri.size() / 3);
    *m = std::move(out);
    return removed;
  } catch (const std::bad_alloc &) {
    return -1;
  }
}
