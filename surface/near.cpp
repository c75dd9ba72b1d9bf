/*
 * Sorts points into a regular grid of cells, as lists of point numbers packed in one array. The
 * grid keeps the xyz pointer and not a copy, so the caller's array must stay in place while the
 * grid is used.
 */
#include "surface/near.h"

#include <new>

// Cells beyond this many per side are merged: a stray point far away must not make the
// grid huge.
static const int NEAR_MAX_CELLS_PER_SIDE = 1024;

int nearBuild(const float *xyz, size_t count, double cell, NearGrid *g) {
  if (count == 0 || !(cell > 0)) return 0;
  try {
    double lo[3] = {xyz[0], xyz[1], xyz[2]}, hi[3] = {xyz[0], xyz[1], xyz[2]};
    for (size_t i = 0; i < count; i++)
      for (int k = 0; k < 3; k++) {
        lo[k] = std::fmin(lo[k], xyz[3 * i + k]);
        hi[k] = std::fmax(hi[k], xyz[3 * i + k]);
      }
    g->xyz = xyz;
    g->cell = cell;
    for (int k = 0; k < 3; k++) {
      g->origin[k] = lo[k];
      double n = std::floor((hi[k] - lo[k]) / cell) + 1;
      if (n > NEAR_MAX_CELLS_PER_SIDE) {
        n = NEAR_MAX_CELLS_PER_SIDE;
        // An extent of 2046 with a cell of 1 gives 2046 / 1023 = 2. The three axes share one cell
        // size, so dim waits until all have been seen.
        g->cell = std::fmax(g->cell, (hi[k] - lo[k]) / (n - 1));
      }
    }
    for (int k = 0; k < 3; k++) g->dim[k] = (int)std::floor((hi[k] - lo[k]) / g->cell) + 1;
    const size_t cells = (size_t)g->dim[0] * g->dim[1] * g->dim[2];
    g->start.assign(cells + 1, 0);
    std::vector<int> cellOf(count);
    for (size_t i = 0; i < count; i++) {
      const float *p = xyz + 3 * i;
      int c = (nearCell(g, 2, p[2]) * g->dim[1] + nearCell(g, 1, p[1])) * g->dim[0] + nearCell(g, 0, p[0]);
      cellOf[i] = c;
      g->start[c + 1]++;
    }
    // Counts were stored one place ahead, so the running sum turns them into starts: cells of 2, 0
    // and 3 points give 0, 2, 2, 5.
    for (size_t c = 0; c < cells; c++) g->start[c + 1] += g->start[c];
    g->index.assign(count, 0);
    std::vector<int> fill(g->start.begin(), g->start.end() - 1);
    for (size_t i = 0; i < count; i++) g->index[fill[cellOf[i]]++] = (int)i;
    return 1;
  } catch (const std::bad_alloc &) {
    return 0;
  }
}
