// mesh: the surface of a loaded set: triangles over the set's points and one normal per
// point, built from a PLY file's faces or an STL file's facets. No OpenGL (the view
// draws them), no output.
//
// Functions:
//   meshComputeNormals   area-weighted normals of the points from the triangles
//   meshFlatNormals      one normal per facet, given to its three corners
//   meshFanPolygon       a polygon's triangles, fanned from its first corner
//   meshThinned          every k-th triangle, for frames drawn while dragging
//
// Contract: triangles are packed vertex indices, three a triangle, each below the
// point count; normals are packed x, y, z per point, unit length or (0, 0, 0) where a
// point belongs to no triangle of area. Arrays come from malloc.
//
// Limits: indices are 32-bit (up to 2^32 - 1 points).
#ifndef VIEWER_MESH_H
#define VIEWER_MESH_H

#include <cstddef>
#include <cstdint>

// meshComputeNormals: normals (3n floats, caller's) of the n points xyz from the
// triangles; each triangle adds its (area-weighted) normal to its three corners.
void meshComputeNormals(const float *xyz, size_t n, const uint32_t *triangles, size_t triangleCount,
                        float *normals);

// meshFlatNormals: the points are the facets' corners in order (three a facet); each
// corner gets its facet's unit normal, computed from the corners.
void meshFlatNormals(const float *xyz, size_t triangleCount, float *normals);

// meshFanPolygon: the triangles of a polygon of k >= 3 corners (k - 2 of them) into out.
void meshFanPolygon(const uint32_t *corners, int k, uint32_t *out);

// meshThinned: every stride-th triangle (stride >= 1), into a new array of
// ceil(triangleCount / stride) triangles; null when memory runs out.
uint32_t *meshThinned(const uint32_t *triangles, size_t triangleCount, size_t stride, size_t *thinnedCount);

#endif
