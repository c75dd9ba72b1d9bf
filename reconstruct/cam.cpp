/*
 * Converts between pixels of two fixed pinhole cameras and world points. camTriangulate works in
 * the first camera's frame and solves for where two rays pass closest. camView rebuilds those same
 * rays, with their slight departure from orthogonality, so that camProject and camRay agree with
 * the triangulated points. Cameras and views travel by value, and no state is kept between calls.
 */
#include "cam.h"

#include <cmath>
#include <cstdio>

// Half the rows over the tangent of half the angle: 384 / tan(22.5 degrees) = 384 / 0.4142136,
// about 927.058.
static const double CAM_FOCAL = 927.0580085;  // 45 degrees over 768 rows
static const double CAM_CX = 512.0;
static const double CAM_CY = 384.0;
static const char *const CAM_TOO_FAR_MESSAGE = "ERRO:  RAIOS MUITO SEPARADOS\n";

// Camera 2 is camera 1 mirrored in the plane x = 0.
CameraModel camModel1() {
  return CameraModel{CAM_FOCAL,
                     matMake(0.9681, 0, -0.250563, 0,
                             -0.0698833, 0.960319, -0.270008, 0,
                             0.24062, 0.278905, 0.929685, 0,
                             0, 0, 0, 1),
                     vecMake(51.7638, 50, 200, 1), CAM_CX, CAM_CY};
}

CameraModel camModel2() {
  return CameraModel{CAM_FOCAL,
                     matMake(0.9681, 0, 0.250563, 0,
                             0.0698833, 0.960319, -0.270008, 0,
                             -0.24062, 0.278905, 0.929685, 0,
                             0, 0, 0, 1),
                     vecMake(-51.7638, 50, 200, 1), CAM_CX, CAM_CY};
}

Matrix camAlignment(int angle) {
  // Negated as an int before the conversion, so -0 never appears.
  return matRotation((double)(-angle), 0, 1, 0);
}

Vector camTriangulate(double x1, double y1, CameraModel cam1,
                      double x2, double y2, CameraModel cam2, int *parallel) {
  // Everything in camera 1's frame, where ray 1 starts at the origin.
  Vector u = vecNormalize(vecMake(x1 - cam1.cx, y1 - cam1.cy, -cam1.f, 1));
  Vector d2 = vecNormalize(vecMake(x2 - cam2.cx, y2 - cam2.cy, -cam2.f, 1));
  Vector v = matTransform(matMultiply(cam1.R, matTranspose(cam2.R)), d2);
  Vector b = matTransform(cam1.R, vecSub(cam2.C, cam1.C));
  Vector n = vecCross(u, v);
  Matrix a = matMake(u.x, v.x, n.x, 0,
                     u.y, v.y, n.y, 0,
                     u.z, v.z, n.z, 0,
                     0, 0, 0, 1);
  if (parallel) *parallel = std::fabs(matDeterminant(a)) < ALG_DET_TOL;
  // Solves s.x u + s.y v + s.z n = b: going s.x along ray 1, then s.z along the common normal n,
  // lands on ray 2, so stopping at half of s.z gives the midpoint.
  Vector s = matSolve(a, b);
  Vector m = vecAdd(vecScale(s.x, u), vecScale(0.5 * s.z, n));
  Vector p = vecAdd(cam1.C, matTransform(matTranspose(cam1.R), m));
  // Squares are compared: with s.x = 300 and s.y = -300 the message appears once |s.z| passes
  // sqrt(0.01 * 180000), about 42.4.
  if (s.z * s.z > CAM_TOO_FAR_RATIO * (s.x * s.x + s.y * s.y)) std::fputs(CAM_TOO_FAR_MESSAGE, stdout);
  return p;
}

CamView camView(CameraModel first, CameraModel second, int which) {
  Matrix r1t = matTranspose(first.R);
  if (which == 1) return CamView{r1t, matInverse(r1t), first.C, first.f, first.cx, first.cy};
  Matrix gram = matMultiply(r1t, first.R);
  Matrix toWorld = matMultiply(gram, matTranspose(second.R));
  Vector centre = vecAdd(first.C, matTransform(gram, vecSub(second.C, first.C)));
  return CamView{toWorld, matInverse(toWorld), centre, second.f, second.cx, second.cy};
}

int camProject(CamView view, Vector p, double *x, double *y) {
  Vector c = matTransform(view.toCamera, vecSub(p, view.centre));
  // Points in front have negative z. Written as a negation, the test also refuses a not-a-number
  // depth, and zero never reaches the divisions.
  if (!(c.z < 0)) return 0;
  *x = view.cx - view.f * c.x / c.z;
  *y = view.cy - view.f * c.y / c.z;
  return 1;
}

Vector camRay(CamView view, double x, double y) {
  Vector d = matTransform(view.toWorld, vecNormalize(vecMake(x - view.cx, y - view.cy, -view.f, 0)));
  // toWorld is not exactly a rotation, so the turned vector's length has to be restored.
  return vecNormalize(d);
}
