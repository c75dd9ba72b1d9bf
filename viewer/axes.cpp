/*
 * Reduces a set of packed points to its bounding box, mean, covariance and principal axes, and
 * separately to a box that ignores the extremes of each axis. The double and float entry points
 * share one template, which passes over the points twice because the covariance needs the finished
 * mean. axesPrint only reads the struct, so one of the two must have filled it first.
 */
#include "viewer/axes.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "viewer/dense.h"

namespace {

// Coordinates given as doubles, or as floats that are the file's values exactly: the
// arithmetic is in double either way.
template <typename Coordinate>
void compute(const Coordinate *xyz, size_t n, PrincipalAxes *a) {
  // The first point seeds the limits, so coordinates that are all negative still give the right
  // box; it is read before any test of n.
  double minX = xyz[0], maxX = xyz[0];
  double minY = xyz[1], maxY = xyz[1];
  double minZ = xyz[2], maxZ = xyz[2];
  double sum[3] = {0.0, 0.0, 0.0};
  for (size_t i = 0; i < n; i++) {
    const double p[3] = {(double)xyz[3 * i], (double)xyz[3 * i + 1], (double)xyz[3 * i + 2]};
    if (p[0] < minX) minX = p[0];
    if (p[0] > maxX) maxX = p[0];
    if (p[1] < minY) minY = p[1];
    if (p[1] > maxY) maxY = p[1];
    if (p[2] < minZ) minZ = p[2];
    if (p[2] > maxZ) maxZ = p[2];
    sum[0] += p[0];
    sum[1] += p[1];
    sum[2] += p[2];
  }
  double *centroid = a->centroid;
  for (int k = 0; k < 3; k++) centroid[k] = sum[k] / n;

  double x = (minX + maxX) / 2.0, y = (minY + maxY) / 2.0, z = (minZ + maxZ) / 2.0;
  a->centre[0] = x;
  a->centre[1] = y;
  a->centre[2] = z;
  // The distance from the centre to the largest corner: a box of 2 by 4 by 4 has half sides 1, 2
  // and 2, so the radius is 3.
  a->radius = std::sqrt((maxX - x) * (maxX - x) + (maxY - y) * (maxY - y) + (maxZ - z) * (maxZ - z));

  double *M = a->covariance;
  for (int k = 0; k < 9; k++) M[k] = 0.0;
  for (size_t i = 0; i < n; i++) {
    const Coordinate *p = xyz + 3 * i;
    // The mean is a double, so float coordinates are widened before the subtraction.
    double d[3] = {p[0] - centroid[0], p[1] - centroid[1], p[2] - centroid[2]};
    denseOuterAdd(M, d, 3);
  }
  denseScale(M, 1.0 / n, 3, 3, M);

  double work[3];
  denseSvd(M, 3, 3, a->u, a->d, a->v, work);
  int i1, i2, i3;
  axesSortDescending3(a->d, &i1, &i2, &i3);
  for (int r = 0; r < 3; r++) {
    // V is stored by rows, so column i1 is read in steps of 3: for i1 = 2 the entries are 2, 5 and
    // 8.
    a->e1[r] = a->v[r * 3 + i1];
    a->e2[r] = a->v[r * 3 + i2];
    a->e3[r] = a->v[r * 3 + i3];
  }
}

}  // namespace

void axesCompute(const double *xyz, size_t n, PrincipalAxes *axes) { compute(xyz, n, axes); }

void axesComputeFloat(const float *xyz, size_t n, PrincipalAxes *axes) { compute(xyz, n, axes); }

void axesPrint(const PrincipalAxes *a) {
  densePrint("M", a->covariance, 3, 3);
  printf("\n\nEixos principais:\n");
  printf("e1=(%f,%f,%f)\n", a->e1[0], a->e1[1], a->e1[2]);
  printf("e2=(%f,%f,%f)\n", a->e2[0], a->e2[1], a->e2[2]);
  printf("e3=(%f,%f,%f)\n", a->e3[0], a->e3[1], a->e3[2]);
  densePrint("[U]", a->u, 3, 3);
  denseVecPrint("[D]", a->d, 3);
  densePrint("[V]", a->v, 3, 3);
}

void axesSortDescending3(const double d[3], int *first, int *second, int *third) {
  struct Order {
    int a, b, c;
  };
  // Tried in this order; the first that holds wins, which fixes how ties resolve.
  Order order = {0, 1, 2};
  // For d = (1, 5, 3) the first three tests fail and the fourth holds (3 <= 5 and 1 <= 3), giving
  // 1, 2, 0.
  if (d[1] <= d[0] && d[2] <= d[1]) order = {0, 1, 2};
  else if (d[2] <= d[0] && d[1] <= d[2]) order = {0, 2, 1};
  else if (d[0] <= d[1] && d[2] <= d[0]) order = {1, 0, 2};
  else if (d[2] <= d[1] && d[0] <= d[2]) order = {1, 2, 0};
  else if (d[1] <= d[2] && d[0] <= d[1]) order = {2, 1, 0};
  else if (d[0] <= d[2] && d[1] <= d[0]) order = {2, 0, 1};
  *first = order.a;
  *second = order.b;
  *third = order.c;
}

int axesRobustBox(const float *xyz, size_t n, double lowShare, double centre[3], double *radius) {
  // One copy serves the three axes in turn, since the selection reorders its input; it is
  // allocated before any result is written.
  float *values = (float *)malloc(n * sizeof(float));
  if (!values) return 0;
  // The product is truncated: with a share of 0.01, 101 points give low 1 and high 99, while 50
  // points give 0 and 49, the full range.
  const size_t low = (size_t)(lowShare * (double)(n - 1)), high = n - 1 - low;
  double half[3];
  for (int axis = 0; axis < 3; axis++) {
    for (size_t i = 0; i < n; i++) values[i] = xyz[3 * i + axis];
    // Two selections, O(n) each: the high one among the values above the low one.
    std::nth_element(values, values + low, values + n);
    // Read before the second selection, which may move the element at low.
    const double lo = values[low];
    std::nth_element(values + low, values + high, values + n);
    const double hi = values[high];
    centre[axis] = (lo + hi) / 2.0;
    half[axis] = (hi - lo) / 2.0;
  }
  free(values);
  *radius = std::sqrt(half[0] * half[0] + half[1] * half[1] + half[2] * half[2]);
  return 1;
}
