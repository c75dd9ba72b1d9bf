/*
 * Checks the dense matrix routines, using Eigen as the reference for the singular value
 * decomposition and the elementary operations, and literal values for special cases and printouts.
 * Matrices are flat row-major vectors, which a small helper turns into Eigen matrices of the same
 * layout. The decomposition is judged by its properties, such as rebuilding the input and
 * orthonormal factors, because singular vectors are not unique. Two tests also fix the exact
 * factors or signs for particular inputs.
 */
#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "viewer/dense.h"

namespace {

using Mat = std::vector<double>;  // row-major
using EMat = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;

// The Map reads the vector in place, and returning it as an EMat makes a copy, so the result does
// not depend on the lifetime of a.
EMat toEigen(const Mat &a, int m, int n) { return Eigen::Map<const EMat>(a.data(), m, n); }

// The seed fixes the matrix, so a failing case can be run again with the same numbers.
Mat randomMat(int m, int n, unsigned seed, double lo = -1.0, double hi = 1.0) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(lo, hi);
  Mat a(m * n);
  for (double &x : a) x = u(rng);
  return a;
}

// ---- Decomposition against Eigen ----

struct SvdCase {
  std::string name;
  int m, n;
  Mat a;
};

// Shapes and values that strain a decomposition in different ways: tall, square and wide,
// rank-deficient, zero, and with entries many orders of magnitude apart.
std::vector<SvdCase> svdCases() {
  std::vector<SvdCase> cases;
  // 3x3 is listed twice but gives two different matrices, since the seed grows with each entry: 3
  // for the first, 9 for the second.
  const int sizes[][2] = {{1, 1}, {2, 2}, {3, 3}, {4, 3}, {5, 5}, {7, 4}, {10, 1}, {12, 8}, {3, 3}, {6, 2}};
  unsigned seed = 1;
  for (const auto &s : sizes) {
    cases.push_back({"random " + std::to_string(s[0]) + "x" + std::to_string(s[1]) + " seed " + std::to_string(seed),
                     s[0], s[1], randomMat(s[0], s[1], seed)});
    seed++;
  }
  // Rank 2 out of 4: the sum of two outer products.
  {
    Mat x = randomMat(6, 1, 40), y = randomMat(4, 1, 41), p = randomMat(6, 1, 42), q = randomMat(4, 1, 43);
    Mat a(6 * 4);
    for (int i = 0; i < 6; i++)
      for (int j = 0; j < 4; j++) a[i * 4 + j] = x[i] * y[j] + p[i] * q[j];
    cases.push_back({"rank 2 of 6x4", 6, 4, a});
  }
  // The first two columns are equal, so the rank is 2 and one singular value is zero.
  cases.push_back({"repeated column", 3, 3, {1, 1, 2, 3, 3, 4, 5, 5, 6}});
  // Singular values are not negative: the -2 must come out as 2, with its sign moved into U or V.
  cases.push_back({"diagonal", 4, 4, {3, 0, 0, 0, 0, -2, 0, 0, 0, 0, 5, 0, 0, 0, 0, 0.5}});
  cases.push_back({"zero 3x3", 3, 3, Mat(9, 0.0)});
  cases.push_back({"zero 5x2", 5, 2, Mat(10, 0.0)});
  // Rows from 1e-8 to 1e8.
  {
    Mat a = randomMat(5, 3, 77);
    for (int i = 0; i < 5; i++)
      for (int j = 0; j < 3; j++) a[i * 3 + j] *= std::pow(10.0, 4 * i - 8);
    cases.push_back({"badly scaled rows", 5, 3, a});
  }
  {
    Mat a = randomMat(3, 3, 78);
    for (int i = 0; i < 3; i++) a[i * 3 + 2] *= 1e12;
    cases.push_back({"badly scaled column", 3, 3, a});
  }
  // Covariances as the viewer builds them: symmetric, positive semi-definite.
  for (unsigned seed2 = 90; seed2 < 93; seed2++) {
    Mat d = randomMat(20, 3, seed2, -50, 50), c(9, 0.0);
    for (int k = 0; k < 20; k++) denseOuterAdd(c.data(), &d[k * 3], 3);
    denseScale(c.data(), 1.0 / 20, 3, 3, c.data());
    cases.push_back({"covariance seed " + std::to_string(seed2), 3, 3, c});
  }
  // The covariance of (0,0,0), (1,1,0), (2,2,0): the deviations in x are -1, 0 and 1, so their
  // mean square is 2/3, and y repeats x.
  cases.push_back({"flat covariance", 3, 3, {2.0 / 3, 2.0 / 3, 0, 2.0 / 3, 2.0 / 3, 0, 0, 0, 0}});
  // Fewer rows than columns: the missing singular values come out as zeros.
  cases.push_back({"wide 2x3", 2, 3, randomMat(2, 3, 60)});
  cases.push_back({"wide 3x5", 3, 5, randomMat(3, 5, 61)});
  return cases;
}

TEST(DenseSvd, AgreesWithEigenAndReconstructs) {
  for (const SvdCase &c : svdCases()) {
    SCOPED_TRACE(c.name);
    const int m = c.m, n = c.n;
    // The outputs start at -1, a value that a singular value cannot have, so a w[k] left unwritten
    // fails the sign check.
    Mat a = c.a, u(m * n, -1.0), w(n, -1.0), v(n * n, -1.0), work(n, -1.0);
    ASSERT_EQ(1, denseSvd(a.data(), m, n, u.data(), w.data(), v.data(), work.data()));
    EXPECT_EQ(c.a, a) << "A is left unchanged";

    EMat A = toEigen(c.a, m, n), U = toEigen(u, m, n), V = toEigen(v, n, n);
    Eigen::VectorXd W = Eigen::Map<const Eigen::VectorXd>(w.data(), n);
    // Tolerances grow with the norm of A, since rounding errors do. The floor keeps the scale
    // above zero for the zero matrices, whose tolerance is then about 1e-313.
    double scale = std::max(1e-300, A.norm());

    for (int k = 0; k < n; k++) EXPECT_GE(w[k], 0.0) << "w[" << k << "]";
    // The values are sorted in a copy because w[k] belongs to column k of U and V; sorting w
    // itself would break the product checked below. Eigen gives min(m, n) values, so for a 3x5
    // matrix the last two of theirs stay 0.
    std::vector<double> ours(w), theirs(n, 0.0);
    Eigen::VectorXd sv = Eigen::JacobiSVD<EMat>(A).singularValues();
    for (int k = 0; k < sv.size(); k++) theirs[k] = sv(k);
    // Reverse iterators sort in descending order, which is Eigen's order.
    std::sort(ours.rbegin(), ours.rend());
    for (int k = 0; k < n; k++) EXPECT_NEAR(theirs[k], ours[k], 1e-13 * scale) << "singular value " << k;

    EXPECT_LE((U * W.asDiagonal() * V.transpose() - A).norm(), 1e-13 * scale) << "U diag(w) V^T = A";
    EXPECT_LE((V.transpose() * V - EMat::Identity(n, n)).norm(), 1e-13) << "V is orthonormal";
    // A wide matrix is left out: U then has n columns of only m entries, and more than m vectors
    // of that length cannot be orthonormal.
    if (m >= n) {
      EXPECT_LE((U.transpose() * U - EMat::Identity(n, n)).norm(), 1e-13) << "U's columns are orthonormal";
    }
  }
}

// With a zero matrix any orthonormal U and V would do; this fixes the identity, compared exactly.
TEST(DenseSvd, ZeroMatrixGivesIdentityFactors) {
  double a[9] = {0}, u[9], w[3], v[9], work[3];
  ASSERT_EQ(1, denseSvd(a, 3, 3, u, w, v, work));
  const double id[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  for (int i = 0; i < 9; i++) {
    EXPECT_EQ(id[i], u[i]) << "U " << i;
    EXPECT_EQ(id[i], v[i]) << "V " << i;
  }
  for (int k = 0; k < 3; k++) EXPECT_EQ(0.0, w[k]);
}

// The signs of this variant are what the viewer prints as its principal axes.
TEST(DenseSvd, FlatCovarianceKeepsItsOrderAndSigns) {
  const double t = 2.0 / 3;
  double a[9] = {t, t, 0, t, t, 0, 0, 0, 0}, u[9], w[3], v[9], work[3];
  ASSERT_EQ(1, denseSvd(a, 3, 3, u, w, v, work));
  // The block of 2/3 maps (1, 1) to 4/3 of itself, so 4/3 is the one nonzero singular value and
  // (1, 1, 0) / sqrt 2 its direction. The opposite sign would be just as valid mathematically, but
  // the checks on V below hold it to the negative one.
  EXPECT_NEAR(4.0 / 3, w[0], 1e-15);
  EXPECT_NEAR(0.0, w[1], 1e-15);
  EXPECT_NEAR(0.0, w[2], 1e-15);
  EXPECT_NEAR(-std::sqrt(0.5), v[0 * 3 + 0], 1e-15);
  EXPECT_NEAR(-std::sqrt(0.5), v[1 * 3 + 0], 1e-15);
  EXPECT_EQ(0.0, v[2 * 3 + 0]);
}

TEST(DenseSvd, NonFiniteInputEnds) {
  const double cases[][9] = {
      {NAN, 0, 0, 0, 1, 0, 0, 0, 1},
      {1, 2, 3, 4, INFINITY, 6, 7, 8, 9},
      {NAN, NAN, NAN, NAN, NAN, NAN, NAN, NAN, NAN},
  };
  for (const auto &a : cases) {
    double u[9], w[3], v[9], work[3];
    int ok = denseSvd(a, 3, 3, u, w, v, work);  // must return, and touch nothing outside
    // Either result is accepted for such input; what matters is that the iteration comes to an
    // end.
    EXPECT_TRUE(ok == 0 || ok == 1);
  }
}

TEST(DenseHypot, NeitherOverflowsNorUnderflows) {
  struct Case {
    double a, b, want;
  };
  // Squaring directly would fail on the last two: 1e200 squared is beyond the double range and
  // gives infinity, while 3e-200 squared becomes 0. The tolerance is relative, so {0, 0} must give
  // exactly 0.
  const Case cases[] = {
      {3, 4, 5}, {-3, 4, 5}, {4, -3, 5}, {0, 0, 0}, {0, -2, 2}, {2, 0, 2},
      {1e200, 1e200, std::sqrt(2.0) * 1e200}, {3e-200, 4e-200, 5e-200},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.a) + ", " + std::to_string(c.b));
    EXPECT_NEAR(c.want, denseHypot(c.a, c.b), 1e-15 * c.want);
  }
}

// ---- Elementary routines against Eigen ----

TEST(DenseRoutines, AgreeWithEigen) {
  // The three sizes differ, so a routine that mixes up two dimensions gives a wrong result instead
  // of passing by chance.
  const int m = 4, n = 3, p = 5;
  Mat a = randomMat(m, n, 11), b = randomMat(n, p, 12), bt = randomMat(p, n, 13), c = randomMat(m, p, 14);
  Mat a2 = randomMat(m, n, 15), x = randomMat(n, 1, 16), y = randomMat(m, 1, 17);
  EMat A = toEigen(a, m, n);
  struct Case {
    const char *name;
    std::function<void(double *)> run;
    // An EMat member evaluates the Eigen expression at once; keeping the expression itself would
    // leave it referring to temporaries already destroyed.
    EMat want;
  };
  const Case cases[] = {
      {"denseMulVec", [&](double *o) { denseMulVec(a.data(), x.data(), m, n, o); }, A * toEigen(x, n, 1)},
      {"denseTransMulVec", [&](double *o) { denseTransMulVec(a.data(), y.data(), m, n, o); },
       A.transpose() * toEigen(y, m, 1)},
      {"denseMul", [&](double *o) { denseMul(a.data(), b.data(), m, n, p, o); }, A * toEigen(b, n, p)},
      {"denseMulTrans", [&](double *o) { denseMulTrans(a.data(), bt.data(), m, n, p, o); },
       A * toEigen(bt, p, n).transpose()},
      {"denseTransMul", [&](double *o) { denseTransMul(a.data(), c.data(), m, n, p, o); },
       A.transpose() * toEigen(c, m, p)},
      {"denseAdd", [&](double *o) { denseAdd(a.data(), a2.data(), m, n, o); }, A + toEigen(a2, m, n)},
      {"denseSub", [&](double *o) { denseSub(a.data(), a2.data(), m, n, o); }, A - toEigen(a2, m, n)},
      {"denseScale", [&](double *o) { denseScale(a.data(), -2.5, m, n, o); }, -2.5 * A},
      {"denseTranspose", [&](double *o) { denseTranspose(a.data(), m, n, o); }, A.transpose()},
      {"denseCopy", [&](double *o) { denseCopy(a.data(), m, n, o); }, A},
      {"denseVecAdd", [&](double *o) { denseVecAdd(y.data(), &c[0], m, o); }, toEigen(y, m, 1) + toEigen(c, m, 1)},
      {"denseVecSub", [&](double *o) { denseVecSub(y.data(), &c[0], m, o); }, toEigen(y, m, 1) - toEigen(c, m, 1)},
      {"denseVecScale", [&](double *o) { denseVecScale(y.data(), m, 3.0, o); }, 3.0 * toEigen(y, m, 1)},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    // An element the routine leaves unwritten stays NaN, which makes the norm NaN and the
    // comparison below false.
    Mat out(k.want.size(), NAN);
    k.run(out.data());
    EMat got = toEigen(out, (int)k.want.rows(), (int)k.want.cols());
    EXPECT_LE((got - k.want).norm(), 1e-14);
  }
  EXPECT_NEAR(toEigen(y, m, 1).col(0).dot(toEigen(c, m, 1).col(0)), denseVecDot(y.data(), c.data(), m), 1e-14);

  // Starting from ones shows that the product is added, not stored: element (0, 1) becomes 1 + 1 *
  // -2 = -1. Small integers are exact in doubles, so equality can be tested.
  Mat outer(9, 1.0);
  const double v[3] = {1, -2, 3};
  denseOuterAdd(outer.data(), v, 3);
  EXPECT_EQ((Mat{2, -1, 4, -1, 5, -5, 4, -5, 10}), outer) << "A += v v^T";
}

// Input and output are the same array here, as in the covariance cases above.
TEST(DenseRoutines, ScaleWorksInPlace) {
  Mat a = {1, -2, 3, 0.5, 4, -6};
  denseScale(a.data(), 0.5, 2, 3, a.data());
  EXPECT_EQ((Mat{0.5, -1, 1.5, 0.25, 2, -3}), a);
}

// ---- Printouts ----

TEST(DensePrint, WrapsAfterFiveFields) {
  Mat a(14);
  for (int i = 0; i < 14; i++) a[i] = i - 0.5;
  ::testing::internal::CaptureStdout();
  // Each matrix row starts a new line and breaks again after five fields, so a row of 7 prints as
  // 5 and 2.
  densePrint("T", a.data(), 2, 7);
  std::string got = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(
      "\nT"
      "\n   -0.500000     0.500000     1.500000     2.500000     3.500000 "
      "\n    4.500000     5.500000 "
      "\n    6.500000     7.500000     8.500000     9.500000    10.500000 "
      "\n   11.500000    12.500000 ",
      got);

  ::testing::internal::CaptureStdout();
  // Six values of the same array, one more than fits on a line, make the vector printout wrap too.
  denseVecPrint("[D]", a.data(), 6);
  got = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(
      "\n[D]"
      "\n   -0.500000     0.500000     1.500000     2.500000     3.500000 "
      "\n    4.500000 ",
      got);
}

}  // namespace
