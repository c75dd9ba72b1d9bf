// meshfile: triangle meshes as PLY and STL files.
//
// Functions:
//   meshfileWritePly   binary little-endian PLY with normals and colours
//   meshfileWriteStl   binary STL
//   meshfileRead       a PLY file, through formats/ply.h, as a Mesh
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
// caller also checks ferror and fclose. formats/ply.h reads these files back.
#ifndef SURFACE_MESHFILE_H
#define SURFACE_MESHFILE_H

#include <cstddef>
#include <cstdio>

#include "surface/mesh.h"

int meshfileWritePly(FILE *out, const Mesh *m);
// meshfileRead: a PLY file (any that formats/ply.h reads) as a Mesh: its vertices (with
// normals and colours when it has them) and triangles. Gives 1, or 0 with formats' line
// ("PATH: what is wrong") in message.
int meshfileRead(const char *path, Mesh *m, char *message, size_t messageSize);
int meshfileWriteStl(FILE *out, const Mesh *m);

#endif
