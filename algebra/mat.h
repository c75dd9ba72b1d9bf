// mat: 4 x 4 matrices, column-major (row r, column c at index 4c + r, as OpenGL takes
// them), column-vector convention: matTransform(m, v) = m.v, matMultiply(a, b) = a.b
// with b applied first, translation in column 3. matMake takes its values row by row.
#ifndef ALGEBRA_MAT_H
#define ALGEBRA_MAT_H

#include "algebra/vec.h"

struct Matrix {
  double m[16];
};

// Construction and access
Matrix matMake(double a00, double a01, double a02, double a03,
               double a10, double a11, double a12, double a13,
               double a20, double a21, double a22, double a23,
               double a30, double a31, double a32, double a33);
double matGet(Matrix m, int i, int j);  // row i, column j, both counted from 1
double *matData(Matrix *m);             // the 16 stored doubles, column-major

// Builders
Matrix matIdentity();
Matrix matTranslation(double tx, double ty, double tz);
Matrix matScaling(double sx, double sy, double sz);
Matrix matRotationCS(double c, double s, double x, double y, double z);  // identity for a short axis
Matrix matRotation(double degrees, double x, double y, double z);

// Arithmetic
Vector matTransform(Matrix m, Vector v);  // m.v over all four components
Matrix matAdd(Matrix a, Matrix b);
Matrix matScale(double s, Matrix m);
Matrix matMultiply(Matrix a, Matrix b);
Matrix matTranspose(Matrix m);
double matDeterminant(Matrix m);
Matrix matInverse(Matrix m);              // unguarded: m must be invertible
Vector matSolve(Matrix m, Vector b);      // x with m.x = b; zero vector if |det| < ALG_DET_TOL

// Printouts
void matPrint(const char *label, Matrix m);                // label, then " |r0 r1 r2 r3|" rows
void matFilePrint(FILE *out, const char *label, Matrix m);  // label, then " r0 r1 r2 r3" rows

#endif
