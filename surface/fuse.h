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
// quadrics extrapolated that far off the surface) are replaced by it too. The rim of the
// valued vertices, next to those without value, is extrapolated from one side; the closed
// surface replaces it by the extension too (smoothRim), as the open one loses its border
// (surface.h).
//
// The open surface asks for more evidence than the closed one (evidence and spread against
// closedEvidence and closedSpread), and keeps none of the extension: the closed surface
// fills what the open one leaves out anyway. What each of these choices was measured to
// give on lumisim's horse is in docs/methods.md ("The mesh").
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
