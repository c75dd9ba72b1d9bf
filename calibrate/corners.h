// corners: the inner corners of a printed chessboard in a photograph.
//
// Functions:
//   cornersFind   grey picture -> the board's inner corners, in the board's own order
//
// Corners come in OpenCV's pixels (column from the left, row from the top, pixel centres
// at whole numbers) and in the order of OpenCV's object points: corner (c, r) at index
// r * cols + c, where (c, r) are the board's own: the square outside corner (0, 0) is black,
// and the board's x axis (along c) turns towards its y axis (along r) as the picture's x
// turns towards its y when the printed side is seen (so the board's z axis points away
// from the camera). A board with cols + rows odd has one such order; with cols + rows even
// the square outside the last corner is black too, and of its two orders the one whose
// corner (0, 0) lies nearer the picture's top left is given.
//
// The board is found with OpenCV's detector on the picture reduced to at most
// CORNERS_DETECT_WIDTH columns (fast and unaffected by the sensor's noise) and, when it is
// not found there, on that picture stretched along its rows (a board seen at a grazing
// angle, such as one lying on a turntable, whose squares are several times wider than
// tall); its corners are then placed to a small fraction of a pixel by cornerSubPix on the
// full picture, stretched so that the squares are square again.
#ifndef CALIBRATE_CORNERS_H
#define CALIBRATE_CORNERS_H

#include <vector>

#include <opencv2/core.hpp>

constexpr int CORNERS_DETECT_WIDTH = 800;
constexpr double CORNERS_MAX_STRETCH = 8.0;
constexpr int CORNERS_STRETCHES[] = {1, 2, 3, 4, 6};  // tried in this order after the hint

struct CornersFound {
  std::vector<cv::Point2f> points;  // cols * rows, in the order above
  double stretch;                   // the stretch the corners were placed on (1: none)
  int detectStretch;                // the stretch the detector found the board on
};

// What cornersFind found.
constexpr int CORNERS_NONE = 0;
constexpr int CORNERS_FOUND = 1;
// The board was seen, but a corner lies too near the picture's edge to be placed (the
// board runs out of the picture): no corners are given.
constexpr int CORNERS_AT_EDGE = 2;

// cornersFind: CORNERS_FOUND when the board of cols x rows inner corners is in the 8-bit
// grey picture, with its corners in *out; CORNERS_NONE when it is not (also when OpenCV
// fails or memory runs out); CORNERS_AT_EDGE as above. hint, when above 1, is a stretch to
// try first (the last one that worked).
int cornersFind(const cv::Mat &grey, int cols, int rows, int hint, CornersFound *out);

#endif
