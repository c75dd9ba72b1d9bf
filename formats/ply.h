// ply: point clouds and triangle meshes in PLY files, read (the viewer, the grades) in
// ply.cpp and written (lumistrip's lists and meshes) in ply_write.cpp. Pure functions: no
// drawing, no console output, no global state.
//
// Functions:
//   Reading   plyRead, plyReadMemory, plyIsPlyFile
//   Records   plyDestroy
//   Writing   plyWriteHeader, plyWriteVertices (points), plyWriteMesh
//
// What is read: PLY 1.0 in ascii, binary_little_endian or binary_big_endian. The element
// "vertex" must have scalar properties x, y and z, in any numeric PLY type (char, uchar,
// short, ushort, int, uint, float, double and the sized names int8 ... float64); red,
// green and blue are taken as colours when all three are there, nx, ny and nz as normals
// likewise; any other property is skipped. A "face" element after the vertices, with a
// list property "vertex_indices" (or "vertex_index"), gives a surface: each polygon is
// fanned into triangles from its first corner, over the kept vertices. Faces are read
// leniently (the vertices are not): a face with a corner out of range or on a vertex
// left out, or of fewer than three corners, is left out and counted; data that end
// inside the faces keep those before. Any other element is skipped. An ascii file is read
// as a stream of numbers: line ends only separate them.
//
// Colours become bytes by their declared type: uchar as it is; float and double as
// [0, 1], scaled by 255; ushort as [0, 65535]; every other type clamped to [0, 255].
// Vertices with a coordinate that is not finite as a float (NaN, infinite, or a double
// beyond float's range) are left out and counted in `skipped`.
//
// Limits: at most PLY_MAX_ELEMENTS elements and PLY_MAX_PROPERTIES properties, a header of
// at most PLY_MAX_HEADER bytes, ascii numbers of at most PLY_MAX_TOKEN characters.
// Elements after the vertices other than the faces are not read at all, so a file cut
// short after its last vertex still loads. Polygons of at most 1024 corners (a larger one
// ends the faces as a cut would).
#ifndef FORMATS_PLY_H
#define FORMATS_PLY_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "formats/progress.h"

constexpr int PLY_MAX_ELEMENTS = 64;
constexpr int PLY_MAX_PROPERTIES = 256;
constexpr size_t PLY_MAX_HEADER = 64 * 1024;
constexpr size_t PLY_MAX_TOKEN = 256;
// Room for any message of the reader, file name included (longer names are cut).
constexpr size_t PLY_MESSAGE_SIZE = 1024;

// keepExact of plyRead: when xyzExact is filled.
constexpr int PLY_EXACT_NEVER = 0;
constexpr int PLY_EXACT_ALWAYS = 1;
// Only when a coordinate's type holds values that a float cannot (int, uint, double);
// with char, uchar, short, ushort and float coordinates xyz already holds the file's
// values exactly, and the copy (twice their memory) is not made.
constexpr int PLY_EXACT_UNLESS_FLOAT = 2;

// The vertices of one file, in file order. Arrays are packed x, y, z (r, g, b) per point
// and null when count is 0. They come from malloc (large ones from aligned_alloc, on huge
// pages where the system allows): a caller may take one over (and later realloc or free
// it) by setting its pointer to null before plyDestroy. An array may be larger than its
// points need (by the vertices skipped, and up to a huge page).
struct PlyCloud {
  size_t count;        // points kept
  float *xyz;          // 3 * count
  double *xyzExact;    // 3 * count, the file's values exactly; null unless asked for
  unsigned char *rgb;  // 3 * count, or null when the vertices carry no colour
  size_t skipped;      // vertices left out for a coordinate that is not finite
  float *normals;      // 3 * count, the vertices' nx, ny, nz, or null when they have none
  uint32_t *triangles; // 3 * triangleCount indices of kept points, or null: no surface
  size_t triangleCount;
  size_t faces;        // faces read from the face element (left out ones included)
  size_t facesLeftOut; // faces with a corner out of range or left out, or under 3 corners
  int facesCut;        // the faces ended early (cut short, or not readable): those before stay
};

// plyRead: reads the PLY file at path. Only a regular file is read (it is opened
// non-blocking and checked with fstat, so a FIFO or a device cannot hang the caller).
// keepExact (PLY_EXACT_...): also fill xyzExact (every PLY number converts to a double
// exactly), for statistics that must not see float rounding. Gives a new record (release it with
// plyDestroy), or null after writing to message (messageSize bytes, may be 0) one line,
// without line end, "PATH: what is wrong", for: a file that cannot be opened or read, is
// not a regular file, does not start with "ply"; a bad or unfinished header (unknown
// line, format or version, bad count, unknown type, a property outside an element, too
// many elements or properties); no vertex element, or two; a vertex element without
// x, y or z, with one of them twice, or with a list property; a vertex count larger
// than the data can hold; data that end early or, in ascii, a token that is not a
// number; memory that cannot be had. Nothing is allocated from a count before the count
// has been checked against the size of the file. progress (may be null) is told the share
// of the file read, once per 256 KiB read (progress.h).
PlyCloud *plyRead(const char *path, int keepExact, char *message, size_t messageSize,
                  const ProgressHook *progress = nullptr);

// The same reader on bytes in memory; name stands for the path in messages.
PlyCloud *plyReadMemory(const void *data, size_t size, const char *name, int keepExact,
                        char *message, size_t messageSize);

// 1 when path is a regular file whose first line is "ply" (the PLY magic), else 0;
// for callers that choose a reader by content rather than by name.
int plyIsPlyFile(const char *path);

void plyDestroy(PlyCloud *cloud);  // null is ignored

// ---- Writing ----
//
// What is written: binary little-endian PLY 1.0, the bytes little-endian whatever the
// host. Points: exactly the header
//   "ply\nformat binary_little_endian 1.0\nelement vertex N\nproperty float x\n
//    property float y\nproperty float z\nproperty uchar red\nproperty uchar green\n
//    property uchar blue\nend_header\n"
// then PLY_VERTEX_BYTES per point: x, y, z as IEEE floats, then red, green, blue.
// Meshes: the same header with "property float nx\nproperty float ny\nproperty float nz\n"
// before red, and "element face F\nproperty list uchar int vertex_indices\n" before
// end_header; then PLY_MESH_VERTEX_BYTES per vertex (x, y, z, nx, ny, nz, red, green,
// blue) and PLY_MESH_FACE_BYTES per triangle (the count 3, three indices). The caller
// opens, checks and closes the stream (ferror, fclose). Writers give 1, or 0 as soon as
// a write fails. plyRead reads every file written here back exactly.
constexpr size_t PLY_VERTEX_BYTES = 15;
constexpr size_t PLY_MESH_VERTEX_BYTES = 27;
constexpr size_t PLY_MESH_FACE_BYTES = 13;

// Writes the header for count vertices.
int plyWriteHeader(FILE *out, size_t count);
// Writes count vertices: xyz 3 floats each, rgb 3 bytes each.
int plyWriteVertices(FILE *out, const float *xyz, const unsigned char *rgb, size_t count);

// A triangle mesh to write, in arrays the caller owns.
struct PlyMesh {
  const float *xyz;          // 3 * vertices
  const float *normals;      // 3 * vertices, or null: zeros are written
  const unsigned char *rgb;  // 3 * vertices, or null: zeros are written
  size_t vertices;
  const int *triangles;      // 3 * triangleCount indices into the vertices
  size_t triangleCount;
};

// Writes the whole file: header, vertices, faces.
int plyWriteMesh(FILE *out, const PlyMesh *mesh);

#endif
