// axis: the turntable's axis from the poses of a board that turns with it.
//
// Functions:
//   axisFit      board poses at known angles -> the axis (direction, point) and the fit
//   axisRefine   the same, refined on the corners' pixels in every photograph
//   axisTurn     the rotation by an angle about a direction
//   axisRmsDegrees  how far the poses lie from a fit's turns
//
// Poses are OpenCV's: a board point X lies at R X + t in the world (camera 1's frame).
// The turntable turns the board right-handed about the axis by each angle, so that the
// pose at angle a is P(a) = Q(n, a - a0) (P(a0) - p) + p for every board point. The
// direction comes from the relative rotations of every two poses (their rotation vectors
// are (aj - ai) n, fitted by least squares), so its sense follows the angles' order; the
// point from the circles the board's corners draw about it (one centre for all circles,
// by linear least squares in the plane across the direction). The point given is the one
// on the axis at the height of the board's corners.
#ifndef CALIBRATE_AXIS_H
#define CALIBRATE_AXIS_H

#include <vector>

#include <opencv2/core.hpp>

struct AxisPose {
  cv::Matx33d R;
  cv::Vec3d t;
  double angle;  // degrees, the turntable's
};

struct AxisFit {
  cv::Vec3d direction;  // unit
  cv::Vec3d point;
  double turnRatio;     // the poses' turn per degree of the angles (1 when they agree)
  double rmsDegrees;    // RMS angle between each pose and the fitted turn of the first
  cv::Matx33d R0;       // the board's pose at angle 0 on the fitted axis
  cv::Vec3d t0;
};

// One photograph of the board on the turntable, for axisRefine: its camera (K, D, and
// the world-to-camera R, T), its angle and its corners (OpenCV pixels, object order).
struct AxisView {
  cv::Matx33d K;
  std::vector<double> D;
  cv::Matx33d R;
  cv::Vec3d T;
  double angle;
  std::vector<cv::Point2f> corners;
};

// axisFit: 1 and *out from poses at two or more distinct angles whose pairs turn by 5 to
// 175 degrees; 0 when they do not determine the axis. object holds the board's corners.
int axisFit(const std::vector<AxisPose> &poses, const std::vector<cv::Point3f> &object, AxisFit *out);
// axisRefine: starting from fit, the axis and the board's pose at angle 0 that bring the
// corners closest to where the views saw them (Levenberg-Marquardt on pixels); rms gets
// the pixels' RMS. Gives 1, or 0 (fit unchanged) when the refinement fails.
int axisRefine(const std::vector<AxisView> &views, const std::vector<cv::Point3f> &object, AxisFit *fit,
               double *rms);
cv::Matx33d axisTurn(cv::Vec3d direction, double degrees);
// axisRmsDegrees: the RMS angle between each pose and the fit's turn of its pose at 0.
double axisRmsDegrees(const std::vector<AxisPose> &poses, const AxisFit &fit);

#endif
