// fill: values for the vertices of the fusion's grid that the points gave none.
//
// Functions:
//   fillWinding   every vertex without a value: inside or outside by the points' winding number
//   fillSmooth    the free vertices: the smoothest extension (thin plate) of the fixed ones
//   fillWithin    which vertices lie within a box of some size around a valued one
//
// The grid's values are signed distances (negative inside), NaN where there is none.
// fillSmooth minimises the sum of the squared second differences (along each axis and
// across each pair of axes) whose vertices all take part, only the free vertices changing:
// across a gap between valued vertices it carries their slope and curvature (a biharmonic
// extension), where a Laplace fill would flatten them; past a free edge it goes on
// linearly. Conjugate gradients on the grid solve it, started from the same problem solved
// on grids two, four and eight times coarser.
//
// Limits: fillSmooth takes about 50 bytes per grid vertex (on the horse's 2.5 million,
// 115 MB more at the peak) and 2 s of CPU (about 1 s on the two cores) for its 0.9 million
// free vertices.
// Its steps are bounded (FILL_SMOOTH_*_ITERATIONS), so a free region much wider than a
// few units is only roughly solved.
#ifndef SURFACE_FILL_H
#define SURFACE_FILL_H

#include <cstddef>
#include <vector>

#include "surface/near.h"

struct FillGrid {
  double origin[3];
  double h;
  int n[3];  // vertices per side
  std::vector<float> f;
  size_t at(int x, int y, int z) const { return ((size_t)z * n[1] + y) * n[0] + x; }
};

// A vertex's part in fillSmooth.
enum FillState : unsigned char { FILL_OUT = 0, FILL_FIXED = 1, FILL_FREE = 2 };

// Conjugate-gradient steps on the coarser grids and on the finest, which starts close (more
// steps, 300 and 50, moved the horse's grade by under 0.01 and cost about 55 ms of CPU each
// on its 0.9 million free vertices), and the residual's drop that ends them earlier.
constexpr int FILL_SMOOTH_COARSE_ITERATIONS = 100;
constexpr int FILL_SMOOTH_FINE_ITERATIONS = 25;
constexpr double FILL_SMOOTH_TOLERANCE = 1e-4;
// Coarser grids under the finest one (each twice as coarse): their solution starts the finer.
// Three: the eighth-size grid still holds the horse's gaps, and costs next to nothing.
constexpr int FILL_SMOOTH_LEVELS = 3;

// fillWinding: every vertex of g without a value gets one, the outer layer outside (value
// outside > 0). Inside and outside come from the points' generalised winding number (Barill
// et al. 2018) on a grid coarse times coarser, lumped per coarse cell (a point's area from
// the count of points within areaRadius); the fine vertices start from it and relax towards
// their neighbours for sweeps Gauss-Seidel sweeps. Throws std::bad_alloc.
void fillWinding(FillGrid *g, double outside, const float *xyz, const float *normals, size_t count,
                 const NearGrid *near, int coarse, double areaRadius, int sweeps);

// fillSmooth: state per vertex of g; FILL_FREE vertices (none on the grid's outer layer)
// get the thin-plate extension of the FILL_FIXED ones, starting from their values (NaN
// read as 0); FILL_OUT ones take no part. A free vertex that no second difference reaches
// keeps its value. Gives 1, or 0 when memory fails (g unchanged then).
int fillSmooth(FillGrid *g, const std::vector<unsigned char> &state);

// fillWithin: 1 for every vertex with a valued vertex at most reach steps away along each
// axis (a box). Throws std::bad_alloc.
std::vector<unsigned char> fillWithin(const FillGrid *g, int reach);

#endif
