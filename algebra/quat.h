// quat: quaternions (w, x, y, z), scalar first. A rotation by angle t about the unit
// axis u is (cos t/2, sin t/2 u). Unguarded: quatInverse of zero, quatFromAxisAngle
// with a zero axis; quatAngle expects |w| <= 1.
#ifndef ALGEBRA_QUAT_H
#define ALGEBRA_QUAT_H

#include "algebra/mat.h"

struct Quaternion {
  double w, x, y, z;
};

// Arithmetic
Quaternion quatMake(double w, double x, double y, double z);
Quaternion quatAdd(Quaternion a, Quaternion b);
Quaternion quatSub(Quaternion a, Quaternion b);
Quaternion quatScale(double s, Quaternion q);
Quaternion quatMultiply(Quaternion a, Quaternion b);  // Hamilton product a.b
double quatDot(Quaternion a, Quaternion b);
double quatNorm2(Quaternion q);
double quatNorm(Quaternion q);
Quaternion quatNormalize(Quaternion q);               // unchanged if norm <= tol
Quaternion quatConjugate(Quaternion q);
Quaternion quatInverse(Quaternion q);
Quaternion quatSlerp(Quaternion a, Quaternion b, double t);

// Rotations
Quaternion quatFromAxisAngle(double degrees, Vector axis);
double quatAngle(Quaternion q);                       // degrees
Vector quatAxis(Quaternion q);                        // unit axis, w = 0
Quaternion quatFromMatrix(Matrix m);                  // upper-left 3 x 3 block
Matrix quatToMatrix(Quaternion q);

// Printout
void quatPrint(const char *label, Quaternion q);      // "%s, [x,y,z,w]" with %g

#endif
