/*
 * Sorts point indices into a uniform grid of cells and answers nearest-point queries from the
 * cells around a place. Building measures the bounding box, picks a cell edge, then groups the
 * indices by cell with a counting sort. A query scans the cells that its search cube touches and
 * compares squared distances. Points and search limits go through the same clamped cell function,
 * so they agree at the borders. The grid keeps no coordinates: queries need the array it was built
 * from.
 */
#include "viewer/pick.h"

#include <cmath>
#include <cstdlib>

namespace {

// Cell of a coordinate along one axis, clamped into the grid.
inline int cellOf(const PickGrid *g, int axis, double v) {
  double at = std::floor((v - g->lo[axis]) / g->cell);
  // Written negated so that NaN also lands in cell 0; the upper bound is tested before the cast,
  // since a double beyond int's range cannot be converted.
  if (!(at >= 0.0)) return 0;
  if (at >= g->dims[axis]) return g->dims[axis] - 1;
  return (int)at;
}

// x runs fastest: in a grid 4 wide and 3 high, cell (1, 2, 1) is (1 * 3 + 2) * 4 + 1 = 21.
inline size_t cellIndex(const PickGrid *g, int x, int y, int z) {
  return ((size_t)z * g->dims[1] + (size_t)y) * g->dims[0] + (size_t)x;
}

}  // namespace

PickGrid *pickGridCreate(const float *xyz, size_t n) {
  if (n == 0 || n > UINT32_MAX) return nullptr;
  double lo[3] = {xyz[0], xyz[1], xyz[2]}, hi[3] = {xyz[0], xyz[1], xyz[2]};
  for (size_t i = 0; i < n; i++)
    for (int k = 0; k < 3; k++) {
      double v = xyz[3 * i + k];
      if (v < lo[k]) lo[k] = v;
      if (v > hi[k]) hi[k] = v;
    }
  double extent[3], largest = 0.0;
  for (int k = 0; k < 3; k++) {
    extent[k] = hi[k] - lo[k];
    if (extent[k] > largest) largest = extent[k];
  }
  if (!(largest > 0.0)) largest = 1.0;
  // The cell that gives about PICK_POINTS_PER_CELL points a cell: on the box's volume,
  // or, for a flat or thin set, on its area or length (extents below a thousandth of the
  // largest do not count).
  const double wanted = (double)n / PICK_POINTS_PER_CELL;
  double measure = 1.0;
  int used = 0;
  for (int k = 0; k < 3; k++)
    if (extent[k] > largest * 1e-3) {
      measure *= extent[k];
      used++;
    }
  // A 10 x 10 x 10 box of 4000 points wants 1000 cells and gets an edge of 1.
  double cell = std::pow(measure / wanted, 1.0 / used);
  if (!(cell > 0.0)) cell = largest;
  // Zeroed, so that pickGridDestroy can release a half-built grid.
  PickGrid *g = (PickGrid *)calloc(1, sizeof(PickGrid));
  if (!g) return nullptr;
  for (;;) {
    double cells = 1.0;
    for (int k = 0; k < 3; k++) {
      double d = std::ceil(extent[k] / cell);
      g->dims[k] = d < 1.0 ? 1 : (int)(d > 1e6 ? 1e6 : d);
      cells *= g->dims[k];
    }
    if (cells <= PICK_MAX_CELLS_PER_POINT * (double)n + 1.0) break;
    // Rounding each axis up can overshoot the cell limit, so the edge grows until the count fits.
    cell *= 1.5;
  }
  for (int k = 0; k < 3; k++) g->lo[k] = lo[k];
  g->cell = cell;
  g->count = n;
  const size_t cells = (size_t)g->dims[0] * g->dims[1] * g->dims[2];
  uint32_t *cellOfPoint = (uint32_t *)malloc(n * sizeof(uint32_t));
  g->start = (uint32_t *)calloc(cells + 1, sizeof(uint32_t));
  g->order = (uint32_t *)malloc(n * sizeof(uint32_t));
  if (!cellOfPoint || !g->start || !g->order) {
    free(cellOfPoint);
    pickGridDestroy(g);
    return nullptr;
  }
  // Counting sort of the points by cell.
  for (size_t i = 0; i < n; i++) {
    const float *p = xyz + 3 * i;
    size_t c = cellIndex(g, cellOf(g, 0, p[0]), cellOf(g, 1, p[1]), cellOf(g, 2, p[2]));
    cellOfPoint[i] = (uint32_t)c;
    // Counted one slot ahead: cells of 2, 0 and 3 points sum to starts 0, 2, 2, 5, each start also
    // ending the cell before.
    g->start[c + 1]++;
  }
  for (size_t c = 0; c < cells; c++) g->start[c + 1] += g->start[c];
  uint32_t *fill = (uint32_t *)malloc(cells * sizeof(uint32_t));
  if (!fill) {
    free(cellOfPoint);
    pickGridDestroy(g);
    return nullptr;
  }
  for (size_t c = 0; c < cells; c++) fill[c] = g->start[c];
  // Advances the copy, as start must keep the cell bounds.
  for (size_t i = 0; i < n; i++) g->order[fill[cellOfPoint[i]]++] = (uint32_t)i;
  free(fill);
  free(cellOfPoint);
  return g;
}

void pickGridDestroy(PickGrid *grid) {
  if (!grid) return;
  free(grid->start);
  free(grid->order);
  free(grid);
}

long long pickNearest(const PickGrid *g, const float *xyz, const double p[3], double maxDistance) {
  if (!g || !(maxDistance >= 0.0)) return -1;
  int from[3], to[3];
  for (int k = 0; k < 3; k++) {
    from[k] = cellOf(g, k, p[k] - maxDistance);
    to[k] = cellOf(g, k, p[k] + maxDistance);
  }
  long long best = -1;
  double bestSquared = maxDistance * maxDistance;
  for (int z = from[2]; z <= to[2]; z++)
    for (int y = from[1]; y <= to[1]; y++)
      for (int x = from[0]; x <= to[0]; x++) {
        size_t c = cellIndex(g, x, y, z);
        for (uint32_t e = g->start[c]; e < g->start[c + 1]; e++) {
          const float *q = xyz + 3 * (size_t)g->order[e];
          double dx = q[0] - p[0], dy = q[1] - p[1], dz = q[2] - p[2];
          double d = dx * dx + dy * dy + dz * dz;
          // A point exactly at maxDistance counts, and equal distances go to the lowest index,
          // whatever the cell order.
          if (d <= bestSquared && (best < 0 || d < bestSquared || g->order[e] < best)) {
            bestSquared = d;
            best = g->order[e];
          }
        }
      }
  return best;
}
