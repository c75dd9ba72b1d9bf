// calib: a rig from a folder of chessboard photographs (calset's names): the corners of
// every photograph, each camera's calibration, the pair's, and the turntable's axis.
//
// Functions:
//   calibDefaults   options with the defaults
//   calibRun        folder -> CalibResult, or why not and what to photograph next
//   calibReport     CalibResult -> the report (the cameras' part alone when the run stopped
//                   at the turntable)
//   calibRigText    CalibResult -> the text of its rig file (the cameras only without a
//                   turntable)
//   calibFormat     a message, printf style (for boards.cpp too)
//
// Two roads: the cameras and the pair from the poses' photographs, then the turntable from
// its photographs when there are any (a folder without them gives a rig of the cameras
// only); or, with cameras given (o->rig, a rig file), the turntable alone, the cameras held
// as they are.
// Everything follows OpenCV's conventions (pixels from the top left, R and T world to
// camera); the world frame is camera 1's, as stereoCalibrate gives it, and lengths are in
// the unit of the board's square. Photographs whose board is not found, or runs out of the
// picture, are named in the result's notes and left out; a pose whose own reprojection RMS
// is far beyond the others' (a blurred or moved board) is named in a warning, and left out
// only with o->dropWorst. OpenCV's exceptions and a lack of memory end at this module's
// edge as errors.
#ifndef CALIBRATE_CALIB_H
#define CALIBRATE_CALIB_H

#include <cstdio>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "base/status.h"

constexpr int CALIB_MIN_PAIRS = 6;
constexpr int CALIB_MIN_ANGLES = 3;
// A pose whose RMS exceeds both this factor times the median and the floor (pixels) is
// far beyond the others.
constexpr double CALIB_OUTLIER_FACTOR = 4.0;
constexpr double CALIB_OUTLIER_FLOOR = 0.5;
// The focal length's standard deviation, relative, beyond which the boards' tilts did not
// determine it.
constexpr double CALIB_MAX_FOCAL_SPREAD = 0.003;
// How many of the worst poses the report names.
constexpr int CALIB_WORST_NAMED = 3;
// A turntable photograph whose board lies further than this (degrees) from the turn the
// others give its angle is named as misnamed.
constexpr double CALIB_TURN_OUTLIER_DEGREES = 3.0;
// The lens models: OpenCV's k1, k2, p1, p2, k3, and the rational one (k4, k5, k6 as well)
// for wide lenses.
enum { CALIB_LENS_STANDARD = 0, CALIB_LENS_RATIONAL = 1 };
// How far the board's turns may stray from the angles' (as a ratio) before the angles are
// taken to be wrong.
constexpr double CALIB_TURN_TOLERANCE = 0.05;

struct CalibOptions {
  std::string in;
  int cols, rows;     // inner corners
  double square;      // side of a square, the rig's unit
  int anglesGiven;    // 1: the rig's angles are first, step, count below, not the names'
  int first, step, count;
  int threads;
  std::string rig;    // a rig file whose cameras are held; empty: calibrate them
  int dropWorst;      // leave out the poses far beyond the others and calibrate again
  int lens;           // CALIB_LENS_...
};

struct CalibPhoto {
  std::string name;  // in the folder
  int kind, camera, number;
  int width, height;
  int found;         // the board was found
  int atEdge;        // it was seen, but runs out of the picture
  int used;          // and it went into the calibration
  double rms;        // its own reprojection RMS in pixels; -1 when not computed
  std::vector<cv::Point2f> corners;
};

struct CalibCamera {
  cv::Matx33d K;
  std::vector<double> D;  // k1, k2, p1, p2, k3 (and k4, k5, k6: the rational model)
  int width, height;
  double rms;             // reprojection RMS over its poses, pixels
  int views;
  double focalSpread;     // the focal length's relative standard deviation
  std::string worst;      // the photograph with the largest RMS
  double worstRms;
};

struct CalibResult {
  std::vector<CalibPhoto> photos;
  std::vector<std::string> notes;     // photographs named and left out, and why
  std::vector<std::string> warnings;  // poses far beyond the others, kept
  int camerasGiven;                   // the cameras came from o->rig
  int camerasDone;                    // the cameras and the pair are in (the report can give them)
  int turntable;                      // the turntable is in; 0: the rig has the cameras only
  std::vector<std::string> worstPairs;  // the pair's worst poses, worst first, with their RMS
  CalibCamera camera[2];
  cv::Matx33d R;  // camera 2's rotation and translation (camera 1's are I and 0)
  cv::Vec3d T;
  double stereoRms;
  int pairs;
  cv::Vec3d axis, point;  // the turntable's, camera 1's frame
  double turnRmsPixels, turnRmsDegrees;
  int turnPhotos, turnAngles;
  int first, step, count;  // the rig's angles
};

CalibOptions calibDefaults();
// calibRun: *out filled, or a failure naming the file or the figure at fault, with next
// saying what to photograph next (empty when nothing will help). A failure at the
// turntable leaves out->camerasDone set, so that the cameras' figures can be reported.
Status calibRun(const CalibOptions *o, CalibResult *out, std::string *next);
void calibReport(const CalibResult *r, FILE *out);
std::string calibRigText(const CalibResult *r);
// At most CALIB_MESSAGE_SIZE - 1 bytes: a longer message is cut.
constexpr size_t CALIB_MESSAGE_SIZE = 1024;
std::string calibFormat(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

#endif
