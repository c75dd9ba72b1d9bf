// stl: triangle meshes in STL files, read (binary or ASCII, the viewer) in stl.cpp and
// written (binary, lumistrip's meshes) in stl_write.cpp. Pure functions: no drawing, no
// console output, no global state.
//
// Functions:
//   Reading   stlRead, stlReadMemory, stlIsStlFile
//   Records   stlDestroy
//   Writing   stlWrite
//
// What is read: binary STL (an 80-byte header, a little-endian uint32 facet count, then
// 50 bytes a facet: normal, three corners, a 2-byte attribute that is ignored) and ASCII
// STL ("solid", then "facet normal nx ny nz", "outer loop", three "vertex x y z",
// "endloop", "endfacet", ..., "endsolid"; keywords in any case, any white space between
// tokens). A file is binary when its size is exactly 84 + 50 x its count; otherwise it
// must start with "solid" (after white space) and is read as ASCII, so a binary file
// whose header happens to start with "solid" is still read as binary.
//
// Facets with a corner that is not finite as a float are left out and counted in
// `skipped`. The file's facet normals are kept as they are (often zero or stale): a
// caller that shades should compute its own from the corners.
//
// Limits: ASCII numbers of at most STL_MAX_TOKEN characters; the whole file is held in
// memory while it is read.
#ifndef FORMATS_STL_H
#define FORMATS_STL_H

#include <cstddef>
#include <cstdio>

#include "formats/progress.h"

constexpr size_t STL_MAX_TOKEN = 256;
constexpr size_t STL_MESSAGE_SIZE = 1024;  // room for any message, file name included
constexpr size_t STL_HEADER_BYTES = 80;
constexpr size_t STL_FACET_BYTES = 50;

// The facets of one file, in file order.
struct StlMesh {
  size_t triangles;  // facets kept
  float *xyz;        // 9 * triangles: the three corners of each facet, x, y, z each
  float *normals;    // 3 * triangles: the file's facet normals
  size_t skipped;    // facets left out for a corner that is not finite
  int ascii;         // 1 when read as ASCII
};

// stlRead: reads the STL file at path; only a regular file is read (file.h). Gives a new record (release it with stlDestroy), or null after
// writing to message one line, without line end, "PATH: what is wrong", for: a file that
// cannot be opened or read or is not a regular file; a binary file whose size does not
// match its count and that does not start with "solid"; in ASCII, a keyword out of place,
// a number that is not one, a file that ends inside a facet or before "endsolid"; memory
// that cannot be had. A file of no facet is a mesh of 0 triangles.
// progress (may be null) is told the share done, once per 64 KiB: the file's read is
// the first half, the parse of its bytes the second (progress.h).
StlMesh *stlRead(const char *path, char *message, size_t messageSize, const ProgressHook *progress = nullptr);
StlMesh *stlReadMemory(const void *data, size_t size, const char *name, char *message, size_t messageSize);

// 1 when path is a regular file that reads as STL by the rule above: its size is 84 + 50
// x its count, or it starts with "solid" and a "facet" or "endsolid" follows; else 0.
int stlIsStlFile(const char *path);

void stlDestroy(StlMesh *mesh);  // null is ignored

// ---- Writing ----
//
// stlWrite: binary STL of triangleCount triangles, each three indices into xyz (3 floats
// a vertex): the 80-byte header (title, at most 80 bytes, then zeros), the count, then
// STL_FACET_BYTES a triangle: its unit normal from the corners ((b - a) x (c - a), zero
// for a degenerate triangle), the three corners, a zero attribute. Little-endian whatever
// the host. The caller opens, checks and closes the stream. Gives 1, or 0 as soon as a
// write fails.
int stlWrite(FILE *out, const char *title, const float *xyz, const int *triangles, size_t triangleCount);

#endif
