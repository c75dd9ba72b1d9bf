// geom: three-component double vectors for the simulator's inner loops.
//
// The algebra module's Vector carries w and lives out of line; the renderer traces
// millions of rays per photograph, so its arithmetic is inline here. Conversions to and
// from Vector (w = 1) meet the camera module.
#ifndef SIMULATE_GEOM_H
#define SIMULATE_GEOM_H

#include <cmath>

#include "algebra/vec.h"

struct Vec3 {
  double x, y, z;
};

// Construction and conversion
inline Vec3 geomMake(double x, double y, double z) { return Vec3{x, y, z}; }
inline Vec3 geomFromVector(Vector v) { return Vec3{v.x, v.y, v.z}; }
inline Vector geomToVector(Vec3 a) { return vecMake(a.x, a.y, a.z, 1); }

// Arithmetic
inline Vec3 geomAdd(Vec3 a, Vec3 b) { return Vec3{a.x + b.x, a.y + b.y, a.z + b.z}; }
inline Vec3 geomSub(Vec3 a, Vec3 b) { return Vec3{a.x - b.x, a.y - b.y, a.z - b.z}; }
inline Vec3 geomScale(double s, Vec3 a) { return Vec3{s * a.x, s * a.y, s * a.z}; }
inline Vec3 geomMul(Vec3 a, Vec3 b) { return Vec3{a.x * b.x, a.y * b.y, a.z * b.z}; }
inline Vec3 geomAxpy(double s, Vec3 a, Vec3 b) { return Vec3{s * a.x + b.x, s * a.y + b.y, s * a.z + b.z}; }
inline double geomDot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline Vec3 geomCross(Vec3 a, Vec3 b) {
  return Vec3{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline double geomLength(Vec3 a) { return std::sqrt(geomDot(a, a)); }
inline Vec3 geomNormalize(Vec3 a) {  // unchanged when shorter than 1e-300
  double l = geomLength(a);
  return l > 1e-300 ? geomScale(1.0 / l, a) : a;
}

// Turns about the world y axis by the angle whose cosine and sine are given (the
// turntable's motion: positive turns x towards -z, as matRotation does).
inline Vec3 geomTurnY(Vec3 a, double c, double s) {
  return Vec3{c * a.x + s * a.z, a.y, -s * a.x + c * a.z};
}

#endif
