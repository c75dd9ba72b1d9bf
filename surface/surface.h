// surface: the mesh stage of a scan, from its passes' points to one coloured mesh.
//
// Functions:
//   surfaceDefaults   the stage's options without flags
//   surfaceBuild      a scan's points (per pass, own frames) -> mesh in the frame of angle 0
//
// The stage: normals per pass (normal.h), every pass turned into the frame of angle 0 as
// the combined list is (camRigAlignment), the turntable's top found (turntable.h) and,
// unless kept, removed with everything under it, points added between each pass's
// boundaries (densify.h), one surface fused from all passes (fuse.h), and colours blended
// from the nearest points.
#ifndef SURFACE_SURFACE_H
#define SURFACE_SURFACE_H

#include <cstddef>

#include "scanner/cam.h"
#include "reconstruct/pts.h"
#include "surface/fuse.h"
#include "surface/mesh.h"
#include "surface/turntable.h"

// Fewer points with a normal than this make no surface.
constexpr long SURFACE_MIN_POINTS = 200;
// Points this far above the turntable's top still belong to it (its noise and the fused
// surface's reach); the cut lies there.
constexpr double SURFACE_TURNTABLE_CLEARANCE = 0.3;
// Colours: Gaussian width of the blend, and the farthest point that may give a colour.
constexpr double SURFACE_COLOUR_SIGMA = 0.5;
constexpr double SURFACE_COLOUR_REACH = 3.0;
// The open surface loses its border's triangles, this many rings: its rim is built from
// the points seen most obliquely and is extrapolated from one side, and holds most of its
// error (measured in docs/methods.md, "The mesh").
constexpr int SURFACE_BORDER_RINGS = 1;

// A scan: pass i's points are first[i] .. first[i + 1] - 1, i < rig->angleCount, in that
// pass's own frame; colours (may be null) before the gain.
struct SurfaceScan {
  const double *xyz;
  const PtsColour *colours;
  float gain;
  const size_t *first;
  const CamRig *rig;
  const unsigned char *single;  // 1 per point: 0 seen by both cameras, 1 by camera 1 alone, 2 by
                                // camera 2 alone (may be null: all 0)
};

struct SurfaceOptions {
  int watertight;
  int keepTurntable;
  FuseParams fuse;
};
SurfaceOptions surfaceDefaults();

struct SurfaceReport {
  long points;        // in the scan
  long single[2];     // of them, seen by camera c + 1 alone and used (single.h), before the turntable's cut
  long withNormal;    // of them, with a normal
  long densified;     // points added between the boundaries (densify.h) and used
  TurntablePlane turntable;
  long removed;       // points on or under the turntable's top, left out (added ones not counted)
  FuseReport fuse;
  MeshTopology topology;
};

// surfaceBuild: gives 1, or 0 with *mesh empty and the reason in why, in lumistrip's words:
// too few points ("pontos insuficientes para uma superficie: N com normal, no minimo
// 200"), or not enough memory ("memoria insuficiente para a malha").
int surfaceBuild(const SurfaceScan *scan, const SurfaceOptions *o, Mesh *mesh, SurfaceReport *report,
                 char *why, size_t whySize);

#endif
