#include "surface/meshfile.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>

#include "formats/ply.h"

namespace {

const char *const PLY_HEADER =
    "ply\nformat binary_little_endian 1.0\nelement vertex %ld\nproperty float x\n"
    "property float y\nproperty float z\nproperty float nx\nproperty float ny\n"
    "property float nz\nproperty uchar red\nproperty uchar green\nproperty uchar blue\n"
    "element face %ld\nproperty list uchar int vertex_indices\nend_header\n";
const int STL_HEADER_BYTES = 80;
const char *const STL_HEADER_TEXT = "lumistrip mesh";

void putFloat(unsigned char *p, float v) {
  uint32_t u;
  std::memcpy(&u, &v, 4);
  for (int i = 0; i < 4; i++) p[i] = (unsigned char)(u >> (8 * i));
}

void putU32(unsigned char *p, uint32_t u) {
  for (int i = 0; i < 4; i++) p[i] = (unsigned char)(u >> (8 * i));
}

}  // namespace

int meshfileWritePly(FILE *out, const Mesh *m) {
  const long nv = meshVertices(m), nt = meshTriangles(m);
  if (std::fprintf(out, PLY_HEADER, nv, nt) < 0) return 0;
  const int hasNormal = m->normal.size() == m->xyz.size(), hasColour = m->rgb.size() == m->xyz.size();
  unsigned char v[27], t[13];
  for (long i = 0; i < nv; i++) {
    for (int k = 0; k < 3; k++) {
      putFloat(v + 4 * k, m->xyz[3 * i + k]);
      putFloat(v + 12 + 4 * k, hasNormal ? m->normal[3 * i + k] : 0.0f);
      v[24 + k] = hasColour ? m->rgb[3 * i + k] : 0;
    }
    if (std::fwrite(v, sizeof v, 1, out) != 1) return 0;
  }
  t[0] = 3;
  for (long i = 0; i < nt; i++) {
    for (int k = 0; k < 3; k++) putU32(t + 1 + 4 * k, (uint32_t)m->tri[3 * i + k]);
    if (std::fwrite(t, sizeof t, 1, out) != 1) return 0;
  }
  return 1;
}

int meshfileWriteStl(FILE *out, const Mesh *m) {
  unsigned char header[STL_HEADER_BYTES + 4] = {0};
  std::memcpy(header, STL_HEADER_TEXT, std::strlen(STL_HEADER_TEXT));
  const long nt = meshTriangles(m);
  putU32(header + STL_HEADER_BYTES, (uint32_t)nt);
  if (std::fwrite(header, sizeof header, 1, out) != 1) return 0;
  unsigned char f[50];
  for (long i = 0; i < nt; i++) {
    const float *c[3];
    for (int k = 0; k < 3; k++) c[k] = &m->xyz[3 * (size_t)m->tri[3 * i + k]];
    double e1[3], e2[3];
    for (int k = 0; k < 3; k++) {
      e1[k] = (double)c[1][k] - c[0][k];
      e2[k] = (double)c[2][k] - c[0][k];
    }
    double n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
    double len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    for (int k = 0; k < 3; k++) putFloat(f + 4 * k, len > 0 ? (float)(n[k] / len) : 0.0f);
    for (int j = 0; j < 3; j++)
      for (int k = 0; k < 3; k++) putFloat(f + 12 + 12 * j + 4 * k, c[j][k]);
    f[48] = f[49] = 0;
    if (std::fwrite(f, sizeof f, 1, out) != 1) return 0;
  }
  return 1;
}

int meshfileRead(const char *path, Mesh *m, char *message, size_t messageSize) {
  *m = Mesh{};
  PlyCloud *c = plyRead(path, PLY_EXACT_NEVER, message, messageSize);
  if (!c) return 0;
  try {
    m->xyz.assign(c->xyz, c->xyz + 3 * c->count);
    if (c->normals) m->normal.assign(c->normals, c->normals + 3 * c->count);
    if (c->rgb) m->rgb.assign(c->rgb, c->rgb + 3 * c->count);
    if (c->triangles) m->tri.assign(c->triangles, c->triangles + 3 * c->triangleCount);
  } catch (const std::bad_alloc &) {
    *m = Mesh{};
    std::snprintf(message, messageSize, "%s: not enough memory", path);
    plyDestroy(c);
    return 0;
  }
  plyDestroy(c);
  return 1;
}
