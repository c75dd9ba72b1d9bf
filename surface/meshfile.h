// meshfile: triangle meshes as PLY and STL files.
//
// Functions:
//   meshfileWritePly   binary little-endian PLY with normals and colours
//   meshfileWriteStl   binary STL
//   meshfileReadPly    a PLY mesh (binary little-endian or ASCII) -> Mesh
//
// The PLY written is exactly the header
//   "ply\nformat binary_little_endian 1.0\nelement vertex V\nproperty float x\n
//    property float y\nproperty float z\nproperty float nx\nproperty float ny\n
//    property float nz\nproperty uchar red\nproperty uchar green\nproperty uchar blue\n
//    element face F\nproperty list uchar int vertex_indices\nend_header\n"
// then 27 bytes per vertex and 13 per triangle. A mesh without normals or colours writes
// zeros for them. The STL is the 80-byte header, the triangle count and 50 bytes per
// triangle (facet normal from the corners, three corners, a zero attribute). Whatever the
// host, the bytes are little-endian. Writers give 1, or 0 as soon as a write fails; the
// caller also checks ferror and fclose.
#ifndef SURFACE_MESHFILE_H
#define SURFACE_MESHFILE_H

#include <cstddef>
#include <cstdio>

#include "surface/mesh.h"

int meshfileWritePly(FILE *out, const Mesh *m);
int meshfileWriteStl(FILE *out, const Mesh *m);

// meshfileReadPly: the vertices (x, y, z in any numeric type; nx, ny, nz and red, green,
// blue when present) and the faces (a list property "vertex_indices" or "vertex_index";
// polygons are fanned into triangles) of the PLY file at path. Other elements and
// properties are skipped. Gives 1, or 0 with the reason in why (the file cannot be read,
// a bad header, a count larger than the data, an index out of range, not enough memory).
int meshfileReadPly(const char *path, Mesh *m, char *why, size_t whySize);

#endif
