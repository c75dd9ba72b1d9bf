// single: which of the points one camera saw alone the surface uses.
//
// Functions:
//   singleNearPairs   the scan without the one-camera points far from, or right beside, the
//                     points both cameras saw
//   singleOffPairs    one-camera points off the surface the points around them bend into
//
// A point one camera saw alone lies where its ray meets its code's light plane
// (match.h's matchSingle): its error is the plane's times the ray's slant (median 0.025 on
// lumisim's horse, 0.2 RMS, a few on the wrong plane or at a boundary's blurred end). It
// then tells the fusion where the surface goes on, never where it lies (weight 0): giving
// it a share in the distances made the error beyond 1 unit grow more than the
// completeness. The measurements behind this file's constants are in docs/methods.md
// ("The mesh").
#ifndef SURFACE_SINGLE_H
#define SURFACE_SINGLE_H

#include <cstddef>
#include <vector>

#include "reconstruct/pts.h"
#include "surface/surface.h"

constexpr double SINGLE_WEIGHT = 0.0;

// Used only within SINGLE_REACH[c] of a point both cameras saw, of any angle (those
// farther are mostly on the wrong light plane), and not nearer than SINGLE_GAP (they add
// nothing there). Camera 2's reach is shorter: the surface its points add farther out is
// carried by fewer two-camera points, and a longer reach raised the error's 90th percentile.
constexpr double SINGLE_REACH[2] = {2.5, 0.75};
constexpr double SINGLE_GAP = 0.5;

// singleNearPairs: scan (scan->single set) without its one-camera points beyond the reach
// above (positions compared in the frame of angle 0) into xyz, colours (when scan has
// them), single and first, laid out as scan's. Gives 1, or 0 when memory fails.
int singleNearPairs(const SurfaceScan *scan, std::vector<double> *xyz, std::vector<PtsColour> *colours,
                    std::vector<unsigned char> *single, std::vector<size_t> *first);

// A one-camera point at a boundary's end (where the blur bends the boundary) or on a wrong
// plane lies off the surface that the two-camera points around it (within SINGLE_REACH[0])
// bend into: the Gaussian-weighted (SINGLE_BEND_SIGMA) mean of its distances to their
// quadrics (normal.h's curve) above SINGLE_BEND drops it. On lumisim's horse camera 2's
// worst points (1 to 2 units off the surface) lay 0.5 to 2 units off those quadrics, the
// good ones within 0.25; it drops about a quarter of each camera's points.
constexpr double SINGLE_BEND = 0.2;
constexpr double SINGLE_BEND_SIGMA = 1.0;

// singleOffPairs: xyz, normals (3 floats per point, one frame), curve (NORMAL_CURVE floats
// per point) and single (normal.h's normalRefine done): the normals of the one-camera points
// so found are cleared (a point without a normal is not used). Gives the number dropped, or
// -1 when memory fails.
long singleOffPairs(const float *xyz, float *normals, const float *curve, const unsigned char *single,
                    size_t count);

#endif
