/*
 * Checks quaternion arithmetic, the conversions to and from axis-angle and matrix form, and
 * interpolation. Expected rotations come from a second route where there is one, such as
 * matRotation against quatToMatrix. Since q and -q stand for one rotation, the matrix round trips
 * align the sign before they compare.
 */
#include <cmath>
#include <cstdlib>

#include "algebra/tests/near.h"

namespace {

// Cosine and sine of 45 degrees, the half angle of a quarter turn.
const double R = std::sqrt(0.5);

TEST(Quaternion, HamiltonProductConjugateInverse) {
  Quaternion i = quatMake(0, 1, 0, 0), j = quatMake(0, 0, 1, 0), k = quatMake(0, 0, 0, 1);
  // i.j = k but j.i = -k, so swapped arguments or a wrong cross-product sign would show.
  expectQuatNear(k, quatMultiply(i, j));
  expectQuatNear(quatScale(-1, k), quatMultiply(j, i));
  expectQuatNear(quatMake(-1, 0, 0, 0), quatMultiply(k, k));

  Quaternion q = quatMake(1, 2, 3, 4);
  EXPECT_EQ(30, quatNorm2(q));
  EXPECT_DOUBLE_EQ(std::sqrt(30.0), quatNorm(q));
  expectQuatNear(quatMake(1, -2, -3, -4), quatConjugate(q));
  expectQuatNear(quatMake(1, 0, 0, 0), quatMultiply(q, quatInverse(q)), 1e-15);
  expectQuatNear(quatMake(2, 4, 6, 8), quatAdd(q, q));
  expectQuatNear(quatMake(0, 0, 0, 0), quatSub(q, q));
  EXPECT_EQ(30, quatDot(q, q));
  // A norm of 1e-10 lies below the tolerance, so the input must come back untouched.
  expectQuatNear(quatMake(1e-10, 0, 0, 0), quatNormalize(quatMake(1e-10, 0, 0, 0)), 0);
  EXPECT_NEAR(1, quatNorm(quatNormalize(q)), 1e-15);
}

TEST(Quaternion, AxisAngleRoundTrip) {
  // The axis has length 2 and w = 1: the length must be divided out and the w ignored.
  Quaternion q = quatFromAxisAngle(90, vecMake(0, 0, 2, 1));
  expectQuatNear(quatMake(R, 0, 0, R), q, 1e-15);
  EXPECT_NEAR(90, quatAngle(q), 1e-12);
  expectVecNear(vecMake(0, 0, 1, 0), quatAxis(q), 1e-15);
  expectMatNear(matRotation(90, 0, 0, 1), quatToMatrix(q), 1e-15);
  expectVecNear(vecMake(0, 0, 0, 0), quatAxis(quatMake(1, 0, 0, 0)), 0);
}

// Random rotations through q -> matrix -> q: each trace/diagonal branch of
// quatFromMatrix must give back q up to its sign.
TEST(Quaternion, FromMatrixBranches) {
  struct Case {
    const char *name;
    double angle, ax, ay, az;
  };
  // The trace is 1 + 2 * cos(angle): about 2.53 at 40 degrees, but -0.97 at 170 and -1 at 180,
  // which forces the diagonal branches. At 180 w is practically 0. The last case ties m00 with m11
  // and takes the m00 branch.
  const Case cases[] = {
      {"positive trace", 40, 1, 2, 3},
      {"m00 largest", 170, 1, 0.1, 0.1},
      {"m11 largest", 170, 0.1, 1, 0.1},
      {"m22 largest", 170, 0.1, 0.1, 1},
      {"180 about x", 180, 1, 0, 0},
      {"180 about y", 180, 0, 1, 0},
      {"180 about z", 180, 0, 0, 1},
      {"180 about a diagonal", 180, 1, 1, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Quaternion want = quatFromAxisAngle(c.angle, vecMake(c.ax, c.ay, c.az, 0));
    Quaternion got = quatFromMatrix(matRotation(c.angle, c.ax, c.ay, c.az));
    // The matrix does not record the sign of q, so a negative dot product means the other of the
    // two equal answers came back.
    if (quatDot(want, got) < 0) got = quatScale(-1, got);
    expectQuatNear(want, got, 1e-12);
  }
  Quaternion x180 = quatFromMatrix(matRotation(180, 1, 0, 0));
  EXPECT_NEAR(0, x180.w, 1e-15);
  EXPECT_NEAR(1, x180.x, 1e-15);

  // A fixed seed repeats the same sequence on a given C library, so a failure can be reproduced.
  // The components run from -0.5 to 0.5 before normalising.
  srand(13U);
  for (int i = 0; i < 200; i++) {
    Quaternion q = quatNormalize(quatMake(rand() / (double)RAND_MAX - 0.5, rand() / (double)RAND_MAX - 0.5,
                                          rand() / (double)RAND_MAX - 0.5, rand() / (double)RAND_MAX - 0.5));
    Quaternion back = quatFromMatrix(quatToMatrix(q));
    if (quatDot(q, back) < 0) back = quatScale(-1, back);
    expectQuatNear(q, back, 1e-12);
  }
}

TEST(Quaternion, Slerp) {
  Quaternion a = quatFromAxisAngle(0, vecMake(0, 0, 1, 0));
  Quaternion b = quatFromAxisAngle(90, vecMake(0, 0, 1, 0));
  expectQuatNear(a, quatSlerp(a, b, 0), 1e-15);
  expectQuatNear(b, quatSlerp(a, b, 1), 1e-15);
  // A third of the way from 0 to 90 degrees is 30. The weights are sin 30 / sin 45 = 0.7071 and
  // sin 15 / sin 45 = 0.3660, and w becomes 0.9659, the cosine of 15 degrees.
  expectQuatNear(quatFromAxisAngle(30, vecMake(0, 0, 1, 0)), quatSlerp(a, b, 1.0 / 3), 1e-15);
  // -b is the same rotation; the sign flip takes the short way.
  expectQuatNear(quatFromAxisAngle(30, vecMake(0, 0, 1, 0)), quatSlerp(a, quatScale(-1, b), 1.0 / 3), 1e-15);
  // a and -a: c becomes 1, the linear branch returns a.
  Quaternion q = quatNormalize(quatMake(0.3, 0.1, -0.5, 0.7));
  Quaternion s = quatSlerp(q, quatScale(-1, q), 0.3);
  for (double c : {s.w - q.w, s.x - q.x, s.y - q.y, s.z - q.z}) EXPECT_FALSE(std::isnan(c));
  expectQuatNear(q, s, 1e-15);
  // Non-unit inputs are normalised first.
  expectQuatNear(b, quatSlerp(quatScale(3, a), quatScale(5, b), 1), 1e-15);
}

}  // namespace
