// shade: how surfaces and dense clouds are lit: a mesh drawn as a shaded surface (a
// headlight, both sides lit, optional edges), and eye-dome lighting of the picture.
//
// Functions:
//   shadeDrawSurface   triangles with their normals and colours, lit by a headlight
//   shadeDrawEdges     the triangles' edges over the surface drawn before
//   shadeEyeDome       eye-dome lighting of the picture drawn: depth steps darkened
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

// Eye-dome lighting: each drawn pixel is darkened by how far its neighbours at
// SHADE_EDL_RADIUS pixels (eight directions) lie nearer the eye, in log depth, so that a
// dense cloud of one colour reads as a shape; a background neighbour counts as a step of
// SHADE_EDL_EDGE (none: the gaps of a sparse cloud would darken every point).
constexpr int SHADE_EDL_RADIUS = 2;
constexpr double SHADE_EDL_STRENGTH = 600.0;
constexpr double SHADE_EDL_EDGE = 0.0;

// shadeEyeDome: reads the canvas's colour and depth (width x height), shades, and writes
// the colour back; zNear, zFar and orthographic are the projection's. 1, or 0 when memory
// runs out (the picture is left as drawn). Leaves both matrices as it found them.
int shadeEyeDome(int width, int height, double zNear, double zFar, int orthographic);

#endif
