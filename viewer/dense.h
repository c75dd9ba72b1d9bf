// dense: row-major matrices of doubles with explicit sizes, their singular value
// decomposition, and their console printouts (the statistics of a load use them).
//
// Functions:
//   Decomposition  denseSvd, denseHypot
//   Products       denseOuterAdd, denseMulVec, denseTransMulVec, denseMul, denseMulTrans,
//                  denseTransMul
//   Element-wise   denseAdd, denseSub, denseScale, denseTranspose, denseCopy
//   Vectors        denseVecAdd, denseVecSub, denseVecScale, denseVecDot
//   Printouts      densePrint, denseVecPrint
//
// Contract: element (i, j) of an m x n matrix is at i * n + j. The caller owns all
// storage; no routine allocates or checks sizes. Outputs must not overlap inputs unless
// stated. Every sum of products is accumulated from 0 in index order, so results are
// the same to the bit on every run.
//
// Limits: denseSvd gives up after 30 QR sweeps for one singular value (it then returns 0
// with partial factors); no routine guards against a zero divisor beyond the
// decomposition's own tests.
#ifndef VIEWER_DENSE_H
#define VIEWER_DENSE_H

// Decomposition
// denseSvd: A (m x n) = U diag(w) V^T by Golub-Reinsch, in the caller's u (m x n),
// w (n), v (n x n) and work (n); A is left unchanged. w is not sorted and not negative;
// column k of U and V belongs to w[k]. Returns 1, or 0 when a singular value has not
// converged after 30 QR sweeps, leaving the partial factors in place.
int denseSvd(const double *a, int m, int n, double *u, double *w, double *v, double *work);  // 1 ok, 0 no convergence
double denseHypot(double a, double b);

// Matrix products
void denseOuterAdd(double *a, const double *v, int n);                              // A += v v^T
void denseMulVec(const double *a, const double *x, int m, int n, double *y);         // y = A x
void denseTransMulVec(const double *a, const double *x, int m, int n, double *y);    // y = A^T x
void denseMul(const double *a, const double *b, int m, int n, int p, double *c);     // C = A B
void denseMulTrans(const double *a, const double *b, int m, int n, int p, double *c);// C = A B^T
void denseTransMul(const double *a, const double *b, int m, int n, int p, double *c);// C = A^T B

// Element-wise
void denseAdd(const double *a, const double *b, int m, int n, double *c);
void denseSub(const double *a, const double *b, int m, int n, double *c);
void denseScale(const double *a, double s, int m, int n, double *c);  // c may be a
void denseTranspose(const double *a, int m, int n, double *b);
void denseCopy(const double *a, int m, int n, double *b);

// Vectors
void denseVecAdd(const double *x, const double *y, int n, double *z);
void denseVecSub(const double *x, const double *y, int n, double *z);
void denseVecScale(const double *x, int n, double s, double *z);
double denseVecDot(const double *x, const double *y, int n);

// Printouts ("\n%s" then rows of "%12.6lf " fields, a new line every five fields)
void densePrint(const char *title, const double *a, int m, int n);
void denseVecPrint(const char *title, const double *x, int n);

#endif
