#include "calibrate/corners.h"

#include <algorithm>
#include <cmath>
#include <new>

#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

namespace {

// cornerSubPix: half the side of its search window, at most, and as a share of the
// squares' side (the window must stay inside the corner's four squares). On OpenCV's
// stereo sample (real, blurred squares of 25 px) the RMS is 0.18 px up to 0.38 and 0.74 px
// at 0.45; on lumisim's sets 0.35 and 0.45 differ by their noise.
const int MAX_HALF_WINDOW = 20, MIN_HALF_WINDOW = 2;
const double WINDOW_SHARE = 0.35;
// On a picture stretched for a grazing board the squares are resampled large and sharp:
// the wider window of before keeps its accuracy there (0.084 px RMS at 0.35 on
// corners_test's board at 120 degrees, below 0.08 at 0.45).
const double STRETCHED_WINDOW_SHARE = 0.45;
const int SUBPIX_STEPS = 100;
const double SUBPIX_EPS = 1e-4;
// The detector's flags: a global threshold first (fast; with the image normalised
// and an adaptive threshold together OpenCV 4.6 can take minutes on a board stretched
// too little), then an adaptive one for uneven light.
const int PLAIN = 0;
const int UNEVEN = cv::CALIB_CB_ADAPTIVE_THRESH | cv::CALIB_CB_FAST_CHECK;
// Stretches below this are not worth the resampling.
const double LEAST_STRETCH = 1.25;

// The board on the picture reduced by scale and stretched by stretch along its rows;
// corners back in the full picture's pixels.
int detect(const cv::Mat &small, double scale, int stretch, int flags, int cols, int rows,
           std::vector<cv::Point2f> *out) {
  cv::Mat work = small;
  if (stretch > 1) cv::resize(small, work, cv::Size(), 1, stretch, cv::INTER_CUBIC);
  std::vector<cv::Point2f> found;
  if (!cv::findChessboardCorners(work, cv::Size(cols, rows), found, flags)) return 0;
  out->resize(found.size());
  for (size_t i = 0; i < found.size(); i++) {
    // Pixel centres: x' + 0.5 = (x + 0.5) * factor in each direction.
    (*out)[i].x = (float)((found[i].x + 0.5) / scale - 0.5);
    (*out)[i].y = (float)((found[i].y + 0.5) / (scale * stretch) - 0.5);
  }
  return 1;
}

// The stretch along the rows that makes the grid's cells as tall as they are wide.
double cellStretch(const std::vector<cv::Point2f> &p, int cols, int rows) {
  double xx = 0, yy = 0;
  for (int r = 0; r + 1 < rows; r++) {
    for (int c = 0; c + 1 < cols; c++) {
      const cv::Point2f a = p[r * cols + c + 1] - p[r * cols + c], b = p[(r + 1) * cols + c] - p[r * cols + c];
      xx += a.x * a.x + b.x * b.x;
      yy += a.y * a.y + b.y * b.y;
    }
  }
  double s = yy > 0 ? std::sqrt(xx / yy) : 1;
  s = std::min(std::max(s, 1.0), CORNERS_MAX_STRETCH);
  return s < LEAST_STRETCH ? 1 : s;
}

// The shortest grid line from corner (c, r) to a neighbour, in the picture stretched by s.
double nearestNeighbour(const std::vector<cv::Point2f> &p, int cols, int rows, int c, int r, double s) {
  double least = 1e300;
  const int dc[4] = {1, -1, 0, 0}, dr[4] = {0, 0, 1, -1};
  for (int k = 0; k < 4; k++) {
    const int cc = c + dc[k], rr = r + dr[k];
    if (cc < 0 || rr < 0 || cc >= cols || rr >= rows) continue;
    const cv::Point2f d = p[rr * cols + cc] - p[r * cols + c];
    least = std::min(least, std::hypot(d.x, d.y * s));
  }
  return least;
}

// Mean grey level of the picture in a small box around (x, y), or -1 outside it.
double greyAround(const cv::Mat &grey, cv::Point2f q, int half) {
  const int x = (int)std::lround(q.x), y = (int)std::lround(q.y);
  if (x - half < 0 || y - half < 0 || x + half >= grey.cols || y + half >= grey.rows) return -1;
  return cv::mean(grey(cv::Rect(x - half, y - half, 2 * half + 1, 2 * half + 1)))[0];
}

// Puts the corners in the board's own order (see the header).
void canonical(const cv::Mat &grey, int cols, int rows, std::vector<cv::Point2f> *p) {
  std::vector<cv::Point2f> &q = *p;
  auto at = [&](int c, int r) -> cv::Point2f & { return q[r * cols + c]; };
  // Handedness: the printed side is seen, so x turns towards y as in the picture.
  const cv::Point2f a = at(cols - 1, 0) - at(0, 0), b = at(0, rows - 1) - at(0, 0);
  if (a.x * b.y - a.y * b.x < 0) {
    for (int r = 0; r < rows; r++) std::reverse(q.begin() + r * cols, q.begin() + (r + 1) * cols);
  }
  // The square outside corner (0, 0) is black, and so is the board's first square, its
  // diagonal neighbour: sampled inside the board, it is in the picture even when the
  // board's edge is not.
  auto cell = [&](int c, int r) {
    const cv::Point2f centre = 0.25f * (at(c, r) + at(c + 1, r) + at(c, r + 1) + at(c + 1, r + 1));
    const cv::Point2f d = at(c + 1, r + 1) - at(c, r);
    const int half = std::max(1, (int)(0.15 * std::min(std::fabs(d.x), std::fabs(d.y)) + 0.5));
    return greyAround(grey, centre, half);
  };
  const double first = cell(0, 0), last = cell(cols - 2, rows - 2);
  int turn;
  if ((cols + rows) % 2 == 1 && first >= 0 && last >= 0)
    turn = first > last;  // the black one comes first
  else
    turn = at(0, 0).x + at(0, 0).y > at(cols - 1, rows - 1).x + at(cols - 1, rows - 1).y;
  if (turn) std::reverse(q.begin(), q.end());
}

}  // namespace

int cornersFind(const cv::Mat &grey, int cols, int rows, int hint, CornersFound *out) {
  try {
    if (grey.empty() || grey.type() != CV_8UC1 || cols < 2 || rows < 2) return 0;
    const double scale = std::min(1.0, (double)CORNERS_DETECT_WIDTH / grey.cols);
    cv::Mat small = grey;
    if (scale < 1) cv::resize(grey, small, cv::Size(), scale, scale, cv::INTER_AREA);
    std::vector<cv::Point2f> rough;
    int found = 0, used = hint;
    if (hint > 1) found = detect(small, scale, hint, PLAIN, cols, rows, &rough);
    for (int s : CORNERS_STRETCHES) {
      if (found) break;
      used = s;
      if (s != hint) found = detect(small, scale, s, PLAIN, cols, rows, &rough);
      // Uneven light (a real photograph's): the adaptive threshold, slower, on the
      // picture as it is before any stretch.
      if (!found && s == 1) found = detect(small, scale, s, UNEVEN, cols, rows, &rough);
    }
    if (!found && hint > 1) found = detect(small, scale, used = hint, UNEVEN, cols, rows, &rough);
    if (!found) return CORNERS_NONE;
    const double stretch = cellStretch(rough, cols, rows);
    cv::Mat work = grey;
    if (stretch > 1)
      cv::resize(grey, work, cv::Size(grey.cols, (int)std::lround(grey.rows * stretch)), 0, 0, cv::INTER_LINEAR);
    const double sy = (double)work.rows / grey.rows;
    std::vector<cv::Point2f> fine(rough.size());
    // Each corner with a window as large as its own squares allow: a board seen at a
    // slant has squares of very different sizes.
    for (int r = 0; r < rows; r++) {
      for (int c = 0; c < cols; c++) {
        const int i = r * cols + c;
        const double share = sy > 1 ? STRETCHED_WINDOW_SHARE : WINDOW_SHARE;
        int half = std::max(MIN_HALF_WINDOW, std::min(MAX_HALF_WINDOW, (int)(share *
                                                                             nearestNeighbour(rough, cols, rows, c, r, sy))));
        std::vector<cv::Point2f> one = {cv::Point2f(rough[i].x, (float)((rough[i].y + 0.5) * sy - 0.5))};
        // The window stays inside the picture (beyond it cornerSubPix would see copied
        // border pixels); a corner with no room for the smallest is off the picture.
        const int room = (int)std::floor(std::min(std::min(one[0].x, work.cols - 1 - one[0].x),
                                                  std::min(one[0].y, work.rows - 1 - one[0].y))) - 1;
        half = std::min(half, room);
        if (half < MIN_HALF_WINDOW) return CORNERS_AT_EDGE;
        cv::cornerSubPix(work, one, cv::Size(half, half), cv::Size(-1, -1),
                         cv::TermCriteria(cv::TermCriteria::EPS + cv::TermCriteria::COUNT, SUBPIX_STEPS, SUBPIX_EPS));
        fine[i] = one[0];
      }
    }
    for (cv::Point2f &f : fine) f.y = (float)((f.y + 0.5) / sy - 0.5);
    canonical(grey, cols, rows, &fine);
    out->points = fine;
    out->stretch = sy;
    out->detectStretch = used;
    return CORNERS_FOUND;
  } catch (const cv::Exception &) {
    return CORNERS_NONE;
  } catch (const std::bad_alloc &) {
    return CORNERS_NONE;
  }
}
