#include "surface/mesh.h"

#include <algorithm>
#include <cstdint>
#include <new>
#include <numeric>

namespace {

struct Edge {
  uint64_t key;  // smaller vertex in the high half
  int forward;   // 1 when the triangle runs it from the smaller vertex
};

int findRoot(std::vector<int> &parent, int v) {
  while (parent[v] != v) {
    parent[v] = parent[parent[v]];
    v = parent[v];
  }
  return v;
}

}  // namespace

int meshTopology(const Mesh *m, MeshTopology *top) {
  *top = MeshTopology{};
  try {
    const long triangles = meshTriangles(m);
    std::vector<Edge> edges;
    edges.reserve((size_t)triangles * 3);
    for (long t = 0; t < triangles; t++) {
      for (int k = 0; k < 3; k++) {
        uint32_t a = (uint32_t)m->tri[3 * t + k], b = (uint32_t)m->tri[3 * t + (k + 1) % 3];
        int forward = a < b;
        uint32_t lo = forward ? a : b, hi = forward ? b : a;
        edges.push_back(Edge{((uint64_t)lo << 32) | hi, forward});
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
        if (forward != 1) top->misorientedEdges++;
      } else {
        top->nonManifoldEdges++;
      }
      i = j;
    }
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
