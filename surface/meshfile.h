// meshfile: the Mesh record written and read through formats/ (ply.h, stl.h), which own the
// files' bytes.
//
// Functions:
//   meshfileWritePly   binary PLY with normals and colours (plyWriteMesh)
//   meshfileWriteStl   binary STL titled "lumistrip mesh" (stlWrite)
//   meshfileRead       a PLY file, through plyRead, as a Mesh
//
// A mesh without normals or colours (arrays not of the vertices' size) writes zeros for
// them. Writers give 1, or 0 as soon as a write fails; the caller also checks ferror and
// fclose.
#ifndef SURFACE_MESHFILE_H
#define SURFACE_MESHFILE_H

#include <cstddef>
#include <cstdio>

#include "surface/mesh.h"

int meshfileWritePly(FILE *out, const Mesh *m);
int meshfileWriteStl(FILE *out, const Mesh *m);
// meshfileRead: a PLY file (any that formats/ply.h reads) as a Mesh: its vertices (with
// normals and colours when it has them) and triangles. Gives 1, or 0 with formats' line
// ("PATH: what is wrong") in message.
int meshfileRead(const char *path, Mesh *m, char *message, size_t messageSize);

#endif
