/*
 * Checks the vector functions through a table of named results and a second test for accessors,
 * length, dot product and storing. The inputs carry distinct w values, so the table shows which
 * argument's w survives, or whether a fixed one replaces it.
 */
#include <cmath>

#include "algebra/tests/near.h"

namespace {

Vector V(double x, double y, double z, double w) { return vecMake(x, y, z, w); }

// got is computed while the table is being built; the loop only compares.
struct VecCase {
  const char *name;
  Vector got;
  Vector want;
};

TEST(Vector, OperationsAndTheirWRules) {
  const double r = std::sqrt(0.5);
  // In the glass case the sine falls from 0.7071 to 0.7071 / 1.5 = sqrt(2) / 3, which leaves a
  // cosine of sqrt(7) / 3. The other way round it would be 1.06, so the tangent comes back, with
  // the w of the normal and not the 1 that vecCombine sets.
  const VecCase cases[] = {
      {"add keeps w of a", vecAdd(V(1, 2, 3, 4), V(10, 20, 30, 40)), V(11, 22, 33, 4)},
      {"sub keeps w of a", vecSub(V(1, 2, 3, 4), V(10, 20, 30, 40)), V(-9, -18, -27, 4)},
      {"scale leaves w", vecScale(2, V(1, 2, 3, 4)), V(2, 4, 6, 4)},
      {"negate leaves w", vecNegate(V(1, -2, 3, 4)), V(-1, 2, -3, 4)},
      {"cross sets w 1", vecCross(V(1, 2, 3, 4), V(5, -6, 7.5, 2)), V(33, 7.5, -16, 1)},
      {"project keeps w of b", vecProject(V(3, 4, 5, 9), V(2, 0, 0, 7)), V(3, 0, 0, 7)},
      {"reflect keeps w of b", vecReflect(V(1, 1, 0, 9), V(1, 0, 0, 7)), V(1, -1, 0, 7)},
      {"normalize keeps w", vecNormalize(V(3, 0, 4, 7)), V(0.6, 0, 0.8, 7)},
      {"normalize below tolerance", vecNormalize(V(1e-10, 0, 0, 5)), V(1e-10, 0, 0, 5)},
      {"normalize zero", vecNormalize(V(0, 0, 0, 0)), V(0, 0, 0, 0)},
      {"homogenize divides", vecHomogenize(V(2, 4, 6, 2)), V(1, 2, 3, 1)},
      {"homogenize negative w", vecHomogenize(V(1, 2, 3, -2)), V(-0.5, -1, -1.5, 1)},
      {"homogenize tiny w", vecHomogenize(V(1, 2, 3, 1e-10)), V(1, 2, 3, 1e-10)},
      {"homogenize w 1", vecHomogenize(V(1, 2, 3, 1)), V(1, 2, 3, 1)},
      {"combine none", vecCombine(0), V(0, 0, 0, 1)},
      {"combine two", vecCombine(2, 2.0, V(1, 0, 0, 5), -1.0, V(0, 3, 1, 6)), V(2, -3, -1, 1)},
      {"refract into glass", vecRefract(V(r, -r, 0, 0), V(0, 1, 0, 0), 1, 1.5),
       V(std::sqrt(2.0) / 3, -std::sqrt(7.0) / 3, 0, 1)},
      {"total internal reflection", vecRefract(V(r, -r, 0, 0), V(0, 1, 0, 0), 1.5, 1), V(1, 0, 0, 0)},
      {"normal incidence", vecRefract(V(0, -1, 0, 0), V(0, 1, 0, 0), 1, 1.5), V(0, -1, 0, 1)},
  };
  for (const VecCase &c : cases) {
    SCOPED_TRACE(c.name);
    expectVecNear(c.want, c.got, 1e-12);
  }
}

TEST(Vector, AccessorsLengthDotAndStore) {
  // 9 + 16 + 144 = 169, so the length is 13; counting the w of 7 would spoil it.
  Vector v = V(3, 4, 12, 7);
  EXPECT_EQ(3, vecX(v));
  EXPECT_EQ(4, vecY(v));
  EXPECT_EQ(12, vecZ(v));
  EXPECT_EQ(7, vecW(v));
  EXPECT_DOUBLE_EQ(13, vecLength(v));  // w takes no part
  EXPECT_DOUBLE_EQ(3 * 1 + 4 * 2 + 12 * 3, vecDot(v, V(1, 2, 3, 100)));

  // Filled with 9 so that a slot left unwritten is noticed. The input has w = 0, yet 1.0 must be
  // stored.
  double out[4] = {9, 9, 9, 9};
  vecStorePoint(V(1, 2, 3, 0), out);
  EXPECT_EQ(1, out[0]);
  EXPECT_EQ(2, out[1]);
  EXPECT_EQ(3, out[2]);
  EXPECT_EQ(1.0, out[3]);
}

}  // namespace
