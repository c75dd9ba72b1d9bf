/*
 * Writes a triangle soup to an open stream one fwrite per record, with the fields placed in a byte
 * buffer by offset so that struct padding plays no part. A failure leaves what was already written
 * in the stream.
 */
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "formats/le.h"
#include "formats/stl.h"

int stlWrite(FILE *out, const char *title, const float *xyz, const int *triangles, size_t triangleCount) {
  unsigned char header[STL_HEADER_BYTES + 4] = {0};
  const size_t titleBytes = std::strlen(title);
  std::memcpy(header, title, titleBytes < STL_HEADER_BYTES ? titleBytes : STL_HEADER_BYTES);
  lePut(header + STL_HEADER_BYTES, (uint32_t)triangleCount, 4);
  if (std::fwrite(header, sizeof header, 1, out) != 1) return 0;
  unsigned char f[STL_FACET_BYTES];
  for (size_t i = 0; i < triangleCount; i++) {
    const float *c[3];
    for (int k = 0; k < 3; k++) c[k] = &xyz[3 * (size_t)triangles[3 * i + k]];
    double e1[3], e2[3];
    for (int k = 0; k < 3; k++) {
      // Widening to double before subtracting keeps the small edges of a triangle that lies far
      // from the origin from being rounded to float first.
      e1[k] = (double)c[1][k] - c[0][k];
      e2[k] = (double)c[2][k] - c[0][k];
    }
    const double n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                         e1[0] * e2[1] - e1[1] * e2[0]};
    const double len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    // A NaN length fails this comparison too, so it also gives the zero normal.
    for (int k = 0; k < 3; k++) lePutFloat(f + 4 * k, len > 0 ? (float)(n[k] / len) : 0.0f);
    for (int j = 0; j < 3; j++)
      for (int k = 0; k < 3; k++) lePutFloat(f + 12 + 12 * j + 4 * k, c[j][k]);
    f[48] = f[49] = 0;
    if (std::fwrite(f, sizeof f, 1, out) != 1) return 0;
  }
  return 1;
}
