/*
 * Builds, combines, inverts and prints 4 x 4 matrices, addressing single elements through the M
 * macro, which counts from 0. The determinant, inverse and solver share one cofactor routine, so
 * they follow the same sign and index rules. Arguments arrive by value and results grow in a
 * local, so a call such as a = matMultiply(a, b) reads no half-written input.
 */
#include "algebra/mat.h"

#include <cmath>

// Element in row r, column c (from 0) of the column-major storage.
#define M(mat, r, c) ((mat).m[4 * (c) + (r)])

// The initialiser runs column by column while the parameters run row by row, so a10 lands at index
// 1 and a01 at index 4. Changing either order alone would transpose the result.
Matrix matMake(double a00, double a01, double a02, double a03,
               double a10, double a11, double a12, double a13,
               double a20, double a21, double a22, double a23,
               double a30, double a31, double a32, double a33) {
  return Matrix{{a00, a10, a20, a30, a01, a11, a21, a31,
                 a02, a12, a22, a32, a03, a13, a23, a33}};
}

// The macro counts from 0, hence the subtraction: matGet(m, 1, 4) reads index 12. i and j must lie
// in 1 to 4, as they go into the array index unchecked.
double matGet(Matrix m, int i, int j) { return M(m, i - 1, j - 1); }
double *matData(Matrix *m) { return m->m; }

Matrix matIdentity() { return matScaling(1.0, 1.0, 1.0); }

Matrix matTranslation(double tx, double ty, double tz) {
  Matrix r = matIdentity();
  M(r, 0, 3) = tx;
  M(r, 1, 3) = ty;
  M(r, 2, 3) = tz;
  return r;
}

Matrix matScaling(double sx, double sy, double sz) {
  // The empty braces zero all 16 elements; the off-diagonal ones are not written again.
  Matrix r{};
  M(r, 0, 0) = sx;
  M(r, 1, 1) = sy;
  M(r, 2, 2) = sz;
  M(r, 3, 3) = 1.0;
  return r;
}

// Axis-angle formula on the normalised axis. With c = 0, s = 1 about z it gives a01 = -1 and a10 =
// 1, which turns x into y. The caller must pass c and s with c * c + s * s = 1, or the result is
// no rotation.
Matrix matRotationCS(double c, double s, double x, double y, double z) {
  double len = std::sqrt(x * x + y * y + z * z);
  // The negated test also catches a NaN length.
  if (!(len >= ALG_LENGTH_TOL)) return matIdentity();
  double ux = x / len, uy = y / len, uz = z / len, k = 1.0 - c;
  return matMake(c + k * ux * ux, k * ux * uy - s * uz, k * ux * uz + s * uy, 0.0,
                 k * ux * uy + s * uz, c + k * uy * uy, k * uy * uz - s * ux, 0.0,
                 k * ux * uz - s * uy, k * uy * uz + s * ux, c + k * uz * uz, 0.0,
                 0.0, 0.0, 0.0, 1.0);
}

Matrix matRotation(double degrees, double x, double y, double z) {
  double a = degrees * ALG_PI / 180.0;
  return matRotationCS(std::cos(a), std::sin(a), x, y, z);
}

Vector matTransform(Matrix m, Vector v) {
  double in[4] = {v.x, v.y, v.z, v.w}, out[4];
  for (int r = 0; r < 4; r++) {
    out[r] = M(m, r, 0) * in[0] + M(m, r, 1) * in[1] + M(m, r, 2) * in[2] + M(m, r, 3) * in[3];
  }
  // No division by w follows; vecHomogenize does that where it is wanted.
  return Vector{out[0], out[1], out[2], out[3]};
}

Matrix matAdd(Matrix a, Matrix b) {
  Matrix r;
  for (int i = 0; i < 16; i++) r.m[i] = a.m[i] + b.m[i];
  return r;
}

Matrix matScale(double s, Matrix m) {
  Matrix r;
  for (int i = 0; i < 16; i++) r.m[i] = s * m.m[i];
  return r;
}

Matrix matMultiply(Matrix a, Matrix b) {
  Matrix r;
  for (int row = 0; row < 4; row++) {
    for (int col = 0; col < 4; col++) {
      double sum = 0.0;
      for (int k = 0; k < 4; k++) sum += M(a, row, k) * M(b, k, col);
      M(r, row, col) = sum;
    }
  }
  return r;
}

Matrix matTranspose(Matrix m) {
  Matrix r;
  for (int row = 0; row < 4; row++)
    for (int col = 0; col < 4; col++) M(r, row, col) = M(m, col, row);
  return r;
}

// Cofactor of (row, col): signed determinant of the 3 x 3 minor left by removing them.
static double cofactor(Matrix m, int row, int col) {
  // The rows and columns that remain, in ascending order: row = 1 gives rs = {0, 2, 3}. The sign
  // rule at the end depends on that order.
  int rs[3], cs[3];
  for (int i = 0, k = 0; i < 4; i++) if (i != row) rs[k++] = i;
  for (int i = 0, k = 0; i < 4; i++) if (i != col) cs[k++] = i;
  double a = M(m, rs[0], cs[0]), b = M(m, rs[0], cs[1]), c = M(m, rs[0], cs[2]);
  double d = M(m, rs[1], cs[0]), e = M(m, rs[1], cs[1]), f = M(m, rs[1], cs[2]);
  double g = M(m, rs[2], cs[0]), h = M(m, rs[2], cs[1]), i = M(m, rs[2], cs[2]);
  double minor = a * (e * i - f * h) - b * (d * i - f * g) + c * (d * h - e * g);
  return ((row + col) % 2 == 0) ? minor : -minor;
}

double matDeterminant(Matrix m) {
  double det = 0.0;
  // Expansion along row 0. For matScaling(2, 3, 4) only c = 0 contributes: 2 times the cofactor 3
  // * 4 * 1 makes 24.
  for (int c = 0; c < 4; c++) det += M(m, 0, c) * cofactor(m, 0, c);
  return det;
}

Matrix matInverse(Matrix m) {
  double det = matDeterminant(m);
  Matrix r;
  // The inverse is the transposed cofactor matrix over det, which is why cofactor gets col before
  // row.
  for (int row = 0; row < 4; row++)
    for (int col = 0; col < 4; col++) M(r, row, col) = cofactor(m, col, row) / det;
  return r;
}

Vector matSolve(Matrix m, Vector b) {
  double det = matDeterminant(m);
  // The limit is absolute, so small scales count as singular too: matScaling(1e-3, 1e-3, 1e-3) has
  // det 1e-9 and is turned away. The zero vector is no clear failure signal, since b = 0 gives it
  // as well.
  if (std::fabs(det) < ALG_DET_TOL) return Vector{0.0, 0.0, 0.0, 0.0};
  double in[4] = {b.x, b.y, b.z, b.w}, out[4];
  for (int i = 0; i < 4; i++) {
    // Row i of the transposed cofactor matrix times b, divided by det once at the end; this saves
    // building the whole inverse.
    double sum = 0.0;
    for (int k = 0; k < 4; k++) sum += cofactor(m, k, i) * in[k];
    out[i] = sum / det;
  }
  return Vector{out[0], out[1], out[2], out[3]};
}

void matPrint(const char *label, Matrix m) {
  std::printf("%s\n", label);
  for (int r = 0; r < 4; r++)
    std::printf(" |%.4f %.4f %.4f %.4f|\n", M(m, r, 0), M(m, r, 1), M(m, r, 2), M(m, r, 3));
}

void matFilePrint(FILE *out, const char *label, Matrix m) {
  std::fprintf(out, "%s\n", label);
  for (int r = 0; r < 4; r++)
    std::fprintf(out, " %.4f %.4f %.4f %.4f\n", M(m, r, 0), M(m, r, 1), M(m, r, 2), M(m, r, 3));
}
