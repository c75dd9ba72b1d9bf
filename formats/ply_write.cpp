/*
 * Packs points and triangles into fixed-size records in stack buffers and hands these to fwrite. A
 * point file takes plyWriteHeader first, then plyWriteVertices, once or in several calls whose
 * counts add up to the header's. plyWriteMesh needs no other call, as it writes header, vertices
 * and faces in that order. Only the stream's position carries over between calls, and a failure
 * leaves the earlier bytes in place.
 */
#include <cstdio>

#include "formats/le.h"
#include "formats/ply.h"

namespace {

// Vertices packed per fwrite.
const size_t PLY_WRITE_BATCH = 1024;
// Room for the longest header (a mesh's, with two 20-digit counts).
const size_t PLY_HEADER_ROOM = 512;

// The one header of both files: the mesh's adds normals and a face element.
int writeHeader(FILE *out, size_t vertices, int normals, int faces, size_t faceCount) {
  char text[PLY_HEADER_ROOM];
  int n = std::snprintf(text, sizeof text,
                        "ply\nformat binary_little_endian 1.0\nelement vertex %zu\n"
                        "property float x\nproperty float y\nproperty float z\n%s"
                        "property uchar red\nproperty uchar green\nproperty uchar blue\n",
                        vertices,
                        normals ? "property float nx\nproperty float ny\nproperty float nz\n" : "");
  if (faces && n > 0 && (size_t)n < sizeof text)
    n += std::snprintf(text + n, sizeof text - n,
                       "element face %zu\nproperty list uchar int vertex_indices\n", faceCount);
  if (n > 0 && (size_t)n < sizeof text) n += std::snprintf(text + n, sizeof text - n, "end_header\n");
  // snprintf returns the length it wanted, so a cut text shows as n at or above the room; nothing
  // has been written by then.
  if (n <= 0 || (size_t)n >= sizeof text) return 0;
  return std::fwrite(text, 1, (size_t)n, out) == (size_t)n;
}

}  // namespace

int plyWriteHeader(FILE *out, size_t count) { return writeHeader(out, count, 0, 0, 0); }

int plyWriteVertices(FILE *out, const float *xyz, const unsigned char *rgb, size_t count) {
  unsigned char batch[PLY_WRITE_BATCH * PLY_VERTEX_BYTES];
  for (size_t done = 0; done < count;) {
    // The last batch may be short: 2500 points go out as 1024, 1024 and 452.
    const size_t n = count - done < PLY_WRITE_BATCH ? count - done : PLY_WRITE_BATCH;
    unsigned char *o = batch;
    for (size_t i = done; i < done + n; i++, o += PLY_VERTEX_BYTES) {
      for (int k = 0; k < 3; k++) lePutFloat(o + 4 * k, xyz[3 * i + k]);
      for (int k = 0; k < 3; k++) o[12 + k] = rgb[3 * i + k];
    }
    if (std::fwrite(batch, PLY_VERTEX_BYTES, n, out) != n) return 0;
    done += n;
  }
  return 1;
}

int plyWriteMesh(FILE *out, const PlyMesh *mesh) {
  if (!writeHeader(out, mesh->vertices, 1, 1, mesh->triangleCount)) return 0;
  unsigned char v[PLY_MESH_VERTEX_BYTES], t[PLY_MESH_FACE_BYTES];
  for (size_t i = 0; i < mesh->vertices; i++) {
    for (int k = 0; k < 3; k++) {
      lePutFloat(v + 4 * k, mesh->xyz[3 * i + k]);
      // Byte offsets follow the header's property order: position at 0, normal at 12, colour at
      // 24, 27 in all.
      lePutFloat(v + 12 + 4 * k, mesh->normals ? mesh->normals[3 * i + k] : 0.0f);
      v[24 + k] = mesh->rgb ? mesh->rgb[3 * i + k] : 0;
    }
    if (std::fwrite(v, sizeof v, 1, out) != 1) return 0;
  }
  // The corner count is the same for each face, so it is set once; the loop refills only the
  // indices at bytes 1, 5 and 9.
  t[0] = 3;
  for (size_t i = 0; i < mesh->triangleCount; i++) {
    for (int k = 0; k < 3; k++) lePut(t + 1 + 4 * k, (uint32_t)mesh->triangles[3 * i + k], 4);
    if (std::fwrite(t, sizeof t, 1, out) != 1) return 0;
  }
  return 1;
}
