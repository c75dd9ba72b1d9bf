#include "simulate/render_view.h"

#include <cmath>

#include "algebra/mat.h"
#include "simulate/render_pattern.h"

namespace {

// The rotation in the upper-left block of a 4 x 4 matrix, alone.
Matrix rotationOf(Matrix m) {
  return matMake(matGet(m, 1, 1), matGet(m, 1, 2), matGet(m, 1, 3), 0, matGet(m, 2, 1), matGet(m, 2, 2),
                 matGet(m, 2, 3), 0, matGet(m, 3, 1), matGet(m, 3, 2), matGet(m, 3, 3), 0, 0, 0, 0, 1);
}

Vec3 rowOf(Matrix m, int i) { return Vec3{matGet(m, i, 1), matGet(m, i, 2), matGet(m, i, 3)}; }
Vec3 columnOf(Matrix m, int j) { return Vec3{matGet(m, 1, j), matGet(m, 2, j), matGet(m, 3, j)}; }

// A view from its centre and its view-to-world rotation (a pinhole with square pixels).
RenderView viewOf(Vec3 centre, Matrix toWorld, double f, double cx, double cy, int width, int height) {
  const Matrix toView = matInverse(toWorld);
  RenderView v;
  v.c = centre;
  v.rx = rowOf(toView, 1);
  v.ry = rowOf(toView, 2);
  v.rz = rowOf(toView, 3);
  v.bx = columnOf(toWorld, 1);
  v.by = columnOf(toWorld, 2);
  v.bz = columnOf(toWorld, 3);
  v.f = f;
  v.cx = cx;
  v.cy = cy;
  v.width = width;
  v.height = height;
  v.fy = f;
  v.lens = 0;
  for (int i = 0; i < CAM_DISTORTION; i++) v.k[i] = 0;
  return v;
}

// OpenCV's distortion of a normalised point, and its Jacobian when j is given.
void lensDistort(const double k[CAM_DISTORTION], double x, double y, double *xd, double *yd, double j[2][2]) {
  const double r2 = x * x + y * y;
  const double radial = 1 + r2 * (k[0] + r2 * (k[1] + r2 * k[4]));
  *xd = x * radial + 2 * k[2] * x * y + k[3] * (r2 + 2 * x * x);
  *yd = y * radial + k[2] * (r2 + 2 * y * y) + 2 * k[3] * x * y;
  if (!j) return;
  const double slope = k[0] + r2 * (2 * k[1] + 3 * r2 * k[4]);  // d radial / d r2
  j[0][0] = radial + 2 * x * x * slope + 2 * k[2] * y + 6 * k[3] * x;
  j[0][1] = 2 * x * y * slope + 2 * k[2] * x + 2 * k[3] * y;
  j[1][0] = 2 * x * y * slope + 2 * k[2] * x + 2 * k[3] * y;
  j[1][1] = radial + 2 * y * y * slope + 6 * k[2] * y + 2 * k[3] * x;
}

// Newton's method stops this close to the distorted point (normalised coordinates), or
// after so many steps.
const double LENS_TOLERANCE = 1e-14;
const int LENS_STEPS = 20;

// The normalised point that the lens puts at (xd, yd): Newton's method from (xd, yd).
void lensUndistort(const double k[CAM_DISTORTION], double xd, double yd, double *x, double *y) {
  double u = xd, v = yd;
  for (int i = 0; i < LENS_STEPS; i++) {
    double fx, fy, j[2][2];
    lensDistort(k, u, v, &fx, &fy, j);
    const double ex = fx - xd, ey = fy - yd;
    if (ex * ex + ey * ey <= LENS_TOLERANCE * LENS_TOLERANCE) break;
    const double det = j[0][0] * j[1][1] - j[0][1] * j[1][0];
    if (!(std::fabs(det) > 1e-12)) break;
    u -= (j[1][1] * ex - j[0][1] * ey) / det;
    v -= (j[0][0] * ey - j[1][0] * ex) / det;
  }
  *x = u;
  *y = v;
}

}  // namespace

// The cameras as the triangulation sees them, so that projecting and triangulating agree.
RenderView renderRigCameraView(const CamRig *rig, int camera) {
  CamView v = camView(rig->camera[0], rig->camera[1], camera);
  const CameraModel &model = rig->camera[camera - 1];
  RenderView r = viewOf(geomFromVector(v.centre), rotationOf(v.toWorld), v.f, v.cx, v.cy, model.width, model.height);
  r.fy = v.fy;
  for (int i = 0; i < CAM_DISTORTION; i++) {
    r.k[i] = v.k[i];
    if (v.k[i] != 0) r.lens = 1;
  }
  return r;
}

RenderView renderCameraView(int camera) {
  const CamRig rig = camBuiltInRig();
  return renderRigCameraView(&rig, camera);
}

// Built like the cameras: the view axis towards the aim point, its x axis horizontal.
RenderView renderProjectorView() {
  CameraModel c1 = camModel1();
  Vec3 centre = {RENDER_PROJECTOR_X, RENDER_PROJECTOR_Y, RENDER_PROJECTOR_Z};
  Vec3 aim = {RENDER_PROJECTOR_AIM_X, RENDER_PROJECTOR_AIM_Y, RENDER_PROJECTOR_AIM_Z};
  Vec3 rz = geomNormalize(geomSub(centre, aim));
  Vec3 rx = geomNormalize(geomCross(Vec3{0, 1, 0}, rz));
  Vec3 ry = geomCross(rz, rx);
  Matrix toWorld = matMake(rx.x, ry.x, rz.x, 0, rx.y, ry.y, rz.y, 0, rx.z, ry.z, rz.z, 0, 0, 0, 0, 1);
  return viewOf(centre, toWorld, c1.f, c1.cx, c1.cy, RENDER_PATTERN_WIDTH, RENDER_PATTERN_HEIGHT);
}

ScenePose renderPose(const CamRig *rig, double angle) {
  return scenePoseAbout(angle, geomFromVector(rig->axisPoint), geomFromVector(rig->axisDirection));
}

Vec3 renderRay(RenderView v, double x, double y) {
  double a = x - v.cx, b = (y - v.cy) * (v.f / v.fy), c = -v.f;
  if (v.lens) {
    lensUndistort(v.k, a / v.f, (y - v.cy) / v.fy, &a, &b);
    c = -1;
  }
  return geomNormalize(Vec3{a * v.bx.x + b * v.by.x + c * v.bz.x, a * v.bx.y + b * v.by.y + c * v.bz.y,
                            a * v.bx.z + b * v.by.z + c * v.bz.z});
}

int renderProject(RenderView v, Vec3 p, double *x, double *y) {
  Vec3 q = geomSub(p, v.c);
  double cz = geomDot(v.rz, q);
  if (!(cz < 0)) return 0;
  if (v.lens) {
    double xd, yd;
    lensDistort(v.k, -geomDot(v.rx, q) / cz, -geomDot(v.ry, q) / cz, &xd, &yd, nullptr);
    *x = v.cx + v.f * xd;
    *y = v.cy + v.fy * yd;
    return 1;
  }
  *x = v.cx - v.f * geomDot(v.rx, q) / cz;
  *y = v.cy - v.fy * geomDot(v.ry, q) / cz;
  return 1;
}

int renderInPicture(const RenderView &v, double x, double y) {
  return x >= -0.5 && x < v.width - 0.5 && y >= -0.5 && y < v.height - 0.5;
}
