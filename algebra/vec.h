// vec: homogeneous 4-component vectors.
//
// Conventions of the algebra module (vec, mat, quat):
//   - Every value goes in and comes out by value; nothing allocates or keeps state.
//   - Lengths, dot and cross products use x, y, z only. Each operation states its w:
//     "w of a" copies the first argument's w, "w of b" the second's.
//   - Angles at the interface are in degrees.
//   - The tolerances below are the only guards; the operations listed under
//     "unguarded" in each header leave the excluded case to the caller.
#ifndef ALGEBRA_VEC_H
#define ALGEBRA_VEC_H

#include <cstdio>

// Constants of the whole algebra module.
constexpr double ALG_LENGTH_TOL = 1e-9;  // vecHomogenize, vecNormalize, quatNormalize, matRotationCS
constexpr double ALG_DET_TOL = 1e-8;     // matSolve
constexpr double ALG_SLERP_TOL = 1e-6;   // quatSlerp: below this 1 - cos, interpolate linearly
constexpr double ALG_PI = 3.141592653589793;

struct Vector {
  double x, y, z, w;
};

// Construction and access
Vector vecMake(double x, double y, double z, double w);
double vecX(Vector v);
double vecY(Vector v);
double vecZ(Vector v);
double vecW(Vector v);
void vecStorePoint(Vector v, double *out4);  // x, y, z, 1.0

// Arithmetic (w rule in brackets)
Vector vecHomogenize(Vector v);              // (x/w, y/w, z/w, 1); unchanged if w == 1 or |w| <= tol
Vector vecAdd(Vector a, Vector b);           // [w of a]
Vector vecSub(Vector a, Vector b);           // [w of a]
Vector vecScale(double s, Vector v);         // [w of v, not scaled]
Vector vecNegate(Vector v);                  // [w of v]
double vecLength(Vector v);
Vector vecNormalize(Vector v);               // [w of v]; unchanged if length <= tol
double vecDot(Vector a, Vector b);
Vector vecCross(Vector a, Vector b);         // [w = 1]
Vector vecCombine(int n, ...);               // n pairs (double, Vector): sum of c*v [w = 1]

// Optics (unguarded: b, n non-zero; far-side index non-zero)
Vector vecProject(Vector a, Vector b);       // component of a along b [w of b]
Vector vecReflect(Vector a, Vector b);       // mirror of a about the line of b [w of b]
Vector vecRefract(Vector d, Vector n, double nearIndex, double farIndex);

// Printouts
void vecPrint(const char *label, Vector v);                // "%s, [x,y,z,w]" on stdout
void vecFilePrint(FILE *out, const char *label, Vector v);  // label line, then the four values

#endif
