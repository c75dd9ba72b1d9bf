// near: a uniform grid of cells over a set of points, for the neighbours within a radius.
//
// Functions:
//   nearBuild   points -> grid (cell size = the largest radius that will be asked)
//   nearVisit   every point within r of q, nearest first not guaranteed
//
// The grid keeps indices only; the points stay the caller's (3 floats each) and must not
// move while the grid is used.
#ifndef SURFACE_NEAR_H
#define SURFACE_NEAR_H

#include <cmath>
#include <cstddef>
#include <vector>

struct NearGrid {
  const float *xyz;
  double origin[3];
  double cell;
  int dim[3];
  std::vector<int> start;  // dim[0] dim[1] dim[2] + 1 offsets into index
  std::vector<int> index;
};

// Gives 1, or 0 for no points or when memory fails (std::bad_alloc caught).
int nearBuild(const float *xyz, size_t count, double cell, NearGrid *g);

inline int nearCell(const NearGrid *g, int k, double v) {
  int c = (int)std::floor((v - g->origin[k]) / g->cell);
  return c < 0 ? 0 : c >= g->dim[k] ? g->dim[k] - 1 : c;
}

// Calls visit(i, squared distance) for every point i within r (<= cell) of q.
template <class Visit>
void nearVisit(const NearGrid *g, const double q[3], double r, Visit visit) {
  int lo[3], hi[3];
  for (int k = 0; k < 3; k++) {
    lo[k] = nearCell(g, k, q[k] - r);
    hi[k] = nearCell(g, k, q[k] + r);
  }
  const double r2 = r * r;
  for (int z = lo[2]; z <= hi[2]; z++)
    for (int y = lo[1]; y <= hi[1]; y++) {
      const int row = (z * g->dim[1] + y) * g->dim[0];
      for (int c = g->start[row + lo[0]], end = g->start[row + hi[0] + 1]; c < end; c++) {
        const int i = g->index[c];
        const float *p = g->xyz + 3 * (size_t)i;
        const double dx = p[0] - q[0], dy = p[1] - q[1], dz = p[2] - q[2];
        const double d2 = dx * dx + dy * dy + dz * dz;
        if (d2 <= r2) visit(i, d2);
      }
    }
}

#endif
