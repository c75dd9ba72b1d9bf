// Comparison helpers shared by the algebra tests.
#ifndef ALGEBRA_TESTS_NEAR_H
#define ALGEBRA_TESTS_NEAR_H

#include <gtest/gtest.h>

#include "algebra/quat.h"

// A tolerance of 0 demands equal values, and a NaN on one side fails.
inline void expectVecNear(Vector want, Vector got, double tol = 1e-12) {
  EXPECT_NEAR(want.x, got.x, tol);
  EXPECT_NEAR(want.y, got.y, tol);
  EXPECT_NEAR(want.z, got.z, tol);
  EXPECT_NEAR(want.w, got.w, tol);
}

// The reported number is the storage index: element 12 is row 0, column 3.
inline void expectMatNear(Matrix want, Matrix got, double tol = 1e-12) {
  for (int i = 0; i < 16; i++) EXPECT_NEAR(want.m[i], got.m[i], tol) << "element " << i;
}

// q and -q count as different here although they are the same rotation, so callers align the signs
// first.
inline void expectQuatNear(Quaternion want, Quaternion got, double tol = 1e-12) {
  EXPECT_NEAR(want.w, got.w, tol);
  EXPECT_NEAR(want.x, got.x, tol);
  EXPECT_NEAR(want.y, got.y, tol);
  EXPECT_NEAR(want.z, got.z, tol);
}

#endif
