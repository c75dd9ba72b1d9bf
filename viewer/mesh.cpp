/*
 * Derives normals and triangle lists from packed points, with no state kept between calls. Both
 * normal builders take a facet's direction from one cross product, whose sign follows the corner
 * order, and scale to unit length last. One sums over points shared through indices, the other
 * repeats each facet's result at its own three corners. Indices are used unchecked, so the caller
 * keeps them below the point count.
 */
#include "viewer/mesh.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

static void cross(const float *a, const float *b, const float *c, double n[3]) {
  double u[3] = {(double)b[0] - a[0], (double)b[1] - a[1], (double)b[2] - a[2]};
  double v[3] = {(double)c[0] - a[0], (double)c[1] - a[1], (double)c[2] - a[2]};
  n[0] = u[1] * v[2] - u[2] * v[1];
  n[1] = u[2] * v[0] - u[0] * v[2];
  n[2] = u[0] * v[1] - u[1] * v[0];
}

static void normalise(float *n) {
  double length = std::sqrt((double)n[0] * n[0] + (double)n[1] * n[1] + (double)n[2] * n[2]);
  // A zero sum, from a point without triangles or with opposed ones that cancel, stays (0, 0, 0)
  // instead of being divided by zero.
  if (length > 0.0) {
    n[0] = (float)(n[0] / length);
    n[1] = (float)(n[1] / length);
    n[2] = (float)(n[2] / length);
  }
}

void meshComputeNormals(const float *xyz, size_t n, const uint32_t *triangles, size_t triangleCount,
                        float *normals) {
  memset(normals, 0, 3 * n * sizeof(float));
  for (size_t t = 0; t < triangleCount; t++) {
    const uint32_t *c = triangles + 3 * t;
    double normal[3];
    // The cross product's length is twice the area: larger triangles weigh more.
    cross(xyz + 3 * (size_t)c[0], xyz + 3 * (size_t)c[1], xyz + 3 * (size_t)c[2], normal);
    for (int k = 0; k < 3; k++) {
      float *out = normals + 3 * (size_t)c[k];
      out[0] += (float)normal[0];
      out[1] += (float)normal[1];
      out[2] += (float)normal[2];
    }
  }
  for (size_t i = 0; i < n; i++) normalise(normals + 3 * i);
}

void meshFlatNormals(const float *xyz, size_t triangleCount, float *normals) {
  for (size_t t = 0; t < triangleCount; t++) {
    const float *c = xyz + 9 * t;
    double normal[3];
    cross(c, c + 3, c + 6, normal);
    float unit[3] = {(float)normal[0], (float)normal[1], (float)normal[2]};
    normalise(unit);
    for (int k = 0; k < 3; k++) memcpy(normals + 9 * t + 3 * k, unit, sizeof unit);
  }
}

void meshFanPolygon(const uint32_t *corners, int k, uint32_t *out) {
  // Corners 5, 6, 7, 8 give (5, 6, 7) and (5, 7, 8), which keeps the polygon's winding.
  for (int i = 1; i + 1 < k; i++) {
    *out++ = corners[0];
    *out++ = corners[i];
    *out++ = corners[i + 1];
  }
}

uint32_t *meshThinned(const uint32_t *triangles, size_t triangleCount, size_t stride, size_t *thinnedCount) {
  if (stride < 1) stride = 1;
  // Rounds up: 10 triangles at stride 4 give 3, numbers 0, 4 and 8.
  size_t count = (triangleCount + stride - 1) / stride;
  *thinnedCount = 0;
  // Room for at least one triangle, so null means failure even for an empty list.
  uint32_t *out = (uint32_t *)malloc((count ? count : 1) * 3 * sizeof(uint32_t));
  if (!out) return nullptr;
  for (size_t t = 0, i = 0; t < triangleCount; t += stride, i++) memcpy(out + 3 * i, triangles + 3 * t, 3 * sizeof(uint32_t));
  *thinnedCount = count;
  return out;
}
