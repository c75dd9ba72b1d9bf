/*
 * Does quaternion arithmetic and converts rotations between axis-angle, matrix and quaternion
 * form. Angles enter and leave in degrees and are halved or doubled on the way, because a
 * quaternion holds half the turn. quatSlerp normalises its inputs itself, while quatAngle and
 * quatToMatrix take q as already of unit length.
 */
#include "algebra/quat.h"

#include <cmath>

Quaternion quatMake(double w, double x, double y, double z) { return Quaternion{w, x, y, z}; }

Quaternion quatAdd(Quaternion a, Quaternion b) {
  return Quaternion{a.w + b.w, a.x + b.x, a.y + b.y, a.z + b.z};
}

Quaternion quatSub(Quaternion a, Quaternion b) {
  return Quaternion{a.w - b.w, a.x - b.x, a.y - b.y, a.z - b.z};
}

Quaternion quatScale(double s, Quaternion q) { return Quaternion{s * q.w, s * q.x, s * q.y, s * q.z}; }

// The order matters: for unit quaternions a.b applies b first, the same convention as matMultiply.
Quaternion quatMultiply(Quaternion a, Quaternion b) {
  return Quaternion{a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z,
                    a.w * b.x + b.w * a.x + a.y * b.z - b.y * a.z,
                    a.w * b.y + b.w * a.y + a.z * b.x - b.z * a.x,
                    a.w * b.z + b.w * a.z + a.x * b.y - b.x * a.y};
}

double quatDot(Quaternion a, Quaternion b) { return a.w * b.w + a.x * b.x + a.y * b.y + a.z * b.z; }
double quatNorm2(Quaternion q) { return quatDot(q, q); }
double quatNorm(Quaternion q) { return std::sqrt(quatNorm2(q)); }

Quaternion quatNormalize(Quaternion q) {
  double n = quatNorm(q);
  if (n <= ALG_LENGTH_TOL) return q;
  return Quaternion{q.w / n, q.x / n, q.y / n, q.z / n};
}

Quaternion quatConjugate(Quaternion q) { return Quaternion{q.w, -q.x, -q.y, -q.z}; }

Quaternion quatInverse(Quaternion q) {
  double n2 = quatNorm2(q);
  return Quaternion{q.w / n2, -q.x / n2, -q.y / n2, -q.z / n2};
}

Quaternion quatSlerp(Quaternion a, Quaternion b, double t) {
  a = quatNormalize(a);
  b = quatNormalize(b);
  double c = quatDot(a, b);
  if (c < 0.0) {  // take the shorter path
    c = -c;
    b = quatScale(-1.0, b);
  }
  // Rounding can lift c just above 1, where acos gives NaN. That NaN stays unused: 1 - c is then
  // negative, so the linear branch below is taken.
  double omega = std::acos(c), s = std::sin(omega);
  // The linear result is not renormalised. For t in 0 to 1 its squared norm is 1 - 2t(1 - t)(1 -
  // c), so at this limit it falls short of 1 by at most 5e-7.
  if (1.0 - c > ALG_SLERP_TOL) {
    return quatAdd(quatScale(std::sin((1.0 - t) * omega) / s, a), quatScale(std::sin(t * omega) / s, b));
  }
  // Nearly equal: sin(omega) would divide by almost zero.
  return quatAdd(quatScale(1.0 - t, a), quatScale(t, b));
}

Quaternion quatFromAxisAngle(double degrees, Vector axis) {
  // Half the angle in radians, hence 360 and not 180: 90 degrees gives pi / 4.
  double h = degrees * ALG_PI / 360.0;
  double len = std::sqrt(axis.x * axis.x + axis.y * axis.y + axis.z * axis.z);
  double s = std::sin(h);
  return Quaternion{std::cos(h), s * axis.x / len, s * axis.y / len, s * axis.z / len};
}

// acos yields half the angle, so the factor both doubles it and converts it: w = 0 gives 180. The
// result spans 0 to 360, and -q gives 360 minus the angle of q.
double quatAngle(Quaternion q) { return std::acos(q.w) * 360.0 / ALG_PI; }

// A quaternion with no vector part has no axis; vecNormalize then hands back the zero vector, not
// a unit one.
Vector quatAxis(Quaternion q) { return vecNormalize(vecMake(q.x, q.y, q.z, 0.0)); }

Quaternion quatFromMatrix(Matrix m) {
  double m00 = matGet(m, 1, 1), m01 = matGet(m, 1, 2), m02 = matGet(m, 1, 3);
  double m10 = matGet(m, 2, 1), m11 = matGet(m, 2, 2), m12 = matGet(m, 2, 3);
  double m20 = matGet(m, 3, 1), m21 = matGet(m, 3, 2), m22 = matGet(m, 3, 3);
  Quaternion q{};
  double trace = m00 + m11 + m22;
  if (trace > 0.0) {
    // For a rotation matrix trace + 1 equals 4 * w * w, so s is 2w here and 1 / (4w) below. For 90
    // degrees about z the trace is 1: s = 1.4142, w = 0.7071 and z = 2 * 0.3536 = 0.7071.
    double s = std::sqrt(trace + 1.0);
    q.w = s / 2.0;
    s = 0.5 / s;
    q.x = (m21 - m12) * s;
    q.y = (m02 - m20) * s;
    q.z = (m10 - m01) * s;
    return q;
  }
  // Branch on the largest diagonal element; ties keep the earlier one.
  double largest = m00;
  if (largest < m11) largest = m11;
  if (largest < m22) largest = m22;
  double s;
  // With trace <= 0 a rotation has |w| <= 0.5, possibly 0, so w is a poor divisor. The largest
  // diagonal element marks the largest of x, y and z, which is then at least 0.5 in size and
  // serves as divisor instead.
  if (largest == m00) {
    s = std::sqrt(m00 - m11 - m22 + 1.0);
    q.x = s / 2.0;
    if (s != 0.0) s = 0.5 / s;
    q.w = (m21 - m12) * s;
    q.y = (m10 + m01) * s;
    q.z = (m20 + m02) * s;
  } else if (largest == m11) {
    s = std::sqrt(m11 - m00 - m22 + 1.0);
    q.y = s / 2.0;
    if (s != 0.0) s = 0.5 / s;
    q.w = (m02 - m20) * s;
    q.x = (m10 + m01) * s;
    q.z = (m21 + m12) * s;
  } else {
    s = std::sqrt(m22 - m00 - m11 + 1.0);
    q.z = s / 2.0;
    if (s != 0.0) s = 0.5 / s;
    q.w = (m10 - m01) * s;
    q.x = (m20 + m02) * s;
    q.y = (m21 + m12) * s;
  }
  return q;
}

// q must have unit length, as nothing here divides by the norm: (0, 2, 0, 0) would give 1 - 2 * 4
// = -7 in the middle of the diagonal, where a half turn about x has -1.
Matrix quatToMatrix(Quaternion q) {
  double w = q.w, x = q.x, y = q.y, z = q.z;
  return matMake(1 - 2 * (y * y + z * z), 2 * (x * y - w * z), 2 * (x * z + w * y), 0.0,
                 2 * (x * y + w * z), 1 - 2 * (x * x + z * z), 2 * (y * z - w * x), 0.0,
                 2 * (x * z - w * y), 2 * (y * z + w * x), 1 - 2 * (x * x + y * y), 0.0,
                 0.0, 0.0, 0.0, 1.0);
}

void quatPrint(const char *label, Quaternion q) {
  // w is printed last although it comes first in the struct and in quatMake, so printed values
  // need reordering before they go back in.
  std::printf("%s, [%g,%g,%g,%g]\n", label, q.x, q.y, q.z, q.w);
}
