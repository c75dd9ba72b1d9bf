// turntable: the plane of the turntable's top under a scanned object.
//
// Functions:
//   turntableFind   oriented points (frame of the first angle) -> the plane, if any
//
// The top of the turntable is perpendicular to the rig's axis and faces along it, with
// (nearly) the whole object on its upper side. Heights are measured along the unit axis
// from the world origin. The plane is the height at which most points that face along the
// axis gather, refined to their median; it is found only when enough of them gather there
// (TURNTABLE_MIN_POINTS and TURNTABLE_MIN_SHARE of all points) and few of the points that
// face along the axis lie below it (TURNTABLE_MAX_BELOW; the turntable's rim faces
// sideways), with more points above it than below.
#ifndef SURFACE_TURNTABLE_H
#define SURFACE_TURNTABLE_H

#include <cstddef>

#include "scanner/cam.h"

constexpr double TURNTABLE_FACING = 0.95;     // least |cosine| between a top point's normal and the axis
constexpr double TURNTABLE_BIN = 0.25;        // height histogram's bin, scene units
constexpr double TURNTABLE_BAND = 0.3;        // points this near the plane belong to it
constexpr long TURNTABLE_MIN_POINTS = 200;
constexpr double TURNTABLE_MIN_SHARE = 0.03;
constexpr double TURNTABLE_MAX_BELOW = 0.05;  // share of the facing points more than a band under it

struct TurntablePlane {
  int found;
  double up[3];   // unit axis, pointing from the plane towards the object
  double height;  // of the plane along up
  long support;   // points within the band that face up
};

// Gives 1 (plane->found says whether a plane was found), or 0 when memory fails.
int turntableFind(const float *xyz, const float *normals, size_t count, const CamRig *rig,
                  TurntablePlane *plane);

#endif
