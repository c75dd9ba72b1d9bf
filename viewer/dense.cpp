/*
 * Factors row-major matrices of doubles into singular values and vectors, and supplies the plain
 * loops for products, sums, vectors and printouts around that. The decomposition copies its input
 * into u and works there in place: reflections leave a diagonal in w and a superdiagonal in e, the
 * same reflections are then multiplied out into V and U, and rotations finally shrink e to nothing
 * while they update both. The stages share g, l and the contents of u, so their order is fixed.
 * The other routines keep no state between calls and write only to the caller's arrays or to
 * stdout.
 */
#include "viewer/dense.h"

#include <cmath>
#include <cstdio>

// Iterations allowed for each singular value before denseSvd gives up.
static const int SVD_MAX_ITERATIONS = 30;
// Fields per printed line of densePrint and denseVecPrint.
static const int PRINT_FIELDS_PER_LINE = 5;

// ---- Decomposition ----

static double signOf(double a, double b) { return b >= 0.0 ? std::fabs(a) : -std::fabs(a); }

// A value is negligible when adding it to the matrix norm changes nothing.
static bool negligible(double t, double anorm) { return std::fabs(t) + anorm == anorm; }

// Divides the smaller magnitude by the larger, so the squared ratio is at most 1 and cannot
// overflow as a * a + b * b could. For 3 and 4, r is 0.75 and the result is 4 * sqrt(1.5625) = 5.
double denseHypot(double a, double b) {
  double p = std::fabs(a), q = std::fabs(b);
  if (q < p) {
    double r = q / p;
    return p * std::sqrt(1.0 + r * r);
  }
  // Reached only with p <= q, so a zero q means both are zero; the test avoids 0 / 0.
  if (q == 0.0) return 0.0;
  double r = p / q;
  return q * std::sqrt(1.0 + r * r);
}

// Golub-Reinsch: Householder bidiagonalisation, accumulation of the right- and left-hand
// transformations, implicit-shift QR. The order of operations below fixes the signs of
// the singular vectors, which the printed principal axes carry; keep it as it is.
int denseSvd(const double *a, int m, int n, double *u, double *w, double *v, double *e) {
#define U(i, j) u[(i) * n + (j)]
#define V(i, j) v[(i) * n + (j)]
  denseCopy(a, m, n, u);

  // Householder reduction to upper bidiagonal form.
  double g = 0.0, scale = 0.0, anorm = 0.0, s, f, h;
  int l = 0;
  for (int i = 0; i < n; i++) {
    l = i + 1;
    // scale and g still belong to the previous row's reflection, so e[i] couples columns i - 1 and
    // i, and e[0] is 0.
    e[i] = scale * g;
    g = s = scale = 0.0;
    if (i < m) {
      // Dividing the column by its absolute sum keeps the squares in range. An all-zero column
      // skips the reflection and leaves w[i] at 0.
      for (int k = i; k < m; k++) scale += std::fabs(U(k, i));
      if (scale != 0.0) {
        for (int k = i; k < m; k++) {
          U(k, i) /= scale;
          s += U(k, i) * U(k, i);
        }
        f = U(i, i);
        // g gets the sign opposite to f, so f - g adds magnitudes and loses no digits. A column
        // (3, 4) has scale 7, f = 3/7 and g = -5/7, which makes w[i] = -5; signs are put right
        // only after convergence.
        g = -signOf(std::sqrt(s), f);
        h = f * g - s;
        U(i, i) = f - g;
        for (int j = l; j < n; j++) {
          s = 0.0;
          for (int k = i; k < m; k++) s += U(k, i) * U(k, j);
          f = s / h;
          for (int k = i; k < m; k++) U(k, j) += f * U(k, i);
        }
        // The reflection vector stays in the column at its original scale, because the left-hand
        // accumulation reads it again.
        for (int k = i; k < m; k++) U(k, i) *= scale;
      }
    }
    w[i] = scale * g;
    g = s = scale = 0.0;
    if (i < m && i != n - 1) {
      for (int k = l; k < n; k++) scale += std::fabs(U(i, k));
      if (scale != 0.0) {
        for (int k = l; k < n; k++) {
          U(i, k) /= scale;
          s += U(i, k) * U(i, k);
        }
        f = U(i, l);
        g = -signOf(std::sqrt(s), f);
        h = f * g - s;
        U(i, l) = f - g;
        // The tail of e serves as scratch for the row divided by h; later passes overwrite each of
        // these entries with its real value.
        for (int k = l; k < n; k++) e[k] = U(i, k) / h;
        for (int j = l; j < m; j++) {
          s = 0.0;
          for (int k = l; k < n; k++) s += U(j, k) * U(i, k);
          for (int k = l; k < n; k++) U(j, k) += s * e[k];
        }
        for (int k = l; k < n; k++) U(i, k) *= scale;
      }
    }
    // The largest |w[i]| + |e[i]| becomes the yardstick for every later negligible test.
    double t = std::fabs(w[i]) + std::fabs(e[i]);
    if (t > anorm) anorm = t;
  }

  // Right-hand transformations into V; g and l carry over from the reduction.
  for (int i = n - 1; i >= 0; i--) {
    // Here l is i + 1 and g is e[i + 1], both set at the end of the previous pass. A zero g means
    // that row had no reflection, so V needs no update for it.
    if (i < n - 1) {
      if (g != 0.0) {
        // Two divisions, not one: guards against underflow.
        for (int j = l; j < n; j++) V(j, i) = (U(i, j) / U(i, l)) / g;
        for (int j = l; j < n; j++) {
          s = 0.0;
          for (int k = l; k < n; k++) s += U(i, k) * V(k, j);
          for (int k = l; k < n; k++) V(k, j) += s * V(k, i);
        }
      }
      // Column i of V held the reflection vector until now; clearing it and its row restores the
      // identity border.
      for (int j = l; j < n; j++) V(i, j) = V(j, i) = 0.0;
    }
    V(i, i) = 1.0;
    g = e[i];
    l = i;
  }

  // Left-hand transformations, in place in U.
  for (int i = (m < n ? m : n) - 1; i >= 0; i--) {
    l = i + 1;
    g = w[i];
    for (int j = l; j < n; j++) U(i, j) = 0.0;
    if (g != 0.0) {
      g = 1.0 / g;
      for (int j = l; j < n; j++) {
        s = 0.0;
        for (int k = l; k < m; k++) s += U(k, i) * U(k, j);
        f = (s / U(i, i)) * g;
        for (int k = i; k < m; k++) U(k, j) += f * U(k, i);
      }
      for (int j = i; j < m; j++) U(j, i) *= g;
    } else {
      // With no reflection for this column it becomes a unit vector, once 1 is added to the
      // diagonal below.
      for (int j = i; j < m; j++) U(j, i) = 0.0;
    }
    U(i, i) += 1.0;
  }

  // Diagonalisation of the bidiagonal form.
  for (int k = n - 1; k >= 0; k--) {
    for (int its = 0; its < SVD_MAX_ITERATIONS; its++) {
      bool cancel = true;
      int nm = 0;
      // Looks upwards from k for the start of an independent block. A negligible e[l] splits the
      // matrix there; a negligible w[l - 1] also ends the search, but e[l] must then be rotated
      // away first.
      for (l = k; l >= 0; l--) {
        nm = l - 1;
        // e[0] is always 0, so the search ends at l = 0; saying so outright keeps it from
        // ever reaching w[-1], whatever non-finite input has done to the norm.
        if (l == 0 || negligible(e[l], anorm)) {
          cancel = false;
          break;
        }
        if (negligible(w[nm], anorm)) break;
      }
      if (cancel) {
        double c = 0.0;
        s = 1.0;
        // c starts at 0, so the first pass clears e[l]; what it removes moves along the row as f
        // until it is negligible or k is reached. Columns nm and i of U take the same rotations to
        // keep the product unchanged.
        for (int i = l; i <= k; i++) {
          f = s * e[i];
          e[i] = c * e[i];
          if (negligible(f, anorm)) break;
          g = w[i];
          h = denseHypot(f, g);
          w[i] = h;
          h = 1.0 / h;
          c = g * h;
          s = -f * h;
          for (int j = 0; j < m; j++) {
            double y = U(j, nm), z = U(j, i);
            U(j, nm) = y * c + z * s;
            U(j, i) = z * c - y * s;
          }
        }
      }
      double z = w[k];
      if (l == k) {
        // The block is down to one value, which has converged. Flipping column k of V along with
        // w[k] keeps U diag(w) V^T the same.
        if (z < 0.0) {
          w[k] = -z;
          for (int j = 0; j < n; j++) V(j, k) = -V(j, k);
        }
        break;
      }
      // The last pass can still accept a converged value above, but returns here instead of
      // sweeping again.
      if (its == SVD_MAX_ITERATIONS - 1) return 0;

      // Shift from the bottom 2 x 2 minor.
      double x = w[l];
      nm = k - 1;
      double y = w[nm];
      g = e[nm];
      h = e[k];
      // e[k] and w[k - 1] were not negligible, or the search would have stopped at l = k, so
      // neither divisor starts out as zero.
      f = ((y - z) * (y + z) + (g - h) * (g + h)) / (2.0 * h * y);
      g = denseHypot(f, 1.0);
      f = ((x - z) * (x + z) + h * ((y / (f + signOf(g, f))) - h)) / x;

      // QR sweep.
      double c = 1.0;
      s = 1.0;
      // Each step rotates columns j and j + 1 of V, then of U, pushing the unwanted off-diagonal
      // element h one place down until it leaves the block at k.
      for (int j = l; j <= nm; j++) {
        int i = j + 1;
        g = e[i];
        y = w[i];
        h = s * g;
        g = c * g;
        z = denseHypot(f, h);
        e[j] = z;
        c = f / z;
        s = h / z;
        f = x * c + g * s;
        g = g * c - x * s;
        h = y * s;
        y *= c;
        for (int r = 0; r < n; r++) {
          double vx = V(r, j), vz = V(r, i);
          V(r, j) = vx * c + vz * s;
          V(r, i) = vz * c - vx * s;
        }
        z = denseHypot(f, h);
        w[j] = z;
        // For a zero z the previous c and s are kept, which avoids dividing by zero.
        if (z != 0.0) {
          z = 1.0 / z;
          c = f * z;
          s = h * z;
        }
        f = c * g + s * y;
        x = c * y - s * g;
        for (int r = 0; r < m; r++) {
          double uy = U(r, j), uz = U(r, i);
          U(r, j) = uy * c + uz * s;
          U(r, i) = uz * c - uy * s;
        }
      }
      // The first step stored a rotation length in e[l], which is no entry of this block, so it is
      // reset. The next pass tests the new e[k].
      e[l] = 0.0;
      e[k] = f;
      w[k] = x;
    }
  }
  return 1;
#undef U
#undef V
}

// ---- Matrix products ----

void denseOuterAdd(double *a, const double *v, int n) {
  // Adds to what a already holds, so a sum over many vectors must start from a zeroed matrix. For
  // v = (1, 2) it adds 1, 2, 2, 4.
  for (int i = 0; i < n; i++)
    for (int j = 0; j < n; j++) a[i * n + j] += v[i] * v[j];
}

void denseMulVec(const double *a, const double *x, int m, int n, double *y) {
  for (int i = 0; i < m; i++) {
    double s = 0.0;
    for (int j = 0; j < n; j++) s += a[i * n + j] * x[j];
    y[i] = s;
  }
}

// x has m entries and y has n; A is read down its columns, so no transpose is stored.
void denseTransMulVec(const double *a, const double *x, int m, int n, double *y) {
  for (int j = 0; j < n; j++) {
    double s = 0.0;
    for (int i = 0; i < m; i++) s += a[i * n + j] * x[i];
    y[j] = s;
  }
}

void denseMul(const double *a, const double *b, int m, int n, int p, double *c) {
  for (int i = 0; i < m; i++)
    for (int j = 0; j < p; j++) {
      double s = 0.0;
      for (int k = 0; k < n; k++) s += a[i * n + k] * b[k * p + j];
      c[i * p + j] = s;
    }
}

// b is p x n here, so each entry is the dot product of a row of a and a row of b.
void denseMulTrans(const double *a, const double *b, int m, int n, int p, double *c) {
  for (int i = 0; i < m; i++)
    for (int j = 0; j < p; j++) {
      double s = 0.0;
      for (int k = 0; k < n; k++) s += a[i * n + k] * b[j * n + k];
      c[i * p + j] = s;
    }
}

// Both inputs have m rows, and c is n x p.
void denseTransMul(const double *a, const double *b, int m, int n, int p, double *c) {
  for (int i = 0; i < n; i++)
    for (int j = 0; j < p; j++) {
      double s = 0.0;
      for (int k = 0; k < m; k++) s += a[k * n + i] * b[k * p + j];
      c[i * p + j] = s;
    }
}

// ---- Element-wise ----

void denseAdd(const double *a, const double *b, int m, int n, double *c) {
  for (int i = 0; i < m * n; i++) c[i] = a[i] + b[i];
}

void denseSub(const double *a, const double *b, int m, int n, double *c) {
  for (int i = 0; i < m * n; i++) c[i] = a[i] - b[i];
}

void denseScale(const double *a, double s, int m, int n, double *c) {
  // Each element is read before its own slot is written, which is what makes c == a work.
  for (int i = 0; i < m * n; i++) c[i] = s * a[i];
}

// b has rows of length m, so it cannot share storage with a: in a 2 x 3 matrix, element 1 goes to
// slot 2 before element 2 has been read.
void denseTranspose(const double *a, int m, int n, double *b) {
  for (int i = 0; i < m; i++)
    for (int j = 0; j < n; j++) b[j * m + i] = a[i * n + j];
}

void denseCopy(const double *a, int m, int n, double *b) {
  for (int i = 0; i < m * n; i++) b[i] = a[i];
}

// ---- Vectors ----

void denseVecAdd(const double *x, const double *y, int n, double *z) {
  for (int i = 0; i < n; i++) z[i] = x[i] + y[i];
}

void denseVecSub(const double *x, const double *y, int n, double *z) {
  for (int i = 0; i < n; i++) z[i] = x[i] - y[i];
}

void denseVecScale(const double *x, int n, double s, double *z) {
  for (int i = 0; i < n; i++) z[i] = s * x[i];
}

double denseVecDot(const double *x, const double *y, int n) {
  double s = 0.0;
  for (int i = 0; i < n; i++) s += x[i] * y[i];
  return s;
}

// ---- Printouts ----

void densePrint(const char *title, const double *a, int m, int n) {
  printf("\n%s", title);
  for (int i = 0; i < m; i++)
    for (int j = 0; j < n; j++) {
      // True at j = 0 too, so each matrix row begins on a new line; a row of 7 prints as 5 fields,
      // then 2. No newline follows the last field.
      if (j % PRINT_FIELDS_PER_LINE == 0) printf("\n");
      printf("%12.6lf ", a[i * n + j]);
    }
}

void denseVecPrint(const char *title, const double *x, int n) {
  printf("\n%s", title);
  for (int i = 0; i < n; i++) {
    if (i % PRINT_FIELDS_PER_LINE == 0) printf("\n");
    printf("%12.6lf ", x[i]);
  }
}
