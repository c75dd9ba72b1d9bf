/*
 * Checks the matrix functions against values worked out by hand and against identities, such as a
 * matrix times its inverse giving the identity. Most checks run from tables of named cases, and
 * SCOPED_TRACE puts the case name into a failure message. Comparisons are exact where the
 * arithmetic is, and otherwise allow a small rounding tolerance.
 */
#include <cmath>
#include <cstdlib>

#include "algebra/tests/near.h"

namespace {

// Each element equals 4 * row + column, counted from 0, so a wrong index shows up as a wrong
// value. The rows are evenly spaced, which makes the matrix singular; the solver test relies on
// that.
Matrix counting() {
  return matMake(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
}

TEST(Matrix, StorageIsColumnMajorAndMatGetCountsFromOne) {
  Matrix m = counting();
  const double stored[16] = {0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15};
  for (int i = 0; i < 16; i++) EXPECT_EQ(stored[i], matData(&m)[i]) << "index " << i;
  EXPECT_EQ(1, matGet(m, 1, 2));
  EXPECT_EQ(6, matGet(m, 2, 3));
  EXPECT_EQ(15, matGet(m, 4, 4));
  // matData points into the caller's value, so writes go through.
  matData(&m)[12] = 99;
  EXPECT_EQ(99, matGet(m, 1, 4));
}

// One row of the builder table: m applied to v must give want.
struct TransformCase {
  const char *name;
  Matrix m;
  Vector v;
  Vector want;
};

TEST(Matrix, BuildersTransform) {
  // Points carry w = 1 and directions w = 0, so the translation column acts on the first and
  // vanishes for the second. The tiny and NaN axes pass c = 0, s = 1, a quarter turn, so an
  // unchanged vector proves that the fallback was taken.
  const TransformCase cases[] = {
      {"translation moves a point", matTranslation(1, 2, 3), vecMake(0, 0, 0, 1), vecMake(1, 2, 3, 1)},
      {"translation ignores a direction", matTranslation(1, 2, 3), vecMake(4, 5, 6, 0), vecMake(4, 5, 6, 0)},
      {"scaling keeps w", matScaling(2, 3, 4), vecMake(1, 1, 1, 5), vecMake(2, 3, 4, 5)},
      {"rotation 90 about z", matRotation(90, 0, 0, 1), vecMake(1, 0, 0, 1), vecMake(0, 1, 0, 1)},
      {"rotation -90 about y", matRotation(-90, 0, 1, 0), vecMake(1, 0, 0, 1), vecMake(0, 0, 1, 1)},
      {"rotation axis not unit", matRotation(90, 3, 0, 0), vecMake(0, 1, 0, 1), vecMake(0, 0, 1, 1)},
      {"tiny axis is identity", matRotationCS(0, 1, 1e-10, 0, 0), vecMake(1, 2, 3, 1), vecMake(1, 2, 3, 1)},
      {"NaN axis is identity", matRotationCS(0, 1, NAN, 0, 0), vecMake(1, 2, 3, 1), vecMake(1, 2, 3, 1)},
      {"identity", matIdentity(), vecMake(1, 2, 3, 4), vecMake(1, 2, 3, 4)},
  };
  for (const TransformCase &c : cases) {
    SCOPED_TRACE(c.name);
    expectVecNear(c.want, matTransform(c.m, c.v), 1e-15);
  }
  // Tolerance 0 asks for equal elements: the length of the axis must drop out entirely.
  expectMatNear(matRotationCS(0.6, 0.8, 0, 0, 1), matRotationCS(0.6, 0.8, 0, 0, 2), 0);
}

TEST(Matrix, ProductOrderTransposeAddScale) {
  // a.b applies b first: translate after rotating.
  Matrix ab = matMultiply(matTranslation(10, 0, 0), matRotation(90, 0, 0, 1));
  // Rotation takes (1, 0, 0) to (0, 1, 0), then translation gives (10, 1, 0). The reverse order
  // would give (0, 11, 0).
  expectVecNear(vecMake(10, 1, 0, 1), matTransform(ab, vecMake(1, 0, 0, 1)), 1e-15);

  Matrix m = counting();
  Matrix t = matTranspose(m);
  for (int i = 1; i <= 4; i++)
    for (int j = 1; j <= 4; j++) EXPECT_EQ(matGet(m, i, j), matGet(t, j, i));
  Matrix sum = matAdd(m, matScale(-1, m));
  for (double e : sum.m) EXPECT_EQ(0, e);
}

TEST(Matrix, DeterminantInverseAndSolve) {
  struct Case {
    const char *name;
    Matrix m;
    double det;
  };
  // Rotation and translation both keep volume, so their product has determinant 1. The dense case
  // expands along row 0 as 2 * 48 + 17 - 3 * 67 = -88.
  const Case cases[] = {
      {"identity", matIdentity(), 1},
      {"scaling", matScaling(2, 3, 4), 24},
      {"rotation then translation", matMultiply(matTranslation(1, -2, 3), matRotation(33, 1, 2, 3)), 1},
      {"dense", matMake(2, -1, 0, 3, 1, 4, -2, 0, 0, 1, 5, -1, 3, 0, 1, 2), -88},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Matrix inv = matInverse(c.m);
    expectMatNear(matIdentity(), matMultiply(c.m, inv), 1e-12);
    expectMatNear(matIdentity(), matMultiply(inv, c.m), 1e-12);
    EXPECT_NEAR(c.det, matDeterminant(c.m), 1e-12);
    Vector b = vecMake(1, -2, 0.5, 3);
    Vector x = matSolve(c.m, b);
    // The solver and the inverse take separate paths through the cofactors, so they are checked
    // against each other and then by putting x back into the equation.
    expectVecNear(matTransform(inv, b), x, 1e-12);
    expectVecNear(b, matTransform(c.m, x), 1e-12);
  }
  // Swapping two rows negates the determinant.
  Matrix swapped = matMake(1, 4, -2, 0, 2, -1, 0, 3, 0, 1, 5, -1, 3, 0, 1, 2);
  EXPECT_NEAR(88.0, matDeterminant(swapped), 1e-12);
}

TEST(Matrix, SolveGuardsSingularAndNearlySingular) {
  // The third matrix is invertible but falls under the absolute limit on the determinant, so it
  // must be refused like the truly singular ones.
  const Matrix singular[] = {
      counting(),                                                     // rank 2
      matScaling(1, 1, 0),                                            // a zero pivot
      matScaling(1e-3, 1e-3, 1e-3),                                   // det 1e-9, below 1e-8
  };
  for (const Matrix &m : singular) {
    Vector x = matSolve(m, vecMake(1, 2, 3, 4));
    expectVecNear(vecMake(0, 0, 0, 0), x, 0);
  }
  // Just above the tolerance the solve goes through.
  Vector x = matSolve(matScaling(1e-2, 1e-2, 1e-4 * 1.01), vecMake(1, 1, 1, 1));
  // The determinant is 1e-2 * 1e-2 * 1.01e-4 = 1.01e-8, just over the limit of 1e-8, and x is 1 /
  // 0.01.
  EXPECT_NEAR(100, x.x, 1e-9);
}

}  // namespace
