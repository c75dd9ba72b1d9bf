// calib: a rig from a folder of chessboard photographs (calset's names): the corners of
// every photograph, each camera's calibration, the pair's, and the turntable's axis.
//
// Functions:
//   calibDefaults   options with the defaults
//   calibRun        folder -> CalibResult, or why not and what to photograph next
//   calibReport     CalibResult -> the report
//   calibRigText    CalibResult -> the text of its rig file
//   calibFormat     a message, printf style (for boards.cpp too)
//
// Everything follows OpenCV's conventions (pixels from the top left, R and T world to
// camera); the world frame is camera 1's, as stereoCalibrate gives it, and lengths are in
// the unit of the board's square. Photographs whose board is not found, and those whose
// own reprojection RMS is far beyond the others', are named in the result's notes and left
// out. OpenCV's exceptions and a lack of memory end at this module's edge as errors.
#ifndef CALIBRATE_CALIB_H
#define CALIBRATE_CALIB_H

#include <cstdio>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

constexpr int CALIB_MIN_PAIRS = 6;
constexpr int CALIB_MIN_ANGLES = 3;
// A photograph whose RMS exceeds both this factor times the median and the floor (pixels)
// is left out.
constexpr double CALIB_OUTLIER_FACTOR = 4.0;
constexpr double CALIB_OUTLIER_FLOOR = 0.5;
// The focal length's standard deviation, relative, beyond which the boards' tilts did not
// determine it.
constexpr double CALIB_MAX_FOCAL_SPREAD = 0.003;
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
};

struct CalibPhoto {
  std::string name;  // in the folder
  int kind, camera, number;
  int width, height;
  int found;         // the board was found
  int used;          // and it went into the calibration
  double rms;        // its own reprojection RMS in pixels; -1 when not computed
  std::vector<cv::Point2f> corners;
};

struct CalibCamera {
  cv::Matx33d K;
  std::vector<double> D;  // k1, k2, p1, p2, k3
  int width, height;
  double rms;             // reprojection RMS over its poses, pixels
  int views;
  double focalSpread;     // the focal length's relative standard deviation
  std::string worst;      // the photograph with the largest RMS
  double worstRms;
};

struct CalibResult {
  std::vector<CalibPhoto> photos;
  std::vector<std::string> notes;  // photographs named and left out, and why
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
// calibRun: 1 with *out filled; 0 with why (one line naming the file or the figure at
// fault) and next (what to photograph next, or empty when nothing will help).
int calibRun(const CalibOptions *o, CalibResult *out, std::string *why, std::string *next);
void calibReport(const CalibResult *r, FILE *out);
std::string calibRigText(const CalibResult *r);
// At most CALIB_MESSAGE_SIZE - 1 bytes: a longer message is cut.
constexpr size_t CALIB_MESSAGE_SIZE = 1024;
std::string calibFormat(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

#endif
