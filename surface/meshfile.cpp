/*
 * Passes a mesh's arrays by pointer to the PLY and STL writers, and copies a PLY file's arrays
 * into a mesh. Reading empties the mesh first, so a failed read leaves it empty.
 */
#include "surface/meshfile.h"

#include <new>

#include "formats/ply.h"
#include "formats/stl.h"

namespace {

const char *const MESHFILE_STL_TITLE = "lumistrip mesh";

}  // namespace

int meshfileWritePly(FILE *out, const Mesh *m) {
  PlyMesh p;
  p.xyz = m->xyz.data();
  // An array whose size differs from the positions' goes as null, since the writer is told only
  // the vertex count and not each array's length.
  p.normals = m->normal.size() == m->xyz.size() ? m->normal.data() : nullptr;
  p.rgb = m->rgb.size() == m->xyz.size() ? m->rgb.data() : nullptr;
  p.vertices = (size_t)meshVertices(m);
  p.triangles = m->tri.data();
  p.triangleCount = (size_t)meshTriangles(m);
  return plyWriteMesh(out, &p);
}

int meshfileWriteStl(FILE *out, const Mesh *m) {
  return stlWrite(out, MESHFILE_STL_TITLE, m->xyz.data(), m->tri.data(), (size_t)meshTriangles(m));
}

int meshfileRead(const char *path, Mesh *m, char *message, size_t messageSize) {
  *m = Mesh{};
  PlyCloud *c = plyRead(path, PLY_EXACT_NEVER, message, messageSize);
  if (!c) return 0;
  // The arrays are copied because the cloud that holds them is destroyed on both ways out.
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
