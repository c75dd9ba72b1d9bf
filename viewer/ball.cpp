#include "viewer/ball.h"

#include <cmath>
#include <cstdlib>

// ---- Lifecycle ----

RotationBall *ballCreate(int cx, int cy, int radius, Vector xAxis, Vector yAxis, Vector zAxis) {
  RotationBall *ball = (RotationBall *)malloc(sizeof(RotationBall));
  if (!ball) return nullptr;
  ball->cx = cx;
  ball->cy = cy;
  ball->radius = radius;
  ball->axes[0] = xAxis;
  ball->axes[1] = yAxis;
  ball->axes[2] = zAxis;
  return ball;
}

void ballDestroy(RotationBall *ball) { free(ball); }

void ballPlace(RotationBall *ball, int cx, int cy, int radius) {
  ball->cx = cx;
  ball->cy = cy;
  ball->radius = radius;
}

// ---- Lifting window points onto the unit sphere ----

Vector ballSpherePoint(const RotationBall *ball, int x, int y) {
  double px = (x - ball->cx) / ball->radius;
  double py = (y - ball->cy) / ball->radius;
  double d = px * px + py * py;
  double pz = 0.0;
  if (d > 1.0) {
    // Outside the circle: pulled onto the rim.
    double k = 1.0 / std::sqrt(d);
    px *= k;
    py *= k;
  } else {
    pz = std::sqrt(1.0 - d);
  }
  return vecMake(px, py, pz, 1.0);
}

Quaternion ballSphereQuat(const RotationBall *ball, int x, int y) {
  Vector p = ballSpherePoint(ball, x, y);
  return quatMake(0.0, p.x, p.y, p.z);
}

// ---- Drags ----

// Eye-frame axis into scene coordinates.
static Vector toScene(const RotationBall *ball, Vector axis) {
  return vecCombine(3, axis.x, ball->axes[0], axis.y, ball->axes[1], axis.z, ball->axes[2]);
}

// The eye axes follow the scene: each becomes R^T axis.
void ballFollow(RotationBall *ball, Matrix r) {
  Matrix rt = matTranspose(r);
  for (int i = 0; i < 3; i++) ball->axes[i] = matTransform(rt, ball->axes[i]);
}

Quaternion ballRotationQuat(RotationBall *ball, int x0, int y0, int x1, int y1) {
  Quaternion q0 = ballSphereQuat(ball, x0, y0);
  Quaternion q1 = ballSphereQuat(ball, x1, y1);
  // (p0 . p1, p0 x p1)
  Quaternion q = quatMultiply(q1, quatConjugate(q0));
  if ((q.x == 0.0 && q.y == 0.0 && q.z == 0.0) || !(q.w < 1.0)) return quatMake(1.0, 0.0, 0.0, 0.0);
  // Nearly opposite rim points can give a dot product a rounding below -1.
  if (q.w < -1.0) q.w = -1.0;
  Vector axis = quatAxis(q);
  double angle = quatAngle(q);  // twice the angle between p0 and p1
  q = quatFromAxisAngle(angle, toScene(ball, axis));
  ballFollow(ball, quatToMatrix(q));
  return q;
}

Matrix ballRotation(RotationBall *ball, int x0, int y0, int x1, int y1) {
  Vector p0 = ballSpherePoint(ball, x0, y0);
  Vector p1 = ballSpherePoint(ball, x1, y1);
  Vector axis = vecCross(p0, p1);
  double c = vecDot(p0, p1);
  double s = vecLength(axis);
  if (s == 0.0) return matIdentity();
  axis = toScene(ball, vecScale(1.0 / s, axis));
  Matrix r = matRotationCS(c, s, axis.x, axis.y, axis.z);
  ballFollow(ball, r);
  return r;
}
