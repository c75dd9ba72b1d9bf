// ball: the rotation ball that turns a pointer drag into a rotation of the scene. Pure
// arithmetic on the algebra types: no drawing (the view draws the outline), no output.
//
// Functions:
//   ballCreate, ballDestroy          a ball and its release
//   ballPlace                        moves the circle (the canvas changed size)
//   ballRotationQuat, ballRotation   a drag as a rotation in scene coordinates
//   ballFollow                       the axes follow a rotation made otherwise (keys, a fit)
//   ballSpherePoint, ballSphereQuat  a window point lifted onto the unit sphere
//
// Contract: window coordinates have x to the right, y upwards from the bottom edge of the
// drawing area (callers convert the toolkit's top-down y). The ball remembers the eye's
// axes in scene coordinates, so the rotations it returns are in scene coordinates; a
// drag whose sphere points coincide gives the identity and leaves the axes.
//
// Limits: radius must not be 0; ballCreate gives null when memory runs out.
#ifndef VIEWER_BALL_H
#define VIEWER_BALL_H

#include "algebra/quat.h"

struct RotationBall {
  double cx, cy;   // circle centre, window pixels
  double radius;   // circle radius, window pixels
  Vector axes[3];  // eye x (right), y (up), z (towards the viewer) in scene coordinates, w = 1
};

// Lifecycle
// ballCreate: a new ball with centre (cx, cy), the given radius and the eye frame as its
// axes; null when memory runs out. Release it with ballDestroy.
RotationBall *ballCreate(int cx, int cy, int radius, Vector xAxis, Vector yAxis, Vector zAxis);
void ballDestroy(RotationBall *ball);  // null is ignored
// ballPlace: the circle gets a new centre and radius (radius >= 1); the axes stay.
void ballPlace(RotationBall *ball, int cx, int cy, int radius);

// Drags (both update the ball's axes unless the sphere points coincide)
Quaternion ballRotationQuat(RotationBall *ball, int x0, int y0, int x1, int y1);  // twice the angle
Matrix ballRotation(RotationBall *ball, int x0, int y0, int x1, int y1);          // the angle itself
// ballFollow: the scene was turned by r (in scene coordinates): each axis becomes r^T axis.
void ballFollow(RotationBall *ball, Matrix r);

// Lifting window points onto the unit sphere
Vector ballSpherePoint(const RotationBall *ball, int x, int y);
Quaternion ballSphereQuat(const RotationBall *ball, int x, int y);

#endif
