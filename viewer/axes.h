// axes: the statistics of a point set that a load reports: the bounding box that frames
// the points, their mean, their covariance and its decomposition into principal axes;
// computed by one function and printed by another.
//
// Functions:
//   axesCompute, axesComputeFloat  the statistics of n >= 1 points (doubles or floats)
//   axesPrint                      the report's lines after the count line
//   axesSortDescending3            indices of three values, largest first
//   axesRobustBox                  the box of the low to high percentiles on each axis
//
// Contract: the arithmetic is in double whatever the coordinates' type, so points given
// as floats that hold the file's values exactly give the same figures to the bit as the
// same values given as doubles. The covariance divides by n, not n - 1. The axes are the
// columns of V belonging to the largest, middle and smallest singular value, with the
// signs the decomposition gives. A decomposition that does not converge is not reported:
// the axes come from whatever V then holds.
//
// axesPrint writes, byte for byte: the covariance titled "M" (densePrint), then
// "\n\nEixos principais:\n", the lines "e1=(%f,%f,%f)\n", "e2=..." and "e3=...", then
// "[U]", "[D]" and "[V]" (densePrint, denseVecPrint). No line end follows the last row.
//
// Limits: n must be at least 1; coordinates are expected finite.
#ifndef VIEWER_AXES_H
#define VIEWER_AXES_H

#include <cstddef>

struct PrincipalAxes {
  double centre[3];             // of the bounding box
  double radius;                // half the bounding box's diagonal
  double centroid[3];           // mean of the points
  double e1[3], e2[3], e3[3];   // unit principal axes, largest spread first
  double covariance[9];         // M, row-major 3 x 3
  double u[9], d[3], v[9];      // its decomposition M = U diag(D) V^T
};

void axesCompute(const double *xyz, size_t n, PrincipalAxes *axes);  // packed x, y, z
void axesComputeFloat(const float *xyz, size_t n, PrincipalAxes *axes);
void axesPrint(const PrincipalAxes *axes);

// Ties and NaN resolve to a fixed order (the first of the tests d1 <= d0 and d2 <= d1,
// d2 <= d0 and d1 <= d2, ... that holds); with a NaN that none passes, 0, 1, 2.
void axesSortDescending3(const double d[3], int *first, int *second, int *third);

// axesRobustBox: on each axis, the value below which lowShare of the n >= 1 points lie
// and the one above which lowShare lie (0 <= lowShare < 0.5); centre and radius (half the
// diagonal) of the box they bound, so that a few strays do not shrink the object. Gives
// 1, or 0 when memory for one axis's copy runs out (centre and radius untouched).
int axesRobustBox(const float *xyz, size_t n, double lowShare, double centre[3], double *radius);

#endif
