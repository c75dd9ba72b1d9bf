/*
 * Measures how far one camera rig lies from another and prints the figures. calgradeCompare first
 * grades each camera by itself, then expresses camera 2 and the turntable axis of each rig in that
 * rig's own camera 1 frame, so that the placing of the two world frames cancels out. Focal length
 * and baseline errors keep their sign, while the others are distances or angles and never
 * negative. calgradePrint turns the relative errors into percent.
 */
#include "simulate/calgrade.h"

#include <algorithm>
#include <cmath>

namespace {

const double DEGREES = 180.0 / 3.14159265358979323846;

struct M {
  double a[3][3];
};

// matGet counts rows and columns from 1, the arrays here from 0.
M rotationOf(const CameraModel &c) {
  M m;
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++) m.a[i][j] = matGet(c.R, i + 1, j + 1);
  return m;
}

void apply(const M &m, const double v[3], double out[3]) {
  for (int i = 0; i < 3; i++) out[i] = m.a[i][0] * v[0] + m.a[i][1] * v[1] + m.a[i][2] * v[2];
}

// a b^T
M timesTransposed(const M &a, const M &b) {
  // The transpose of a rotation is its inverse, so for two rotations the product is the turn that
  // leads from b to a, and the identity when they agree.
  M r;
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++) r.a[i][j] = a.a[i][0] * b.a[j][0] + a.a[i][1] * b.a[j][1] + a.a[i][2] * b.a[j][2];
  return r;
}

// The angle of a rotation matrix, in degrees; exact near zero (no arccosine there).
double angleOf(const M &r) {
  // The differences across the diagonal form a vector of length 2 sin(angle), and the trace is 1 +
  // 2 cos(angle). A quarter turn about z gives z = 2, hence s = 1 and c = 0, which is 90 degrees.
  const double x = r.a[2][1] - r.a[1][2], y = r.a[0][2] - r.a[2][0], z = r.a[1][0] - r.a[0][1];
  const double s = 0.5 * std::sqrt(x * x + y * y + z * z), c = 0.5 * (r.a[0][0] + r.a[1][1] + r.a[2][2] - 1);
  return std::atan2(s, c) * DEGREES;
}

double length(const double v[3]) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

// Camera 1's frame: where a world point or direction lies in it.
struct Frame1 {
  M r;
  double c[3];
};

Frame1 frameOf(const CamRig *rig) {
  Frame1 f;
  f.r = rotationOf(rig->camera[0]);
  f.c[0] = rig->camera[0].C.x;
  f.c[1] = rig->camera[0].C.y;
  f.c[2] = rig->camera[0].C.z;
  return f;
}

void pointIn(const Frame1 &f, Vector p, double out[3]) {
  const double d[3] = {p.x - f.c[0], p.y - f.c[1], p.z - f.c[2]};
  apply(f.r, d, out);
}

// Unlike a point, a direction is turned but not shifted by the camera's centre. It must not be
// zero, since its length divides the result.
void directionIn(const Frame1 &f, Vector v, double out[3]) {
  const double d[3] = {v.x, v.y, v.z};
  apply(f.r, d, out);
  const double l = length(out);
  for (int i = 0; i < 3; i++) out[i] /= l;
}

// Largest pixel distance between the two lens models through the true K, over the
// pixels of the box (this module's rows: bottom-up).
double lensError(const CameraModel &truth, const CameraModel &estimate, double x0, double y0, double x1, double y1) {
  CameraModel mixed = truth;
  for (int i = 0; i < CAM_DISTORTION; i++) mixed.k[i] = estimate.k[i];
  double worst = 0;
  // Points are taken from the lower corner in fixed steps, so the far edge may be passed over:
  // from 0 to 639 in steps of 4 the last one is 636.
  for (double y = y0; y <= y1; y += CALGRADE_LENS_STEP) {
    for (double x = x0; x <= x1; x += CALGRADE_LENS_STEP) {
      double xu, yu, xd, yd;
      // The pixel is undistorted with the true lens and distorted again with the estimated one.
      // Equal coefficients bring it back to where it started, so the remaining shift is the error.
      camUndistort(truth, x, y, &xu, &yu);
      camDistort(mixed, xu, yu, &xd, &yd);
      worst = std::max(worst, std::hypot(xd - x, yd - y));
    }
  }
  return worst;
}

}  // namespace

void calgradeCompare(const CamRig *truth, const CamRig *estimate, const double (*region)[4], CalGrade *out) {
  for (int c = 0; c < 2; c++) {
    const CameraModel &t = truth->camera[c], &e = estimate->camera[c];
    CalGradeCamera &g = out->camera[c];
    g.fxError = e.f / t.f - 1;
    g.fyError = e.fy / t.fy - 1;
    g.principalError = std::hypot(e.cx - t.cx, e.cy - t.cy);
    g.lensWholeError = lensError(t, e, 0, 0, t.width - 1, t.height - 1);
    g.lensError = g.lensWholeError;
    if (region) {
      const double *r = region[c];
      // Rows from the top into this module's rows from the bottom.
      g.lensError = lensError(t, e, r[0], (t.height - 1) - r[3], r[2], (t.height - 1) - r[1]);
    }
  }
  const Frame1 ft = frameOf(truth), fe = frameOf(estimate);
  double bt[3], be[3];
  // Camera 1's centre is the origin of this frame, so the length of camera 2's position is the
  // baseline.
  pointIn(ft, truth->camera[1].C, bt);
  pointIn(fe, estimate->camera[1].C, be);
  out->baselineError = length(be) / length(bt) - 1;
  // Multiplying by camera 1's transposed rotation removes the world frame, which may differ
  // between the rigs, and leaves camera 2's turn relative to camera 1.
  const M relT = timesTransposed(rotationOf(truth->camera[1]), ft.r);
  const M relE = timesTransposed(rotationOf(estimate->camera[1]), fe.r);
  out->rotationError = angleOf(timesTransposed(relE, relT));
  double nt[3], ne[3], pt[3], pe[3];
  directionIn(ft, truth->axisDirection, nt);
  directionIn(fe, estimate->axisDirection, ne);
  const double cross[3] = {nt[1] * ne[2] - nt[2] * ne[1], nt[2] * ne[0] - nt[0] * ne[2], nt[0] * ne[1] - nt[1] * ne[0]};
  // The arctangent of sine and cosine covers 0 to 180 degrees, so an axis that points the opposite
  // way reads as 180 and not as 0.
  out->axisDirectionError = std::atan2(length(cross), nt[0] * ne[0] + nt[1] * ne[1] + nt[2] * ne[2]) * DEGREES;
  pointIn(ft, truth->axisPoint, pt);
  pointIn(fe, estimate->axisPoint, pe);
  double d[3] = {pt[0] - pe[0], pt[1] - pe[1], pt[2] - pe[2]};
  const double along = d[0] * ne[0] + d[1] * ne[1] + d[2] * ne[2];
  // Removing the part along the axis leaves the perpendicular distance, so it does not matter
  // which point of the axis a rig names. This relies on ne having length 1: for d = (3, 4, 7) and
  // ne = (0, 0, 1) the remainder is (3, 4, 0), a distance of 5.
  for (int i = 0; i < 3; i++) d[i] -= along * ne[i];
  out->axisPositionError = length(d);
}

void calgradePrint(const CalGrade *g, FILE *out) {
  for (int c = 0; c < 2; c++) {
    const CalGradeCamera &k = g->camera[c];
    std::fprintf(out,
                 "camera %d: focal length %+.4f %% (fx), %+.4f %% (fy); principal point %.3f px; lens model %.3f px "
                 "where the boards were seen, %.3f px over the picture\n",
                 c + 1, 100 * k.fxError, 100 * k.fyError, k.principalError, k.lensError, k.lensWholeError);
  }
  std::fprintf(out, "baseline: %+.4f %%\n", 100 * g->baselineError);
  std::fprintf(out, "rotation between the cameras: %.4f degrees\n", g->rotationError);
  std::fprintf(out, "turntable axis: direction %.4f degrees, position %.4f units\n", g->axisDirectionError,
               g->axisPositionError);
}
