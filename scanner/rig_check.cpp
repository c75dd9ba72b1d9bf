/*
 * Tests whether a rig that has been read can exist and be used, and words the reason when it
 * cannot. The lens check takes one camera by itself; the geometry check needs both cameras and,
 * with a turntable, the axis point in place. Both stop at the first failure and return
 * rigcheckFail's 0. They work in the program's frame, with rows counted from the bottom, and turn
 * rows over only for messages. Several limits are written as a negated wish, !(a <= b), so that a
 * NaN is refused as well.
 */
#include "scanner/rig_check.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <vector>

#include "scanner/rig.h"

// Always gives 0, so a caller can word its failure and return in one statement. A reason longer
// than 159 characters is cut, and the whole message is cut again to whySize.
int rigcheckFail(char *why, size_t whySize, const std::string &field, const char *format, ...) {
  char reason[160];
  va_list ap;
  va_start(ap, format);
  vsnprintf(reason, sizeof reason, format, ap);
  va_end(ap);
  snprintf(why, whySize, "field \"%s\": %s", field.c_str(), reason);
  return 0;
}

static int isPinholeLens(const CameraModel &cam) {
  for (double k : cam.k)
    if (k != 0) return 0;
  return 1;
}

// fmax passes over a NaN that stands beside a number, so the result is NaN only when all three
// are.
double rigcheckLargest(const double v[3]) {
  return std::fmax(std::fabs(v[0]), std::fmax(std::fabs(v[1]), std::fabs(v[2])));
}

// A pixel of our frame as the file counts it (rows from the top).
static double fileRow(const CameraModel &cam, double y) { return (cam.height - 1) - y; }

// The lens's Jacobian at a normalised point (the same model as camDistort's).
static double lensJacobian(const double k[CAM_DISTORTION], double x, double y) {
  const double r2 = x * x + y * y;
  const double num = 1 + r2 * (k[0] + r2 * (k[1] + r2 * k[4])), den = 1 + r2 * (k[5] + r2 * (k[6] + r2 * k[7]));
  const double radial = num / den;
  // d radial / d r2, the quotient's rule (without k4 .. k6, exactly the numerator's).
  const double q = ((k[0] + r2 * (2 * k[1] + 3 * r2 * k[4])) * den - num * (k[5] + r2 * (2 * k[6] + 3 * r2 * k[7]))) /
                   (den * den);
  // The terms with q come from the chain rule, as r2 changes by 2x along x and 2y along y. The two
  // mixed derivatives are equal, so one xy serves for both.
  const double xx = radial + 2 * x * x * q + 2 * k[2] * y + 6 * k[3] * x;
  const double xy = 2 * x * y * q + 2 * k[2] * x + 2 * k[3] * y;
  const double yy = radial + 2 * y * y * q + 6 * k[2] * y + 2 * k[3] * x;
  return xx * yy - xy * xy;
}

int rigcheckLens(const CameraModel &cam, const std::string &path, char *why, size_t whySize) {
  const int n = RIG_LENS_GRID;
  // Limits are compared as squared tangents, which spares an arctangent per pixel: tan(80 degrees)
  // squared is about 32.16.
  const double maxTan2 = std::pow(std::tan(RIG_MAX_VIEW_ANGLE * ALG_PI / 180), 2);
  std::vector<double> ux((size_t)n * n), uy((size_t)n * n);
  for (int j = 0; j < n; j++) {
    for (int i = 0; i < n; i++) {
      // The first and last steps fall on the picture's edges: a width of 641 gives columns 0, 10,
      // ... 640. A width of 1 gives column 0 throughout.
      const double x = (double)i * (cam.width - 1) / (n - 1), y = (double)j * (cam.height - 1) / (n - 1);
      double xu, yu, xd, yd;
      camUndistort(cam, x, y, &xu, &yu);
      camDistort(cam, xu, yu, &xd, &yd);
      const double xn = (xu - cam.cx) / cam.f, yn = (yu - cam.cy) / cam.fy;
      const int finite = std::isfinite(xn) && std::isfinite(yn) && std::isfinite(xd) && std::isfinite(yd);
      // A lens whose coefficients are all 0 cannot be the cause, so K is named; otherwise the next
      // test names D.
      if (!finite && isPinholeLens(cam)) {
        return rigcheckFail(why, whySize, path + "K", "the ray of pixel (%.0f, %.0f) is not finite", x,
                          fileRow(cam, y));
      }
      if (!finite || std::fabs(xd - x) > RIG_LENS_TOL || std::fabs(yd - y) > RIG_LENS_TOL) {
        return rigcheckFail(why, whySize, path + "D", "the lens cannot be undone at pixel (%.0f, %.0f)", x,
                          fileRow(cam, y));
      }
      if (!(xn * xn + yn * yn <= maxTan2)) {
        return rigcheckFail(why, whySize, path + "K", "the ray of pixel (%.0f, %.0f) lies %.4g degrees off the optical "
                          "axis, beyond %g", x, fileRow(cam, y), std::atan(std::hypot(xn, yn)) * 180 / ALG_PI,
                          RIG_MAX_VIEW_ANGLE);
      }
      if (!(lensJacobian(cam.k, xn, yn) > 0)) {
        return rigcheckFail(why, whySize, path + "D", "the lens folds the picture over at pixel (%.0f, %.0f)", x,
                          fileRow(cam, y));
      }
      ux[(size_t)j * n + i] = xn;
      uy[(size_t)j * n + i] = yn;
    }
  }
  // Along a row the undone columns grow, along a column the undone rows (a picture one
  // pixel wide or high repeats its pixels, which stay equal).
  for (int j = 0; j < n; j++) {
    for (int i = 0; i + 1 < n; i++) {
      // One pair of loops serves both orders: a and b are neighbours in row j, c and d in column
      // j. With n 65, j 2 and i 3 they are 133, 134, 197 and 262.
      const size_t a = (size_t)j * n + i, b = a + 1, c = (size_t)i * n + j, d = c + n;
      const int rowOrder = cam.width == 1 ? ux[a] == ux[b] : ux[a] < ux[b];
      const int columnOrder = cam.height == 1 ? uy[c] == uy[d] : uy[c] < uy[d];
      if (!rowOrder || !columnOrder) {
        // When the row order holds, the column pair failed, and its pixel is column j, row i;
        // otherwise it is column i, row j.
        const double x = (double)(rowOrder ? j : i) * (cam.width - 1) / (n - 1);
        const double y = (double)(rowOrder ? i : j) * (cam.height - 1) / (n - 1);
        return rigcheckFail(why, whySize, path + "D", "the lens folds the picture over near pixel (%.0f, %.0f)", x,
                          fileRow(cam, y));
      }
    }
  }
  return 1;
}

int rigcheckGeometry(const CamRig *r, const std::string centreField[2], char *why, size_t whySize) {
  // Without a turntable there is no point both cameras must see: only two places.
  if (!r->turntable) {
    if (!(vecLength(vecSub(r->camera[1].C, r->camera[0].C)) > 0))
      return rigcheckFail(why, whySize, centreField[1], "camera 2 stands where camera 1 does: their rays would not "
                        "cross");
    return 1;
  }
  // Kept for the projection at the end, which divides by z and relies on the loop below having
  // refused z >= 0.
  Vector inCamera[2];
  for (int c = 0; c < 2; c++) {
    const CameraModel &cam = r->camera[c];
    inCamera[c] = matTransform(cam.R, vecSub(r->axisPoint, cam.C));
    // Our cameras look along -z.
    if (!(inCamera[c].z < 0))
      return rigcheckFail(why, whySize, "turntable.point", "not in front of camera %d (%g units along its view): "
                        "the camera looks away from the turntable", c + 1, -inCamera[c].z);
  }
  const Vector a = vecSub(r->camera[0].C, r->axisPoint), b = vecSub(r->camera[1].C, r->axisPoint);
  // atan2 of the cross and dot products needs no unit vectors and stays accurate at small angles,
  // where an arccosine loses digits.
  const double parallax = std::atan2(vecLength(vecCross(a, b)), vecDot(a, b)) * 180 / ALG_PI;
  if (!(parallax >= RIG_MIN_PARALLAX))
    return rigcheckFail(why, whySize, centreField[1], "the cameras see the turntable point %.3g degrees apart, less "
                      "than %g: a point's depth would be lost in a pixel's noise", parallax, RIG_MIN_PARALLAX);
  if (!(parallax <= RIG_MAX_PARALLAX))
    return rigcheckFail(why, whySize, centreField[1], "the cameras see the turntable point %.3g degrees apart, more "
                      "than %g: no surface faces both cameras", parallax, RIG_MAX_PARALLAX);
  for (int c = 0; c < 2; c++) {
    const CameraModel &cam = r->camera[c];
    const Vector p = inCamera[c];
    // z is negative, so the minus sign puts a point on the right beyond cx: with f 1000, the point
    // (1, 0, -10) lands at cx + 100.
    const double xp = cam.cx - cam.f * p.x / p.z, yp = cam.cy - cam.fy * p.y / p.z;
    double xd, yd, xu, yu;
    camDistort(cam, xp, yp, &xd, &yd);
    camUndistort(cam, xd, yd, &xu, &yu);
    // Beyond the picture a lens may fold back into it: the pixel must also undo to the point.
    const int inside = xd >= 0 && xd <= cam.width - 1 && yd >= 0 && yd <= cam.height - 1 &&
                       std::fabs(xu - xp) <= RIG_SEEN_TOL && std::fabs(yu - yp) <= RIG_SEEN_TOL;
    if (!inside)
      return rigcheckFail(why, whySize, "turntable.point", "outside camera %d's picture (at pixel (%.4g, %.4g) of "
                        "%d x %d): the camera does not see the turntable", c + 1, xd, fileRow(cam, yd), cam.width,
                        cam.height);
  }
  return 1;
}
