#include "scanner/cam.h"

#include <cmath>

static const double CAM_FOCAL = 927.0580085;  // 45 degrees over 768 rows
static const double CAM_CX = 512.0;
static const double CAM_CY = 384.0;
static const int CAM_FIRST_ANGLE = 0;
static const int CAM_ANGLE_STEP = 30;
static const int CAM_ANGLES = 12;

// Camera 2 is camera 1 mirrored in the plane x = 0.
CameraModel camModel1() {
  return CameraModel{CAM_FOCAL,
                     matMake(0.9681, 0, -0.250563, 0,
                             -0.0698833, 0.960319, -0.270008, 0,
                             0.24062, 0.278905, 0.929685, 0,
                             0, 0, 0, 1),
                     vecMake(51.7638, 50, 200, 1), CAM_CX, CAM_CY, CAM_FOCAL, {0, 0, 0, 0, 0},
                     CAM_IMAGE_WIDTH, CAM_IMAGE_HEIGHT};
}

CameraModel camModel2() {
  return CameraModel{CAM_FOCAL,
                     matMake(0.9681, 0, 0.250563, 0,
                             0.0698833, 0.960319, -0.270008, 0,
                             -0.24062, 0.278905, 0.929685, 0,
                             0, 0, 0, 1),
                     vecMake(-51.7638, 50, 200, 1), CAM_CX, CAM_CY, CAM_FOCAL, {0, 0, 0, 0, 0},
                     CAM_IMAGE_WIDTH, CAM_IMAGE_HEIGHT};
}

CamRig camBuiltInRig() {
  return CamRig{{camModel1(), camModel2()}, vecMake(0, 0, 0, 1), vecMake(0, 1, 0, 0),
                CAM_FIRST_ANGLE, CAM_ANGLE_STEP, CAM_ANGLES};
}

int camRigAngle(const CamRig *rig, int pass) { return rig->firstAngle + pass * rig->angleStep; }

Matrix camRigAlignment(const CamRig *rig, int angle) {
  if (!rig->turntable) return matIdentity();
  const Vector d = rig->axisDirection, p = rig->axisPoint;
  // Negated as an int before the conversion, so -0 never appears.
  Matrix m = matRotation((double)(-angle), d.x, d.y, d.z);
  // About an axis through p: x -> p + M (x - p). Through the origin this adds +0.
  Vector t = vecSub(p, matTransform(m, p));
  m.m[12] = t.x;
  m.m[13] = t.y;
  m.m[14] = t.z;
  return m;
}

Matrix camAlignment(int angle) {
  const CamRig rig = camBuiltInRig();
  return camRigAlignment(&rig, angle);
}

// ---- Lenses ----

static int isPinhole(const double k[CAM_DISTORTION]) {
  for (int i = 0; i < CAM_DISTORTION; i++)
    if (k[i] != 0) return 0;
  return 1;
}

// OpenCV's radial factor at r2; without k4 .. k6 the division is by exactly 1, so the
// five-coefficient model keeps every bit it had.
static double radialFactor(const double k[CAM_DISTORTION], double r2) {
  return (1 + r2 * (k[0] + r2 * (k[1] + r2 * k[4]))) / (1 + r2 * (k[5] + r2 * (k[6] + r2 * k[7])));
}

// OpenCV's model on a normalised point.
static void distortNormalised(const double k[CAM_DISTORTION], double x, double y, double *xd,
                              double *yd) {
  const double r2 = x * x + y * y;
  const double radial = radialFactor(k, r2);
  *xd = x * radial + 2 * k[2] * x * y + k[3] * (r2 + 2 * x * x);
  *yd = y * radial + k[2] * (r2 + 2 * y * y) + 2 * k[3] * x * y;
}

// The normalised point that the lens moves to (x0, y0): divide out the radial factor and
// take off the tangential shift at the current estimate, until the estimate distorts to
// (x0, y0).
static void undistortNormalised(const double k[CAM_DISTORTION], double x0, double y0,
                                double *xu, double *yu) {
  double x = x0, y = y0;
  for (int step = 0; step < CAM_UNDISTORT_STEPS; step++) {
    const double r2 = x * x + y * y;
    const double radial = radialFactor(k, r2);
    const double dx = 2 * k[2] * x * y + k[3] * (r2 + 2 * x * x);
    const double dy = k[2] * (r2 + 2 * y * y) + 2 * k[3] * x * y;
    const double ex = x * radial + dx - x0, ey = y * radial + dy - y0;
    // A non-positive factor means the model folded over: no better estimate exists.
    if (ex * ex + ey * ey <= CAM_UNDISTORT_TOL * CAM_UNDISTORT_TOL || !(radial > 0)) break;
    x = (x0 - dx) / radial;
    y = (y0 - dy) / radial;
  }
  *xu = x;
  *yu = y;
}

void camDistort(CameraModel cam, double x, double y, double *xd, double *yd) {
  if (isPinhole(cam.k)) {
    *xd = x;
    *yd = y;
    return;
  }
  double u, v;
  distortNormalised(cam.k, (x - cam.cx) / cam.f, (y - cam.cy) / cam.fy, &u, &v);
  *xd = cam.cx + cam.f * u;
  *yd = cam.cy + cam.fy * v;
}

void camUndistort(CameraModel cam, double x, double y, double *xu, double *yu) {
  if (isPinhole(cam.k)) {
    *xu = x;
    *yu = y;
    return;
  }
  double u, v;
  undistortNormalised(cam.k, (x - cam.cx) / cam.f, (y - cam.cy) / cam.fy, &u, &v);
  *xu = cam.cx + cam.f * u;
  *yu = cam.cy + cam.fy * v;
}

Vector camRay(CameraModel cam, double x, double y) {
  // The pinhole's ray is the built-in cameras' computation, bit for bit (f / fy is 1 there).
  if (isPinhole(cam.k)) return vecNormalize(vecMake(x - cam.cx, (y - cam.cy) * (cam.f / cam.fy), -cam.f, 1));
  double u, v;
  undistortNormalised(cam.k, (x - cam.cx) / cam.f, (y - cam.cy) / cam.fy, &u, &v);
  return vecNormalize(vecMake(u, v, -1, 1));
}

double camRigReach(const CamRig *rig) {
  double reach = 0;
  for (const CameraModel &cam : rig->camera) {
    const double corners[4][2] = {{0, 0}, {cam.width - 1.0, 0}, {0, cam.height - 1.0},
                                  {cam.width - 1.0, cam.height - 1.0}};
    double widest = 0;
    for (const auto &c : corners) {
      const Vector d = camRay(cam, c[0], c[1]);
      widest = std::fmax(widest, std::hypot(d.x, d.y) / std::fabs(d.z));
    }
    reach = std::fmax(reach, vecLength(vecSub(rig->axisPoint, cam.C)) * widest);
  }
  return reach;
}

// ---- Triangulation ----

Vector camTriangulate(double x1, double y1, CameraModel cam1,
                      double x2, double y2, CameraModel cam2, int *parallel, int *tooFar) {
  // Everything in camera 1's frame, where ray 1 starts at the origin.
  Vector u = camRay(cam1, x1, y1);
  Vector d2 = camRay(cam2, x2, y2);
  Vector v = matTransform(matMultiply(cam1.R, matTranspose(cam2.R)), d2);
  Vector b = matTransform(cam1.R, vecSub(cam2.C, cam1.C));
  Vector n = vecCross(u, v);
  Matrix a = matMake(u.x, v.x, n.x, 0,
                     u.y, v.y, n.y, 0,
                     u.z, v.z, n.z, 0,
                     0, 0, 0, 1);
  if (parallel) *parallel = std::fabs(matDeterminant(a)) < ALG_DET_TOL;
  Vector s = matSolve(a, b);
  Vector m = vecAdd(vecScale(s.x, u), vecScale(0.5 * s.z, n));
  Vector p = vecAdd(cam1.C, matTransform(matTranspose(cam1.R), m));
  if (tooFar) *tooFar = s.z * s.z > CAM_TOO_FAR_RATIO * (s.x * s.x + s.y * s.y);
  return p;
}

int camInFront(CameraModel cam, Vector p) {
  // The camera looks along -z.
  return matTransform(cam.R, vecSub(p, cam.C)).z < 0;
}

// ---- Projection ----

static CamView viewOf(Matrix toWorld, Vector centre, CameraModel cam) {
  CamView v{toWorld, matInverse(toWorld), centre, cam.f, cam.cx, cam.cy, cam.fy, {0, 0, 0, 0, 0}};
  for (int i = 0; i < CAM_DISTORTION; i++) v.k[i] = cam.k[i];
  return v;
}

CamView camView(CameraModel first, CameraModel second, int which) {
  Matrix r1t = matTranspose(first.R);
  if (which == 1) return viewOf(r1t, first.C, first);
  Matrix gram = matMultiply(r1t, first.R);
  Matrix toWorld = matMultiply(gram, matTranspose(second.R));
  Vector centre = vecAdd(first.C, matTransform(gram, vecSub(second.C, first.C)));
  return viewOf(toWorld, centre, second);
}

int camProject(CamView view, Vector p, double *x, double *y) {
  Vector c = matTransform(view.toCamera, vecSub(p, view.centre));
  if (!(c.z < 0)) return 0;
  if (isPinhole(view.k)) {
    *x = view.cx - view.f * c.x / c.z;
    *y = view.cy - view.fy * c.y / c.z;
    return 1;
  }
  double u, v;
  distortNormalised(view.k, -c.x / c.z, -c.y / c.z, &u, &v);
  *x = view.cx + view.f * u;
  *y = view.cy + view.fy * v;
  return 1;
}

Vector camRay(CamView view, double x, double y) {
  Vector c;
  // The pinhole's direction as it always was (f / fy is 1 for the built-in cameras); a lens
  // is undone first, as camTriangulate's rays undo it.
  if (isPinhole(view.k)) {
    c = vecMake(x - view.cx, (y - view.cy) * (view.f / view.fy), -view.f, 0);
  } else {
    double u, v;
    undistortNormalised(view.k, (x - view.cx) / view.f, (y - view.cy) / view.fy, &u, &v);
    c = vecMake(u, v, -1, 0);
  }
  Vector d = matTransform(view.toWorld, vecNormalize(c));
  return vecNormalize(d);
}
