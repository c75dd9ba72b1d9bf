// pick: the nearest point of a set to a place in space, through a uniform grid of cells,
// so that a pick costs a few cells' points instead of a scan of the whole set.
//
// Functions:
//   pickGridCreate, pickGridDestroy   the grid of a set, and its release
//   pickNearest                       the index of the point nearest to a place, within a distance
//
// Contract: the grid holds indices into the caller's packed x, y, z floats, which must
// stay as they are while it lives. Cells are cubes sized so that a set holds about
// PICK_POINTS_PER_CELL points a cell on its bounding box (a flat or thin set gets cells
// sized on its extent), at most PICK_MAX_CELLS_PER_POINT cells a point. No output.
//
// Limits: up to 2^32 - 1 points; a set whose box is mostly empty (far strays) puts many
// points in few cells, which makes a pick slower but never wrong.
#ifndef VIEWER_PICK_H
#define VIEWER_PICK_H

#include <cstddef>
#include <cstdint>

constexpr double PICK_POINTS_PER_CELL = 4.0;
constexpr double PICK_MAX_CELLS_PER_POINT = 2.0;

struct PickGrid {
  double lo[3];       // the box's lower corner
  double cell;        // edge of a cell
  int dims[3];        // cells along x, y, z
  uint32_t *start;    // first entry of each cell in order; dims product + 1 entries
  uint32_t *order;    // point indices, cell by cell
  size_t count;
};

// pickGridCreate: the grid of n >= 1 points; null when memory runs out.
PickGrid *pickGridCreate(const float *xyz, size_t n);
void pickGridDestroy(PickGrid *grid);  // null is ignored

// pickNearest: index of the point of xyz nearest to p among those within maxDistance of
// it, or -1 when there is none.
long long pickNearest(const PickGrid *grid, const float *xyz, const double p[3], double maxDistance);

#endif
