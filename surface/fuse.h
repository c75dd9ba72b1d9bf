// fuse: one surface from the oriented points of every angle.
//
// Functions:
//   fuseDefaults   the parameters below
//   fuseSurface    oriented points -> triangle mesh
//
// Every vertex of a regular grid near the points gets a signed distance: the weighted
// mean of its distances to the tangent planes of the points around it (Gaussian weights;
// points facing away from the local mean normal, the far side of a thin part, are left
// out). A vertex whose nearest point is farther than the evidence radius gets none, so
// that the surface stops where the points stop; nor does one beyond the last points (their
// weighted centre more than edge away along the surface) unless points lie all around it
// (no empty angle wider than gap: between two stripe boundaries), nor one whose points
// disagree about the distance by more than spread (an edge the boundaries cannot resolve). The zero set is cut out of the grid's
// tetrahedra (six per cube, all sharing the cube's main diagonal, which tiles space
// consistently); a tetrahedron with a vertex without a value is skipped. The zero set of
// a piecewise linear function is never self-intersecting, its edges are shared by at most
// two triangles, and it is oriented by the function's gradient: outwards.
//
// Watertight: every grid vertex gets a value. Vertices without evidence are inside or
// outside by the points' winding number (taken on a coarser grid, so that holes close
// smoothly midway), relaxed towards their neighbours; the grid's outer layer is outside,
// and so the zero set is closed. Those within band of valued vertices take instead the
// thin-plate extension of the valued ones (fill.h), which carries the surface's slope and
// curvature across the gaps between stripe boundaries; values beyond trust (the points'
// quadrics extrapolated that far off the surface) are replaced by it too. On the horse:
// completeness 86.0 -> 89.9 %; on the seen surface p90 0.488 -> 0.447, beyond 1 unit
// 0.64 -> 0.53 %; over the whole mesh p90 1.11 -> 0.92, beyond 1 unit 11.3 -> 9.1 %.
//
// The rim of the valued vertices, next to those without value, is extrapolated from one
// side; the closed surface replaces it by the extension too (smoothRim), as the open one
// loses its border (surface.h). Where the open mesh lies, the closed one's 90th
// percentile went 0.148 -> 0.134 (the open mesh's own: 0.129), over the whole mesh 0.88
// -> 0.77, for 1.2 points of completeness (89.9 -> 88.8 %).
//
// The open surface asks for more evidence than the closed one (evidence 1.5 and spread
// 0.25 against 2.0 and 0.3): at 2.0 and 0.3 its 90th percentile was 0.169 and 0.20 % of
// it lay more than 1 unit off, on the bayer rendering, where the surface bridges the
// creases at the legs' roots; the closed surface fills what is left out anyway, and more
// evidence serves it better (completeness 89.1 % at 1.5 and 0.25).
//
// The open surface keeps none of that extension: measured on the horse, keeping it in
// gaps of up to 4 units between valued vertices (with the curves drawn between
// boundaries) took completeness 76.4 -> 82.1 %, but p90 0.167 -> 0.257 and beyond 1 unit
// 0.16 -> 0.73 %: the vertices more than a unit off grew from 300 to 1,070, at the hooves,
// the head's top and along the body's sides.
//
// A cut plane (a unit axis and a height along it) may remove everything below it:
// vertices below are outside (watertight) or without value.
#ifndef SURFACE_FUSE_H
#define SURFACE_FUSE_H

#include <cstddef>

#include "surface/mesh.h"

struct FuseParams {
  double voxel;      // grid spacing
  double radius;     // neighbours searched within
  double sigma;      // Gaussian weight's width
  double evidence;   // nearest point farther than this: no value
  double agree;      // least cosine between a point's normal and the nearest point's
  double edge;       // farthest the points' weighted centre may lie along the surface
  double gap;        // widest empty angle (radians) about a vertex that still counts as surrounded
  double spread;     // largest weighted deviation of the points' distances at a vertex
  double closedEvidence, closedSpread;  // the same for the watertight surface
  double band;       // vertices this near valued ones (along each axis) get their smooth extension; 0: none
  double trust;      // watertight: in that band, values larger than this (farther off the surface) are replaced too
  int smoothRim;     // watertight: valued vertices next to one without value are replaced too
  int watertight;
  int cut;           // 1: the cut plane below applies
  double cutAxis[3];
  double cutHeight;  // along cutAxis, from the origin
};
FuseParams fuseDefaults();

// What fuseSurface did.
struct FuseReport {
  long gridVertices;  // of the grid
  long valued;        // with a signed distance from the points
};

// fuseSurface: xyz and normals (3 floats each, one frame) of count points into mesh
// (vertices, triangles and vertex normals; no colours). Gives 1, or 0 when memory fails
// or the grid would be larger than FUSE_MAX_GRID_VERTICES (mesh emptied).
constexpr double FUSE_MAX_GRID_VERTICES = 4e8;
// curve: NORMAL_CURVE floats per point (normal.h), or null: each point's tangent plane
// then bends by its curvatures across and along (a quadric), which keeps the fused surface
// on curved parts between boundaries several units apart.
// weight: one per point, its share in the distances against the others (null: all alike);
// a point of weight 0 still counts as evidence (the evidence radius, surrounded vertices).
int fuseSurface(const float *xyz, const float *normals, const float *curve, const float *weight, size_t count,
                const FuseParams *p, Mesh *mesh, FuseReport *report);

#endif
