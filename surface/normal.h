// normal: the normals of one pass's points, from that pass alone.
//
// Functions:
//   normalEstimate   points of one angle (its own frame) seen by one camera -> unit normals
//                    toward the cameras
//   normalAcross     normals of points whose own angle has no neighbour across, from the
//                    points of every angle around them
//
// A dense pass has one point per row of camera 1 along each stripe boundary (of camera 2
// for the points it saw alone). Each point is put back at its pixel in the camera that
// saw it; its tangent along the boundary comes from the
// same boundary a few rows up and down, its tangent across from the next boundaries on
// its row (left and right). Where both sides are there, the tangent is the circle's
// through the three points, so that the curvature does not tilt it. The normal is their
// cross product, turned toward the cameras that saw the point (both are on its outer
// side): no orientation is guessed across the object.
#ifndef SURFACE_NORMAL_H
#define SURFACE_NORMAL_H

#include <cstddef>

#include "scanner/cam.h"

// Rows searched up and down the boundary, and how far along the row (pixels) the same
// boundary may have moved per row.
constexpr int NORMAL_ALONG_ROWS = 3;
constexpr double NORMAL_ALONG_SHIFT = 1.5;
// A neighbour across farther than this (scene units), or whose direction is closer to the
// line of sight than this cosine, lies over a depth jump.
constexpr double NORMAL_ACROSS_MAX = 12.0;
constexpr double NORMAL_JUMP_COSINE = 0.9;
// Tangents closer to parallel than this sine give no normal.
constexpr double NORMAL_MIN_SINE = 0.2;

// normalEstimate: xyz (3 doubles per point, the pass's own frame: the object at that
// angle, the cameras where the rig puts them; all seen by camera, 1 or 2, whose rows they
// are put back on) into normals (3 floats per point, toward both cameras) and the unit
// tangents along the boundary (3 floats per point). A point without the neighbours it
// needs gets (0, 0, 0) for what it lacks. Gives the number of points with a normal, or -1
// when memory fails.
long normalEstimate(const double *xyz, size_t count, const CamRig *rig, int camera, float *normals, float *along);

// A thin part (a leg, a tail) holds one boundary per row at each angle, so its points
// have no neighbour across in their own angle; the boundaries of the other angles lie
// beside them, parallel. Their tangent across then comes from the nearest points of any
// angle on either side within NORMAL_FILL_RADIUS, in a slab of NORMAL_FILL_SLAB across
// the tangent along; the orientation is still their own cameras'.
constexpr double NORMAL_FILL_RADIUS = 4.0;
constexpr double NORMAL_FILL_SLAB = 0.4;
constexpr double NORMAL_FILL_MIN = 0.3;  // nearer points lie on the same boundary

// normalAcross: for every point i with a zero normal and a tangent along, in one frame:
// xyz, normals, along (3 floats each), eye (3 floats per point: where the camera whose rows
// gave its tangent along is in that frame) and eye2 (the other camera that saw it, or eye
// again when none did: the normal faces the mean of both); its curve as normalEstimate's, without the
// curvature along. Gives how many normals it made, or -1 when memory
// fails.
long normalAcross(const float *xyz, float *normals, const float *along, const float *eye, const float *eye2,
                  size_t count);

// The normals above are tilted by the noise of a few points. normalRefine fits a quadric
// height field over each point's tangent plane to the points of its own angle within
// NORMAL_FIT_RADIUS (Gaussian weights of NORMAL_FIT_SIGMA; points whose normal differs by
// more than NORMAL_FIT_AGREE left out), or of every angle where its own are too narrow
// across (a weighted spread below NORMAL_FIT_SPREAD): the point moves onto the fitted
// surface, its normal becomes the surface's and curve receives the curvature.
constexpr double NORMAL_FIT_RADIUS = 4;
constexpr double NORMAL_FIT_SIGMA = 2;
constexpr double NORMAL_FIT_AGREE = 0.5;
constexpr double NORMAL_FIT_SPREAD = 0.8;
// curve (NORMAL_CURVE floats per point): the unit tangent t along the boundary, then the
// second fundamental form in (t, n x t): k_tt, k_t(nxt), k_(nxt)(nxt), positive where
// the surface bends away from its normal (a ball seen from outside), each clamped to
// NORMAL_MAX_CURVATURE; all 0 for a point without a fit.
constexpr int NORMAL_CURVE = 6;
constexpr double NORMAL_MAX_CURVATURE = 1.0;
// normalRefine: xyz, normals, along (3 floats per point, one frame; a zero normal: not
// used, not fitted), pass: each point's angle index. Gives the number of points fitted,
// or -1 when memory fails.
long normalRefine(float *xyz, float *normals, const float *along, const int *pass, size_t count, float *curve);

#endif
