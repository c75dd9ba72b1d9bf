// calgrade: how far an estimated rig (a calibration's) lies from the true one.
//
// Functions:
//   calgradeCompare   true rig, estimated rig -> CalGrade
//   calgradePrint     CalGrade -> text
//
// Both rigs are compared in their own camera 1's frame (a calibration's world frame is
// camera 1's; the true rig's may be any), so each figure is one the scan feels: the
// cameras' inner parameters, camera 2's place and turn relative to camera 1, and the
// turntable axis as camera 1 sees it.
#ifndef SIMULATE_CALGRADE_H
#define SIMULATE_CALGRADE_H

#include <cstdio>

#include "scanner/cam.h"

constexpr int CALGRADE_LENS_STEP = 4;  // pixels between the lens model's checked points

struct CalGradeCamera {
  double fxError, fyError;  // relative, estimate / truth - 1
  double principalError;    // pixels, distance between the principal points
  double lensError;         // pixels, largest over the region graded
  double lensWholeError;    // pixels, largest over the whole picture
};

struct CalGrade {
  CalGradeCamera camera[2];
  double baselineError;        // relative
  double rotationError;        // degrees, camera 2's turn relative to camera 1
  double axisDirectionError;   // degrees, sense included
  double axisPositionError;    // units, from the true axis point to the estimated axis
};

// calgradeCompare: the errors of estimate against truth. region[c] (OpenCV pixels:
// x0, y0, x1, y1, rows from the top), when given, bounds where camera c + 1's lens model
// is graded (where the boards were seen); else the whole picture. The lens models are
// compared through the true camera's K, so that they alone differ.
void calgradeCompare(const CamRig *truth, const CamRig *estimate, const double (*region)[4], CalGrade *out);
void calgradePrint(const CalGrade *g, FILE *out);

#endif
