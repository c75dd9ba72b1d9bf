// shade: how surfaces and dense clouds are lit: a mesh drawn as a shaded surface (a
// headlight, both sides lit, optional edges), and eye-dome lighting of the picture.
//
// Functions:
//   shadeDrawSurface   triangles with their normals and colours, lit by a headlight
//   shadeDrawEdges     the triangles' edges over the surface drawn before
//
// Contract: OpenGL fixed pipeline, on the current context, with the caller's matrices;
// both leave lighting, colour material and polygon mode as they found them (off, off,
// filled). Colours: packed bytes per point, or null for SHADE_SURFACE_GREY.
//
// Limits: vertex arrays from client memory, drawn in one call per piece of
// SHADE_PIECE_TRIANGLES triangles.
#ifndef VIEWER_SHADE_H
#define VIEWER_SHADE_H

#include <cstddef>
#include <cstdint>

constexpr double SHADE_SURFACE_GREY = 0.8;   // a surface without colours
constexpr double SHADE_EDGE_GREY = 0.15;
constexpr size_t SHADE_PIECE_TRIANGLES = (size_t)1 << 18;

void shadeDrawSurface(const float *xyz, const float *normals, const unsigned char *rgb, const uint32_t *triangles,
                      size_t triangleCount);
void shadeDrawEdges(const float *xyz, const uint32_t *triangles, size_t triangleCount);

#endif
