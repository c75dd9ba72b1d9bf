/*
 * Implements arithmetic, projection, reflection, refraction and printing for four-component
 * vectors. Lengths and products ignore w, which is carried along, set to 1 or divided out
 * according to the function. The optics functions are built from the simpler ones, so the w they
 * return follows from the argument order of those calls.
 */
#include "algebra/vec.h"

#include <cmath>
#include <cstdarg>

Vector vecMake(double x, double y, double z, double w) { return Vector{x, y, z, w}; }
double vecX(Vector v) { return v.x; }
double vecY(Vector v) { return v.y; }
double vecZ(Vector v) { return v.z; }
double vecW(Vector v) { return v.w; }

void vecStorePoint(Vector v, double *out4) {
  out4[0] = v.x;
  out4[1] = v.y;
  out4[2] = v.z;
  out4[3] = 1.0;
}

Vector vecHomogenize(Vector v) {
  if (v.w == 1.0 || std::fabs(v.w) <= ALG_LENGTH_TOL) return v;
  return Vector{v.x / v.w, v.y / v.w, v.z / v.w, 1.0};
}

Vector vecAdd(Vector a, Vector b) { return Vector{a.x + b.x, a.y + b.y, a.z + b.z, a.w}; }
Vector vecSub(Vector a, Vector b) { return Vector{a.x - b.x, a.y - b.y, a.z - b.z, a.w}; }
Vector vecScale(double s, Vector v) { return Vector{s * v.x, s * v.y, s * v.z, v.w}; }
Vector vecNegate(Vector v) { return Vector{-v.x, -v.y, -v.z, v.w}; }
double vecLength(Vector v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }

Vector vecNormalize(Vector v) {
  double len = vecLength(v);
  if (len > ALG_LENGTH_TOL) return Vector{v.x / len, v.y / len, v.z / len, v.w};
  return v;
}

double vecDot(Vector a, Vector b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

Vector vecCross(Vector a, Vector b) {
  return Vector{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x, 1.0};
}

// The coefficients must be written as doubles, 2.0 and not 2: va_arg reads the type it is told,
// and an int there is undefined behaviour. n must match the number of pairs passed.
Vector vecCombine(int n, ...) {
  Vector r{0.0, 0.0, 0.0, 1.0};
  va_list args;
  va_start(args, n);
  for (int i = 0; i < n; i++) {
    double c = va_arg(args, double);
    Vector v = va_arg(args, Vector);
    r.x += c * v.x;
    r.y += c * v.y;
    r.z += c * v.z;
  }
  va_end(args);
  return r;
}

Vector vecProject(Vector a, Vector b) {
  double k = vecDot(a, b) / vecDot(b, b);
  return Vector{k * b.x, k * b.y, k * b.z, b.w};
}

// Computes 2p - a, with p the part of a along b. For a = (1, 1, 0) and b = (1, 0, 0), p is (1, 0,
// 0) and the result (1, -1, 0).
Vector vecReflect(Vector a, Vector b) {
  Vector p = vecProject(a, b);
  Vector h = vecSub(p, a);
  Vector r = vecAdd(p, h);
  r.w = b.w;
  return r;
}

// d points towards the surface and n back to the side it comes from. n must have unit length,
// because the last line uses it directly as the normal part of the result.
Vector vecRefract(Vector d, Vector n, double nearIndex, double farIndex) {
  Vector v = vecNormalize(vecNegate(d));
  // d goes in unnormalised here on purpose: vt is tangential only for unit d.
  Vector vn = vecProject(vecNegate(d), n);
  Vector vt = vecSub(vn, v);
  double sinIn = vecLength(vt);
  // Snell's law. For unit d the length of vt is the sine of the angle of incidence: 0.7071 at 45
  // degrees, giving 0.4714 for indices 1 and 1.5.
  double sinOut = nearIndex * sinIn / farIndex;
  Vector t = vecNormalize(vt);
  // This must precede the square root, whose argument would be negative here.
  if (sinOut > 1.0) return t;  // total internal reflection
  double cosOut = std::sqrt(1.0 - sinOut * sinOut);
  return vecCombine(2, sinOut, t, -cosOut, n);
}

void vecPrint(const char *label, Vector v) {
  std::printf("%s, [%.4f,%.4f,%.4f,%.4f]\n", label, v.x, v.y, v.z, v.w);
}

void vecFilePrint(FILE *out, const char *label, Vector v) {
  std::fprintf(out, "%s\n %.4f %.4f %.4f %.4f\n", label, v.x, v.y, v.z, v.w);
}
