/*
 * Turns the photographs of a folder into two calibrated cameras, camera 2's place relative to
 * camera 1 and, where there are turntable photographs, the turntable's axis. calibRun clears the
 * result and hands it to calibrate, which passes one CalibResult through the stages in a fixed
 * order: boards, each camera alone (or a rig file), the pair, the axis. Each stage reads what the
 * earlier ones left there, above all the photographs' found and used marks and the cameras' K and
 * D. A stage that fails gives 0 with the reason in why and often advice in next; calibRun makes
 * the Status from it and catches exceptions. calibReport and calibRigText then read the result
 * without changing it.
 */
#include "calibrate/calib.h"

#include <algorithm>
#include <cstdarg>
#include <cmath>
#include <map>
#include <new>
#include <thread>

#include <opencv2/calib3d.hpp>

#include "calibrate/axis.h"
#include "calibrate/boards.h"
#include "calibrate/calset.h"
#include "formats/quote.h"
#include "scanner/rig.h"

// Text beyond CALIB_MESSAGE_SIZE - 1 characters is cut without a sign, so long output must be
// joined from several calls, as calibRigText does. The arguments go to vsnprintf: a std::string
// must be passed by its c_str().
std::string calibFormat(const char *fmt, ...) {
  char buf[CALIB_MESSAGE_SIZE];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  return buf;
}

namespace {

const double PI = 3.14159265358979323846;
// The optimisers stop at 200 iterations or at a change below 1e-12, whichever comes first;
// calibrateCamera and stereo share both limits.
const int CALIBRATE_STEPS = 200;
const double CALIBRATE_EPS = 1e-12;

// The points run row by row and are matched with a photograph's corners by index, so both must
// keep one order: with 9 columns and a square of 1, point 10 is (1, 1, 0). The square's unit
// becomes the unit of every length derived from the board, such as the baseline and the axis
// point. z stays 0, which the planar pose solver used below requires.
std::vector<cv::Point3f> boardPoints(const CalibOptions *o) {
  std::vector<cv::Point3f> p;
  for (int r = 0; r < o->rows; r++)
    for (int c = 0; c < o->cols; c++) p.push_back(cv::Point3f((float)(c * o->square), (float)(r * o->square), 0));
  return p;
}

// Takes a copy because it sorts, and callers need their errors left in pose order. An even count
// gives the upper of the two middle values: 1, 2, 3, 4 gives 3.
double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The limit beyond which a pose's RMS is far beyond the others'.
double outlierLimit(const std::vector<double> &errs) {
  // The floor takes over where the median is tiny; without it, a set that fits very well would
  // have photographs named for differences of no importance.
  return std::max(CALIB_OUTLIER_FACTOR * median(errs), CALIB_OUTLIER_FLOOR);
}

// The rational lens adds k4, k5 and k6 to k1, k2, p1, p2 and k3, so this flag and lensSize's 8 or
// 5 must change together.
int lensFlags(const CalibOptions *o) { return o->lens == CALIB_LENS_RATIONAL ? cv::CALIB_RATIONAL_MODEL : 0; }
size_t lensSize(const CalibOptions *o) { return o->lens == CALIB_LENS_RATIONAL ? 8 : 5; }

// One camera's calibration from its pose photographs; photographs far beyond the others
// are named, and with --drop-worst left out and the calibration made again without them.
int calibrateCamera(const CalibOptions *o, int cam, CalibResult *r, std::string *why, std::string *next) {
  const std::vector<cv::Point3f> board = boardPoints(o);
  CalibCamera &c = r->camera[cam - 1];
  // The second round runs only when the first left photographs out, and it names none itself, so
  // at most one batch is dropped.
  for (int round = 0; round < 2; round++) {
    std::vector<std::vector<cv::Point3f>> obj;
    std::vector<std::vector<cv::Point2f>> img;
    std::vector<int> index;
    cv::Size size;
    for (size_t i = 0; i < r->photos.size(); i++) {
      CalibPhoto &p = r->photos[i];
      if (p.kind != CALSET_POSE || p.camera != cam || !p.found) continue;
      // The first round marks every found pose photograph of this camera; the second keeps to the
      // marks that the first round cleared. The pair is later built from the same marks.
      if (round == 0) p.used = 1;
      if (!p.used) continue;
      obj.push_back(board);
      img.push_back(p.corners);
      index.push_back((int)i);
      // The last photograph's size stands for all of them, which holds because calibrate runs
      // boardsCheckSizes first.
      size = cv::Size(p.width, p.height);
    }
    // Tested in both rounds, since leaving photographs out can bring the count under the minimum.
    // The subtraction in the advice is unsigned and cannot wrap inside this branch.
    if ((int)obj.size() < CALIB_MIN_PAIRS) {
      *why = calibFormat("camera %d: the board was found in %zu pose photograph(s), too few to calibrate it", cam,
                    obj.size());
      *next = calibFormat("photograph the board in %zu more poses with camera %d (and camera 2 beside it), wholly in "
                     "view, tilted by up to 45 degrees in different directions",
                     CALIB_MIN_PAIRS - obj.size(), cam);
      return 0;
    }
    // stdIn holds the standard deviations in the order fx, fy, cx, cy, k1, k2, p1, p2, k3, so its
    // entry 8 belongs to k3, which is entry 4 of D. A k3 of 0.05 with a deviation of 0.08 is less
    // certain than it is large, and the camera is then fitted again with k3 held at 0.
    cv::Mat K, D, stdIn, stdEx, perView;
    std::vector<cv::Mat> rv, tv;
    const cv::TermCriteria until(cv::TermCriteria::COUNT + cv::TermCriteria::EPS, CALIBRATE_STEPS, CALIBRATE_EPS);
    c.rms = cv::calibrateCamera(obj, img, size, K, D, rv, tv, stdIn, stdEx, perView, lensFlags(o), until);
    // k3 only where the boards tell it: a lens of narrow view that the boards cover only in
    // the middle leaves it free to bend the picture's corners (measured: 11 px there on
    // the built-in rig, with no lens at all).
    if (o->lens == CALIB_LENS_STANDARD && stdIn.at<double>(8) > std::fabs(D.at<double>(4)))
      c.rms = cv::calibrateCamera(obj, img, size, K, D, rv, tv, stdIn, stdEx, perView, cv::CALIB_FIX_K3, until);
    c.K = cv::Matx33d(K);
    c.D.assign(D.begin<double>(), D.end<double>());
    // Cuts or pads to the lens's own number of coefficients, whatever length OpenCV gave back.
    // calibReport reads D[4] unasked, so there must never be fewer than 5.
    c.D.resize(lensSize(o), 0.0);
    c.width = size.width;
    c.height = size.height;
    c.views = (int)obj.size();
    // A fraction of fx, taken from the worse of the two focal deviations: 12 px at an fx of 2400
    // gives 0.005, or 0.50 % in the message below.
    c.focalSpread = std::max(stdIn.at<double>(0), stdIn.at<double>(1)) / c.K(0, 0);
    std::vector<double> errs;
    for (size_t k = 0; k < index.size(); k++) {
      // Row k of perView belongs to the k-th board handed to OpenCV, not to the k-th photograph;
      // index leads back to the photograph, as skipped ones leave gaps.
      r->photos[index[k]].rms = perView.at<double>((int)k);
      errs.push_back(perView.at<double>((int)k));
    }
    const double limit = outlierLimit(errs);
    int left = 0;
    for (int i : index) {
      CalibPhoto &p = r->photos[i];
      if (round > 0 || p.rms <= limit) continue;
      if (o->dropWorst) {
        // Clearing the mark is what keeps the photograph out of the second round, out of the pair
        // and out of the report's lists. Its rms keeps the first round's value.
        p.used = 0;
        r->notes.push_back(calibFormat("%s: reprojection RMS %.3f px, far beyond the others' (median %.3f px); left out",
                                       p.name.c_str(), p.rms, median(errs)));
        left++;
      } else {
        r->warnings.push_back(calibFormat("warning: %s: reprojection RMS %.3f px, far beyond the others' (median %.3f "
                                          "px): a blurred or moved board? (--drop-worst leaves it out)",
                                          p.name.c_str(), p.rms, median(errs)));
      }
    }
    if (!left) break;
  }
  // Starts below any RMS so that the first used photograph is taken, even one with an error of 0.
  // The test of used matters: a photograph left out still carries its large rms and would win
  // otherwise.
  c.worstRms = -1;
  for (const CalibPhoto &p : r->photos) {
    if (p.kind == CALSET_POSE && p.camera == cam && p.used && p.rms > c.worstRms) {
      c.worstRms = p.rms;
      c.worst = p.name;
    }
  }
  // Judged after the rounds, on the final fit. Boards that barely change tilt can fit with a small
  // RMS and still leave the focal length open, because a longer lens and a more distant board look
  // alike.
  if (c.focalSpread > CALIB_MAX_FOCAL_SPREAD) {
    *why = calibFormat("camera %d: the focal length is ill-determined (%.2f %% standard deviation): the boards barely "
                  "change tilt",
                  cam, 100 * c.focalSpread);
    *next = "photograph the board tilted by 30 to 45 degrees towards each side (left, right, up and down), at "
            "different distances";
    return 0;
  }
  return 1;
}

// The pair's poses: camera 1's and camera 2's photographs of each pose both used.
struct Pairs {
  // The four vectors run in step: entry k of each belongs to the pose numbered pose[k].
  std::vector<std::vector<cv::Point3f>> obj;
  std::vector<std::vector<cv::Point2f>> img1, img2;
  std::vector<int> pose;
};

// Camera 1's photographs are indexed by pose number, then camera 2's are matched to them, so the
// pairs follow the order of camera 2's photographs. A pose whose photograph calibrateCamera left
// out for either camera drops out here as well. dropped holds pose numbers, not indices.
Pairs pairsOf(const CalibOptions *o, const CalibResult *r, const std::vector<int> &dropped) {
  const std::vector<cv::Point3f> board = boardPoints(o);
  std::map<int, int> first;  // pose number -> camera 1's photograph
  for (size_t i = 0; i < r->photos.size(); i++) {
    const CalibPhoto &p = r->photos[i];
    if (p.kind == CALSET_POSE && p.camera == 1 && p.used) first[p.number] = (int)i;
  }
  Pairs s;
  for (const CalibPhoto &p : r->photos) {
    if (p.kind != CALSET_POSE || p.camera != 2 || !p.used || !first.count(p.number)) continue;
    if (std::find(dropped.begin(), dropped.end(), p.number) != dropped.end()) continue;
    s.obj.push_back(board);
    // Reading first[] for a missing number would insert photograph 0; the count test above rules
    // that out.
    s.img1.push_back(r->photos[first[p.number]].corners);
    s.img2.push_back(p.corners);
    s.pose.push_back(p.number);
  }
  return s;
}

// How many of camera cam's used pose photographs are not in a pair.
int unpaired(const CalibResult *r, int cam, const Pairs &s) {
  // A pose dropped from the pair counts too, since its photographs stay marked as used.
  // calibratePair then holds the intrinsics in its second fit.
  int n = 0;
  for (const CalibPhoto &p : r->photos)
    if (p.kind == CALSET_POSE && p.camera == cam && p.used &&
        std::find(s.pose.begin(), s.pose.end(), p.number) == s.pose.end())
      n++;
  return n;
}

// One stereoCalibrate on the pairs s from the cameras' calibrations; the pair's RMS per
// pose into errs.
double stereo(const CalibOptions *o, const CalibResult *r, const Pairs &s, int flags, cv::Mat K[2], cv::Mat D[2],
              cv::Mat *R, cv::Mat *T, std::vector<double> *errs) {
  for (int c = 0; c < 2; c++) {
    // A cv::Mat made from a vector shares its memory, and stereoCalibrate writes to K and D when
    // it refines them. The clones keep the cameras in r as they were, so each call starts from the
    // cameras' own calibrations.
    K[c] = cv::Mat(r->camera[c].K).clone();
    D[c] = cv::Mat(r->camera[c].D).clone();
  }
  cv::Mat E, F, perView;
  // The picture size serves OpenCV only for a first guess of the intrinsics. Callers pass a flag
  // that fixes K and D or starts from them, so camera 1's size can stand here even if camera 2's
  // differs.
  const double rms = cv::stereoCalibrate(s.obj, s.img1, s.img2, K[0], D[0], K[1], D[1],
                                         cv::Size(r->camera[0].width, r->camera[0].height), *R, *T, E, F, perView,
                                         flags | lensFlags(o),
                                         cv::TermCriteria(cv::TermCriteria::COUNT + cv::TermCriteria::EPS,
                                                          CALIBRATE_STEPS, CALIBRATE_EPS));
  errs->assign(s.pose.size(), 0);
  for (size_t k = 0; k < s.pose.size(); k++) {
    // Both cameras see the same number of corners, so the root of the mean square of their two RMS
    // values is the RMS over all corners of the pose: 0.3 and 0.4 px give 0.354 px.
    const double e1 = perView.at<double>((int)k, 0), e2 = perView.at<double>((int)k, 1);
    (*errs)[k] = std::sqrt((e1 * e1 + e2 * e2) / 2);
  }
  return rms;
}

// Each pose's disagreement with the others, robustly: every pose's two photographs give
// camera 2's place relative to camera 1 (each camera's own view of the board); the one that
// brings the others' boards closest (the median of their RMS) stands for all, and each
// pose's RMS, in camera 2's pixels, under it is its error. A least-squares fit would let
// one moved board drag every pose's error up with its own.
std::vector<double> pairDisagreement(const CalibOptions *o, const CalibResult *r, const Pairs &s) {
  const std::vector<cv::Point3f> board = boardPoints(o);
  const size_t n = s.pose.size();
  std::vector<cv::Matx33d> R1(n), Rk(n);
  std::vector<cv::Vec3d> t1(n), Tk(n);
  for (size_t k = 0; k < n; k++) {
    cv::Vec3d rv[2], tv[2];
    cv::Matx33d Rb[2];
    for (int c = 0; c < 2; c++) {
      const std::vector<cv::Point2f> &img = c ? s.img2[k] : s.img1[k];
      // IPPE solves directly for a flat board and needs no starting pose; the refinement after it
      // then lowers the reprojection error from that start.
      cv::solvePnP(board, img, r->camera[c].K, r->camera[c].D, rv[c], tv[c], false, cv::SOLVEPNP_IPPE);
      cv::solvePnPRefineLM(board, img, r->camera[c].K, r->camera[c].D, rv[c], tv[c]);
      cv::Rodrigues(rv[c], Rb[c]);
    }
    R1[k] = Rb[0];
    t1[k] = tv[0];
    // From X1 = Rb1 X + t1 and X2 = Rb2 X + t2, removing the board point X gives X2 = Rk X1 + Tk
    // with these two values. Were nothing moved and nothing blurred, every pose would give the
    // same pair.
    Rk[k] = Rb[1] * Rb[0].t();
    Tk[k] = tv[1] - Rk[k] * tv[0];
  }
  // Places each board by camera 1's view, carries it into camera 2 by candidate j and compares it
  // with the corners seen there. For k equal to j this is camera 2's own pose again, so a
  // candidate scores only its own fitting error on itself; the verdict comes from the other poses.
  auto errorsUnder = [&](size_t j) {
    std::vector<double> e(n);
    std::vector<cv::Point2f> projected;
    for (size_t k = 0; k < n; k++) {
      cv::Vec3d rv;
      cv::Rodrigues(Rk[j] * R1[k], rv);
      cv::projectPoints(board, rv, Rk[j] * t1[k] + Tk[j], r->camera[1].K, r->camera[1].D, projected);
      double sum = 0;
      for (size_t i = 0; i < projected.size(); i++) {
        const cv::Point2f d = projected[i] - s.img2[k][i];
        sum += d.x * d.x + d.y * d.y;
      }
      e[k] = std::sqrt(sum / projected.size());
    }
    return e;
  };
  std::vector<double> best;
  double least = 1e300;
  for (size_t j = 0; j < n; j++) {
    std::vector<double> e = errorsUnder(j);
    // With nine still boards and one moved, a still pose's candidate fits most boards and has a
    // small median, while the moved one misfits the other nine and has a large one. The winner's
    // errors therefore stay small except at the moved pose. Equal medians keep the earlier pose,
    // so the choice is repeatable.
    const double m = median(e);
    if (m < least) {
      least = m;
      best = e;
    }
  }
  return best;
}

// r->pairs must be set before the call, since both texts are made from it. Gives 0 so that a
// caller can return its result directly.
int tooFewPairs(CalibResult *r, std::string *why, std::string *next) {
  *why = calibFormat("the board was found in both cameras' photographs of only %d pose(s)", r->pairs);
  *next = calibFormat("photograph the board in %d more poses, wholly in view of both cameras", CALIB_MIN_PAIRS - r->pairs);
  return 0;
}

// The pair: first with each camera's own calibration held, which tells the poses whose two
// photographs disagree (a board moved between them) without letting them bend the lenses;
// then, without such poses, refined together. A pose that disagrees and is kept (no
// --drop-worst) keeps the cameras' own calibrations.
int calibratePair(const CalibOptions *o, CalibResult *r, std::string *why, std::string *next) {
  Pairs s = pairsOf(o, r, std::vector<int>());
  r->pairs = (int)s.obj.size();
  if (r->pairs < CALIB_MIN_PAIRS) return tooFewPairs(r, why, next);
  cv::Mat K[2], D[2], R, T;
  std::vector<double> errs;
  // This RMS, and K, D, R and T with it, stand as the final result when a disagreeing pose is
  // kept; otherwise the second fit below replaces them.
  r->stereoRms = stereo(o, r, s, cv::CALIB_FIX_INTRINSIC, K, D, &R, &T, &errs);
  const std::vector<double> apart = pairDisagreement(o, r, s);
  // The limit is taken from pairDisagreement's errors and not from errs, which come from the
  // least-squares fit that a moved board has already pulled.
  const double limit = outlierLimit(apart);
  std::vector<int> dropped;
  for (size_t k = 0; k < apart.size(); k++) {
    if (apart[k] <= limit) continue;
    if (o->dropWorst) {
      dropped.push_back(s.pose[k]);
      r->notes.push_back(calibFormat("pose %02d: stereo RMS %.3f px, far beyond the others' (median %.3f px); left "
                                     "out of the pair",
                                     s.pose[k], apart[k], median(apart)));
    } else {
      r->warnings.push_back(calibFormat("warning: pose %02d: stereo RMS %.3f px, far beyond the others' (median %.3f "
                                        "px): a board moved between the two photographs? (--drop-worst leaves it out)",
                                        s.pose[k], apart[k], median(apart)));
    }
  }
  // Stays 0 whenever --drop-worst is given, because the disagreeing poses are then gone from the
  // second fit. It is also 0 when no pose disagrees, so the second fit is the usual path.
  const int disagree =
      !o->dropWorst && std::any_of(apart.begin(), apart.end(), [limit](double e) { return e > limit; });
  if (!disagree) {
    if (!dropped.empty()) {
      // s must be rebuilt before the second fit: errs will follow its poses, and the list of worst
      // pairs below looks up pose numbers in it by the same index.
      s = pairsOf(o, r, dropped);
      r->pairs = (int)s.obj.size();
      if (r->pairs < CALIB_MIN_PAIRS) return tooFewPairs(r, why, next);
    }
    // Each camera's calibration is the start, refined with the pair: on rendered boards
    // this gave the rotation between the cameras to 0.007 degrees instead of 0.018 with the
    // intrinsics fixed, and the baseline to 0.0001 % instead of 0.02 % (lumisim
    // --compare-rig). A camera that saw the board in poses the other did not keeps the
    // calibration those gave it.
    const int flags = unpaired(r, 1, s) || unpaired(r, 2, s) ? cv::CALIB_FIX_INTRINSIC : cv::CALIB_USE_INTRINSIC_GUESS;
    r->stereoRms = stereo(o, r, s, flags, K, D, &R, &T, &errs);
  }
  // Indices are sorted instead of the errors, so that each error still finds its pose number. The
  // stable sort keeps poses of equal error in their order.
  std::vector<size_t> order(errs.size());
  for (size_t k = 0; k < order.size(); k++) order[k] = k;
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return errs[a] > errs[b]; });
  r->worstPairs.clear();
  for (size_t k = 0; k < order.size() && (int)k < CALIB_WORST_NAMED; k++)
    r->worstPairs.push_back(calibFormat("pose %02d %.3f px", s.pose[order[k]], errs[order[k]]));
  // Takes points from camera 1's frame to camera 2's: X2 = R X1 + T. calibrateTurntable and
  // calibRigText rely on this direction.
  r->R = cv::Matx33d(R);
  r->T = cv::Vec3d(T);
  for (int c = 0; c < 2; c++) {
    // After a fit with fixed intrinsics these are the values already there. The cameras' rms,
    // views and worst pose are not touched and still describe each camera's own calibration.
    r->camera[c].K = cv::Matx33d(K[c]);
    r->camera[c].D.assign(D[c].begin<double>(), D[c].end<double>());
    r->camera[c].D.resize(lensSize(o), 0.0);
  }
  return 1;
}

// gcd(0, b) gives b, so a step that starts at 0 takes the first difference as it is.
int gcd(int a, int b) { return b ? gcd(b, a % b) : a; }

// The turntable photograph whose board disagrees with its name: each left out in turn, the
// others' fit; the one farthest from the turn that fit gives its angle, when it lies
// beyond CALIB_TURN_OUTLIER_DEGREES and the others agree. Gives its index, or -1.
int misnamedTurn(const std::vector<AxisPose> &poses, const std::vector<cv::Point3f> &board, double *degrees) {
  int worst = -1;
  // Starting at the limit makes one comparison do two jobs: an angle must exceed the limit, and
  // then every earlier candidate.
  double most = CALIB_TURN_OUTLIER_DEGREES;
  for (size_t i = 0; i < poses.size(); i++) {
    std::vector<AxisPose> others = poses;
    others.erase(others.begin() + (long)i);
    AxisFit fit;
    // The others can judge the one left out only if they give an axis and turn about one degree
    // for each degree of their names.
    if (!axisFit(others, board, &fit) || std::fabs(fit.turnRatio - 1) > CALIB_TURN_TOLERANCE) continue;
    std::vector<AxisPose> one(1, poses[i]);
    const double off = axisRmsDegrees(one, fit);
    // The second condition tells the culprit from the rest: leaving out a good photograph leaves
    // the misnamed one among the others, whose own error then stays high. A board photographed at
    // 40 degrees but named 60 shows an error of about 20 once it is the one left out.
    if (off > most && axisRmsDegrees(others, fit) < CALIB_TURN_OUTLIER_DEGREES / 2) {
      most = off;
      worst = (int)i;
    }
  }
  *degrees = most;
  // With -1, degrees holds just the limit and not a measured angle, so callers must test the index
  // first.
  return worst;
}

int calibrateTurntable(const CalibOptions *o, CalibResult *r, std::string *why, std::string *next) {
  const std::vector<cv::Point3f> board = boardPoints(o);
  std::vector<AxisPose> poses;
  std::vector<AxisView> views;
  // angles takes the photographs whose board was found, named takes every turntable photograph,
  // since the scan's angles are read from the names even where the board was not found. photo
  // leads from an entry of poses back to its photograph.
  std::vector<int> angles, named, photo;
  for (size_t i = 0; i < r->photos.size(); i++) {
    CalibPhoto &p = r->photos[i];
    if (p.kind != CALSET_TURNTABLE) continue;
    named.push_back(p.number);
    if (!p.found) continue;
    const CalibCamera &c = r->camera[p.camera - 1];
    // Needed although boardsCheckSizes has run: that compares photographs with one another, while
    // a camera from a rig file brings its size from the file. K would not fit a picture of another
    // size.
    if (p.width != c.width || p.height != c.height) {
      *why = calibFormat("\"%s\" is %d x %d, but camera %d's photographs are %d x %d", p.name.c_str(), p.width, p.height,
                         p.camera, c.width, c.height);
      return 0;
    }
    cv::Vec3d rv, tv;
    cv::solvePnP(board, p.corners, c.K, c.D, rv, tv, false, cv::SOLVEPNP_IPPE);
    cv::solvePnPRefineLM(board, p.corners, c.K, c.D, rv, tv);
    cv::Matx33d Rb;
    cv::Rodrigues(rv, Rb);
    AxisView v;
    v.K = c.K;
    v.D = c.D;
    // Camera 1 is the common frame, so its own view gets no rotation or shift. Both cameras'
    // photographs can then serve one axis.
    v.R = p.camera == 1 ? cv::Matx33d::eye() : r->R;
    v.T = p.camera == 1 ? cv::Vec3d(0, 0, 0) : r->T;
    v.angle = p.number;
    v.corners = p.corners;
    views.push_back(v);
    // Into camera 1's frame: X1 = R^T (X2 - T).
    AxisPose pose;
    pose.R = v.R.t() * Rb;
    pose.t = v.R.t() * (tv - v.T);
    pose.angle = p.number;
    poses.push_back(pose);
    photo.push_back((int)i);
    angles.push_back(p.number);
    p.used = 1;
  }
  // Both cameras may photograph one angle, and that is still one angle for the axis: 000, 030 and
  // 060 from each camera make 6 photographs but 3 angles.
  std::sort(angles.begin(), angles.end());
  angles.erase(std::unique(angles.begin(), angles.end()), angles.end());
  r->turnPhotos = (int)poses.size();
  r->turnAngles = (int)angles.size();
  if (r->turnAngles < CALIB_MIN_ANGLES) {
    *why = calibFormat("the board on the turntable was found at %d angle(s); the axis needs %d", r->turnAngles,
                  CALIB_MIN_ANGLES);
    *next = "photograph the board lying on the turntable at every angle of the scan (\"Camera 1 Rotacao 000.png\", "
            "\"Camera 1 Rotacao 030.png\", ...), at 3 angles at least";
    return 0;
  }
  AxisFit fit;
  // The order of the checks below matters: a single misnamed photograph can spoil the fit or its
  // turn ratio, so it is looked for first and named, before the general messages. When the fit
  // fails, the short circuit keeps fit's fields from being read.
  const int fitted = axisFit(poses, board, &fit);
  if (!fitted || std::fabs(fit.turnRatio - 1) > CALIB_TURN_TOLERANCE ||
      fit.rmsDegrees > CALIB_TURN_OUTLIER_DEGREES / 2) {
    double off = 0;
    const int bad = misnamedTurn(poses, board, &off);
    if (bad >= 0) {
      const CalibPhoto &p = r->photos[photo[bad]];
      *why = calibFormat("\"%s\": the board there lies %.1f degrees from where the other turntable photographs put "
                         "angle %d",
                         p.name.c_str(), off, p.number);
      *next = calibFormat("check that \"%s\" is named with its turntable angle, or remove it", p.name.c_str());
      return 0;
    }
  }
  if (!fitted) {
    *why = "the turntable photographs do not determine an axis: the board turns too little between them";
    *next = "photograph the board on the turntable at angles 30 degrees or more apart";
    return 0;
  }
  if (std::fabs(fit.turnRatio - 1) > CALIB_TURN_TOLERANCE) {
    *why = calibFormat("the board on the turntable turns %.2f degrees for each degree of the photographs' names", fit.turnRatio);
    *next = "check that each \"Rotacao\" photograph is named with its turntable angle";
    return 0;
  }
  double rms = 0;
  // Starts from the fit above and measures in pixels over all the views. The error in degrees is
  // computed after it, so that it belongs to the axis that is stored.
  axisRefine(views, board, &fit, &rms);
  r->axis = fit.direction;
  r->point = fit.point;
  r->turnRmsPixels = rms;
  r->turnRmsDegrees = axisRmsDegrees(poses, fit);
  if (o->anglesGiven) {
    r->first = o->first;
    r->step = o->step;
    r->count = o->count;
  } else {
    // The step is the greatest common divisor of the distances from the smallest angle, so gaps do
    // not matter: 0, 30 and 90 give a step of 30 and a count of 90 / 30 + 1 = 4, with 60 included.
    // The division needs two different angles, so the CALIB_MIN_ANGLES check must stay ahead of
    // it.
    std::sort(named.begin(), named.end());
    named.erase(std::unique(named.begin(), named.end()), named.end());
    int step = 0;
    for (size_t i = 1; i < named.size(); i++) step = gcd(step, named[i] - named[0]);
    r->first = named[0];
    r->step = step;
    r->count = (named.back() - named[0]) / step + 1;
  }
  // Set last, so that after a failure above neither the report nor the rig text shows an axis.
  r->turntable = 1;
  return 1;
}

// The cameras of a rig file, in camera 1's frame and OpenCV's conventions (the rig reader's
// own turned back: rows from the top, p1's sign, y and z of the camera frame).
int camerasFromRig(const CalibOptions *o, CalibResult *r, std::string *why) {
  CamRig rig;
  char reason[512];
  if (!rigRead(o->rig.c_str(), &rig, reason, sizeof reason)) {
    *why = calibFormat("rig file \"%s\": %s", Quoted(o->rig.c_str()).c_str(), reason);
    return 0;
  }
  cv::Matx33d R[2];
  cv::Vec3d T[2];
  for (int c = 0; c < 2; c++) {
    const CameraModel &m = rig.camera[c];
    CalibCamera &k = r->camera[c];
    // Counting rows from the other edge mirrors cy: with a height of 1080, a cy of 500 becomes
    // 579.
    k.K = cv::Matx33d(m.f, 0, m.cx, 0, m.fy, (m.height - 1) - m.cy, 0, 0, 1);
    k.D.assign(m.k, m.k + CAM_DISTORTION);
    // Mirroring y changes the sign of p1's terms only; the radial terms and p2 keep theirs.
    k.D[2] = -k.D[2];
    while (k.D.size() > 5 && k.D.back() == 0) k.D.pop_back();
    // Zeros at the end beyond the fifth coefficient have been removed, and OpenCV takes 5 or 8
    // coefficients but not 6 or 7. A nonzero k5 with a k6 of 0 leaves 7, which goes back to 8
    // here.
    if (k.D.size() > 5) k.D.resize(8, 0.0);
    k.width = m.width;
    k.height = m.height;
    // The -1 values mark errors that were not measured; calibReport does not print them for given
    // cameras.
    k.rms = -1;
    k.views = 0;
    k.focalSpread = 0;
    k.worstRms = -1;
    for (int i = 0; i < 3; i++)
      for (int j = 0; j < 3; j++) R[c](i, j) = (i == 0 ? 1 : -1) * matGet(m.R, i + 1, j + 1);
    // The file gives the camera's centre C, and X = R (Xw - C) makes the shift -R C. R must
    // already have its y and z rows turned; turning two rows keeps it a rotation.
    T[c] = -(R[c] * cv::Vec3d(m.C.x, m.C.y, m.C.z));
  }
  // Camera 2 relative to camera 1: X2 = R2 R1^T (X1 - T1) + T2.
  r->R = R[1] * R[0].t();
  r->T = T[1] - r->R * T[0];
  r->stereoRms = -1;
  r->pairs = 0;
  return 1;
}

}  // namespace

CalibOptions calibDefaults() {
  CalibOptions o;
  o.in = ".";
  o.cols = 9;
  o.rows = 6;
  o.square = 1;
  o.anglesGiven = 0;
  o.first = 0;
  // 12 steps of 30 degrees reach from 0 to 330, a full turn. These values count only when
  // anglesGiven is set; otherwise the angles come from the names.
  o.step = 30;
  o.count = 12;
  // hardware_concurrency gives 0 where the number cannot be told, so at least one thread is set
  // below.
  o.threads = (int)std::thread::hardware_concurrency();
  if (o.threads < 1) o.threads = 1;
  o.dropWorst = 0;
  o.lens = CALIB_LENS_STANDARD;
  return o;
}

namespace {

int calibrate(const CalibOptions *o, CalibResult *r, std::string *why, std::string *next) {
  if (!boardsList(o, &r->photos, why)) return 0;
  if (!o->rig.empty()) {
    if (!camerasFromRig(o, r, why)) return 0;
    r->camerasGiven = r->camerasDone = 1;
    size_t poses = 0;
    for (const CalibPhoto &p : r->photos) poses += p.kind == CALSET_POSE;
    // Removed before the partner check and the search for boards, so with a rig file a pose
    // photograph without a partner is no failure and no time goes into its corners.
    r->photos.erase(std::remove_if(r->photos.begin(), r->photos.end(),
                                   [](const CalibPhoto &p) { return p.kind == CALSET_POSE; }),
                    r->photos.end());
    if (poses)
      r->notes.push_back(calibFormat("the cameras are those of \"%s\": the %zu pose photograph(s) are not used",
                                     Quoted(o->rig.c_str()).c_str(), poses));
    if (r->photos.empty()) {
      *why = calibFormat("no turntable photographs in \"%s\"", Quoted(o->in.c_str()).c_str());
      *next = "photograph the board lying on the turntable at each angle of the scan (\"Camera 1 Rotacao 000.png\", "
              "\"Camera 1 Rotacao 030.png\", ...)";
      return 0;
    }
  }
  if (r->photos.empty()) {
    *why = calibFormat("no calibration photographs in \"%s\"", Quoted(o->in.c_str()).c_str());
    *next = "photograph the board held in front of both cameras (\"Camera 1 Pose 01.png\", \"Camera 2 Pose "
            "01.png\", ...) and lying on the turntable at each angle (\"Camera 1 Rotacao 000.png\", ...)";
    return 0;
  }
  // Every pose is a pair.
  for (const CalibPhoto &p : r->photos) {
    if (p.kind != CALSET_POSE) continue;
    int partner = 0;
    for (const CalibPhoto &q : r->photos)
      if (q.kind == CALSET_POSE && q.number == p.number && q.camera != p.camera) partner = 1;
    // Checked on the names alone, before the slow search for corners. The other camera's number is
    // 3 - camera: 2 for 1, and 1 for 2.
    if (!partner) {
      *why = calibFormat("\"%s\" has no partner: pose %02d was photographed by camera %d only", p.name.c_str(), p.number,
                         p.camera);
      *next = calibFormat("photograph pose %02d with camera %d too (the board where it was), or remove the photograph",
                          p.number, 3 - p.camera);
      return 0;
    }
  }
  if (!boardsFind(o, &r->photos, why)) return 0;
  if (!boardsCheckSizes(r->photos, why)) return 0;
  int seen = 0;
  for (const CalibPhoto &p : r->photos) {
    // A board that runs out of the picture is unusable but was recognised, so it speaks for the
    // right board size. Of 20 photographs, 10 seen pass the test below and 9 fail it.
    seen += p.found || p.atEdge;
    if (p.atEdge)
      r->notes.push_back(calibFormat("%s: the board runs out of the picture; left out", p.name.c_str()));
    else if (!p.found)
      r->notes.push_back(calibFormat("%s: no board of %dx%d inner corners found; left out", p.name.c_str(), o->cols, o->rows));
  }
  // A board of another size than the one asked for is found in few photographs, if any
  // (a part of a larger board can pass for a smaller one).
  if (2 * seen < (int)r->photos.size()) {
    *why = calibFormat("no board of %dx%d inner corners in %zu of the %zu photographs in \"%s\"", o->cols, o->rows,
                       r->photos.size() - seen, r->photos.size(), Quoted(o->in.c_str()).c_str());
    *next = "check --board: it counts the inner corners (where four squares meet), columns x rows; and "
            "photograph the whole board, in sharp focus";
    return 0;
  }
  // The order is fixed: the pair starts from both cameras' K, D and used marks, and the turntable
  // needs the pair's R and T to bring camera 2's views into camera 1's frame.
  if (!r->camerasGiven) {
    for (int cam = 1; cam <= 2; cam++)
      if (!calibrateCamera(o, cam, r, why, next)) return 0;
    if (!calibratePair(o, r, why, next)) return 0;
    r->camerasDone = 1;
  }
  int turntable = 0;
  for (const CalibPhoto &p : r->photos) turntable += p.kind == CALSET_TURNTABLE;
  // Pose photographs alone are a full success: the cameras are calibrated and r->turntable stays
  // 0.
  if (!turntable) return 1;
  return calibrateTurntable(o, r, why, next);
}

}  // namespace

// A result may be used again, since the lists and marks are cleared here. The cameras' values are
// not, so they count only when camerasDone is set. After a failure the notes and warnings gathered
// so far remain, and if only the turntable failed, camerasDone stays 1 and calibReport still
// prints the cameras.
Status calibRun(const CalibOptions *o, CalibResult *r, std::string *next) {
  next->clear();
  r->photos.clear();
  r->notes.clear();
  r->warnings.clear();
  r->worstPairs.clear();
  r->camerasGiven = r->camerasDone = r->turntable = 0;
  r->turnPhotos = r->turnAngles = 0;
  std::string why;
  try {
    if (calibrate(o, r, &why, next)) return statusOk();
    // Passed through "%s" because why can hold file names, and a percent sign in one would
    // otherwise be read as a format.
    return statusFail("%s", why.c_str());
  } catch (const cv::Exception &e) {
    // OpenCV's own words name its source files; ours name the step.
    next->clear();
    return statusFail("OpenCV failed (%s)", Quoted(e.err.c_str()).c_str());
  } catch (const std::bad_alloc &) {
    next->clear();
    return statusFail("not enough memory for the calibration");
  }
}

namespace {

// The worst of camera cam's used poses, worst first.
std::string worstPoses(const CalibResult *r, int cam) {
  // Pointers into r->photos, sorted instead of copies; they hold as long as the vector is not
  // changed, which a const result ensures here.
  std::vector<const CalibPhoto *> used;
  for (const CalibPhoto &p : r->photos)
    if (p.kind == CALSET_POSE && p.camera == cam && p.used) used.push_back(&p);
  std::stable_sort(used.begin(), used.end(), [](const CalibPhoto *a, const CalibPhoto *b) { return a->rms > b->rms; });
  std::string s;
  for (size_t k = 0; k < used.size() && (int)k < CALIB_WORST_NAMED; k++)
    s += calibFormat("%s%s %.3f px", k ? ", " : "", used[k]->name.c_str(), used[k]->rms);
  return s;
}

}  // namespace

void calibReport(const CalibResult *r, FILE *out) {
  for (const std::string &n : r->notes) std::fprintf(out, "%s\n", n.c_str());
  for (const std::string &w : r->warnings) std::fprintf(out, "%s\n", w.c_str());
  // Notes and warnings are printed even after a failed run, but nothing of the cameras, whose
  // fields may be unset until camerasDone is 1.
  if (!r->camerasDone) return;
  for (int cam = 1; cam <= 2; cam++) {
    const CalibCamera &c = r->camera[cam - 1];
    if (r->camerasGiven)
      std::fprintf(out, "camera %d: held as given\n", cam);
    else
      std::fprintf(out, "camera %d: %d poses, reprojection RMS %.3f px (worst: %s, %.3f px)\n", cam, c.views, c.rms,
                   c.worst.c_str(), c.worstRms);
    std::fprintf(out, "  fx %.3f, fy %.3f, cx %.3f, cy %.3f; k1 %.5f, k2 %.5f, p1 %.6f, p2 %.6f, k3 %.5f", c.K(0, 0),
                 c.K(1, 1), c.K(0, 2), c.K(1, 2), c.D[0], c.D[1], c.D[2], c.D[3], c.D[4]);
    if (c.D.size() >= 8) std::fprintf(out, "; k4 %.5f, k5 %.5f, k6 %.5f", c.D[5], c.D[6], c.D[7]);
    std::fprintf(out, "\n");
    if (r->camerasGiven) continue;
    for (const CalibPhoto &p : r->photos)
      if (p.kind == CALSET_POSE && p.camera == cam && p.used) std::fprintf(out, "  %s: %.3f px\n", p.name.c_str(), p.rms);
    std::fprintf(out, "  worst poses: %s\n", worstPoses(r, cam).c_str());
  }
  cv::Vec3d rv;
  // The length of the rotation vector is the angle of the rotation in radians, hence the norm
  // times 180 / PI below. The norm of T is the baseline, in the unit of the board's square or of
  // the rig file.
  cv::Rodrigues(r->R, rv);
  if (r->camerasGiven) {
    std::fprintf(out, "stereo: held as given; baseline %.4f; angle between the cameras %.3f degrees\n", cv::norm(r->T),
                 cv::norm(rv) * 180 / PI);
  } else {
    std::fprintf(out, "stereo: %d pairs, RMS %.3f px; baseline %.4f; angle between the cameras %.3f degrees\n", r->pairs,
                 r->stereoRms, cv::norm(r->T), cv::norm(rv) * 180 / PI);
    std::string worst;
    for (size_t k = 0; k < r->worstPairs.size(); k++) worst += (k ? ", " : "") + r->worstPairs[k];
    std::fprintf(out, "  worst pairs: %s\n", worst.c_str());
  }
  if (!r->turntable) return;
  // Camera 1's vertical: up its picture, -y in its frame.
  const double up = std::fabs(r->axis[1]);
  // fabs makes the axis's sign irrelevant, and min keeps a rounding just above 1 from turning acos
  // into NaN. A y component of -0.99985 prints as about 1 degree.
  std::fprintf(out,
               "turntable: %d photographs at %d angles; axis (%.5f, %.5f, %.5f), %.3f degrees from camera 1's vertical, "
               "through (%.3f, %.3f, %.3f); fit RMS %.3f px, %.4f degrees\n",
               r->turnPhotos, r->turnAngles, r->axis[0], r->axis[1], r->axis[2], std::acos(std::min(1.0, up)) * 180 / PI,
               r->point[0], r->point[1], r->point[2], r->turnRmsPixels, r->turnRmsDegrees);
  std::fprintf(out, "angles: first %d, step %d, count %d\n", r->first, r->step, r->count);
}

// Needs a result whose camerasDone is 1. The world is camera 1's frame: camera 1 gets the identity
// and a zero shift, camera 2 the pair's R and T. The rotations and the axis carry 15 digits so
// that they stay orthogonal and of unit length when read back.
std::string calibRigText(const CalibResult *r) {
  std::string s = "{\n  \"cameras\": [\n";
  for (int cam = 0; cam < 2; cam++) {
    const CalibCamera &c = r->camera[cam];
    const cv::Matx33d R = cam == 0 ? cv::Matx33d::eye() : r->R;
    const cv::Vec3d T = cam == 0 ? cv::Vec3d(0, 0, 0) : r->T;
    s += calibFormat("    {\n      \"image_size\": [%d, %d],\n", c.width, c.height);
    s += calibFormat("      \"K\": [[%.12g, 0, %.12g], [0, %.12g, %.12g], [0, 0, 1]],\n", c.K(0, 0), c.K(0, 2), c.K(1, 1),
                c.K(1, 2));
    s += "      \"D\": [";
    for (size_t k = 0; k < c.D.size(); k++) s += calibFormat("%s%.12g", k ? ", " : "", c.D[k]);
    s += "],\n";
    s += calibFormat("      \"R\": [[%.15g, %.15g, %.15g],\n            [%.15g, %.15g, %.15g],\n            [%.15g, %.15g, "
                "%.15g]],\n",
                R(0, 0), R(0, 1), R(0, 2), R(1, 0), R(1, 1), R(1, 2), R(2, 0), R(2, 1), R(2, 2));
    // JSON allows no comma after the last element, so only the first camera's block ends with one.
    s += calibFormat("      \"T\": [%.12g, %.12g, %.12g]\n    }%s\n", T[0], T[1], T[2], cam == 0 ? "," : "");
  }
  // Without an axis the text ends after the cameras; otherwise the next piece closes the same list
  // with a comma and goes on with the turntable and the angles.
  if (!r->turntable) return s + "  ]\n}\n";
  s += calibFormat("  ],\n  \"turntable\": {\"point\": [%.12g, %.12g, %.12g], \"axis\": [%.15g, %.15g, %.15g]},\n",
              r->point[0], r->point[1], r->point[2], r->axis[0], r->axis[1], r->axis[2]);
  s += calibFormat("  \"angles\": {\"first\": %d, \"step\": %d, \"count\": %d}\n}\n", r->first, r->step, r->count);
  return s;
}
