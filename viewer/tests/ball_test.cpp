/*
 * Checks the rotation ball: how window points are lifted onto a unit sphere, what rotation a drag
 * between two such points gives, and how the ball's stored axes follow. A drag changes the axes in
 * the ball, so drags on one ball build on each other and their order matters. The expected values
 * are exact trigonometric ones for 30 and 60 degrees, compared within a small tolerance.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "viewer/ball.h"

namespace {

const double R3 = std::sqrt(3.0);
const double TOL = 1e-12;

void expectVec(Vector want, Vector got) {
  EXPECT_NEAR(want.x, got.x, TOL);
  EXPECT_NEAR(want.y, got.y, TOL);
  EXPECT_NEAR(want.z, got.z, TOL);
  EXPECT_NEAR(want.w, got.w, TOL);
}

void expectQuat(Quaternion want, Quaternion got) {
  EXPECT_NEAR(want.w, got.w, TOL);
  EXPECT_NEAR(want.x, got.x, TOL);
  EXPECT_NEAR(want.y, got.y, TOL);
  EXPECT_NEAR(want.z, got.z, TOL);
}

void expectAxes(const Vector want[3], const RotationBall *ball) {
  for (int i = 0; i < 3; i++) {
    SCOPED_TRACE("axis " + std::to_string(i));
    expectVec(want[i], ball->axes[i]);
  }
}

// The viewer's ball: the circle inscribed in a 600 x 600 area, eye frame = scene frame.
class ViewerBall : public ::testing::Test {
 protected:
  void SetUp() override {
    ball_ = ballCreate(300, 300, 300, vecMake(1, 0, 0, 1), vecMake(0, 1, 0, 1), vecMake(0, 0, 1, 1));
    // A fatal failure here makes gtest skip the test body, so the tests can use the ball without a
    // null check.
    ASSERT_NE(nullptr, ball_);
  }
  void TearDown() override { ballDestroy(ball_); }
  RotationBall *ball_ = nullptr;
};

TEST_F(ViewerBall, LiftsWindowPointsOntoTheSphere) {
  struct Case {
    const char *name;
    int x, y;
    Vector want;
  };
  // A point is its offset from the centre over the radius, with z making the length 1: x = 450
  // gives (450 - 300) / 300 = 0.5 and z = sqrt(1 - 0.25) = sqrt 3 / 2. Beyond the rim the offset
  // is shortened to length 1 and z is 0.
  const Case cases[] = {
      {"centre", 300, 300, vecMake(0, 0, 1, 1)},
      {"half way right", 450, 300, vecMake(0.5, 0, R3 / 2, 1)},
      {"top of the rim", 300, 600, vecMake(0, 1, 0, 1)},
      {"outside, pulled onto the rim", 900, 300, vecMake(1, 0, 0, 1)},
      {"outside on a diagonal", 0, 0, vecMake(-std::sqrt(0.5), -std::sqrt(0.5), 0, 1)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    expectVec(c.want, ballSpherePoint(ball_, c.x, c.y));
    Quaternion q = ballSphereQuat(ball_, c.x, c.y);
    // As a quaternion, a sphere point has w = 0 and the point as its vector part.
    expectQuat(quatMake(0, c.want.x, c.want.y, c.want.z), q);
  }
}

TEST_F(ViewerBall, SuccessiveDragsTurnTheAxesWithTheScene) {
  struct Drag {
    const char *name;
    int x0, y0, x1, y1;
    Quaternion want;
    Vector axes[3];
  };
  // The quaternion holds the dot product of the two sphere points in w and their cross product in
  // x, y, z. Points 30 degrees apart give w = cos 30 and length sin 30, which is a turn of 60
  // degrees, twice the arc. The axes are the eye's, in scene coordinates, so they turn the
  // opposite way: x goes to (0.5, 0, sqrt 3 / 2).
  const Drag drags[] = {
      {"60 degrees about +y",
       300, 300, 450, 300,
       quatMake(R3 / 2, 0, 0.5, 0),
       {vecMake(0.5, 0, R3 / 2, 1), vecMake(0, 1, 0, 1), vecMake(-R3 / 2, 0, 0.5, 1)}},
      // The screen's -x axis is by now -(0.5, 0, sqrt 3 / 2) in the scene.
      {"then 60 degrees about the screen's -x",
       300, 300, 300, 450,
       quatMake(R3 / 2, -0.25, 0, -R3 / 4),
       {vecMake(0.5, 0, R3 / 2, 1), vecMake(-0.75, 0.5, R3 / 4, 1), vecMake(-R3 / 4, -R3 / 2, 0.25, 1)}},
  };
  // Both drags act on the same ball; the second expects the axes left by the first.
  for (const Drag &d : drags) {
    SCOPED_TRACE(d.name);
    expectQuat(d.want, ballRotationQuat(ball_, d.x0, d.y0, d.x1, d.y1));
    expectAxes(d.axes, ball_);
  }
}

TEST_F(ViewerBall, MatrixFormTurnsByTheAngleItself) {
  // The same drag as the first quaternion case, but here the turn is the arc's own 30 degrees, so
  // the diagonal holds cos 30 instead of cos 60.
  Matrix r = ballRotation(ball_, 300, 300, 450, 300);
  const double rows[3][3] = {{R3 / 2, 0, 0.5}, {0, 1, 0}, {-0.5, 0, R3 / 2}};
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++) EXPECT_NEAR(rows[i][j], matGet(r, i + 1, j + 1), TOL) << i << "," << j;
  // matGet counts rows and columns from 1, hence the + 1 above.
  const Vector axes[3] = {vecMake(R3 / 2, 0, 0.5, 1), vecMake(0, 1, 0, 1), vecMake(-0.5, 0, R3 / 2, 1)};
  expectAxes(axes, ball_);
}

TEST_F(ViewerBall, CoincidingSpherePointsGiveTheIdentity) {
  struct Case {
    const char *name;
    int x0, y0, x1, y1;
  };
  // 650 and 700 both land on the rim point (1, 0, 0). Opposite rim points have a zero cross
  // product too, which leaves no axis to turn about, and the identity is expected there as well.
  const Case cases[] = {
      {"outside, one ray from the centre", 650, 300, 700, 300},
      {"same point", 420, 310, 420, 310},
      {"opposite rim points", 900, 300, -300, 300},
  };
  const Vector start[3] = {vecMake(1, 0, 0, 1), vecMake(0, 1, 0, 1), vecMake(0, 0, 1, 1)};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    expectQuat(quatMake(1, 0, 0, 0), ballRotationQuat(ball_, c.x0, c.y0, c.x1, c.y1));
    expectAxes(start, ball_);
    Matrix r = ballRotation(ball_, c.x0, c.y0, c.x1, c.y1);
    for (int i = 0; i < 16; i++) EXPECT_EQ(matIdentity().m[i], r.m[i]) << "element " << i;
    expectAxes(start, ball_);
  }
}

// Far outside the circle two nearly opposite rim points can have a dot product a
// rounding below -1; the drag must still give a unit rotation, not NaN.
TEST_F(ViewerBall, NearlyOppositeRimPointsStayFinite) {
  Quaternion q = ballRotationQuat(ball_, 1512570017, 45474144, -1512569420, -45473543);
  EXPECT_TRUE(std::isfinite(q.w) && std::isfinite(q.x) && std::isfinite(q.y) && std::isfinite(q.z));
  EXPECT_NEAR(1.0, quatNorm(q), 1e-12);
  // The axes are checked too because later drags start from them: a NaN stored here would spread
  // to the following rotations.
  for (int i = 0; i < 3; i++) EXPECT_NEAR(1.0, vecLength(ball_->axes[i]), 1e-12) << "axis " << i;
}

TEST(Ball, CreateStoresTheFrameAndDestroyAcceptsNull) {
  RotationBall *b = ballCreate(10, 20, 30, vecMake(0, 0, -1, 1), vecMake(0, 1, 0, 1), vecMake(1, 0, 0, 1));
  ASSERT_NE(nullptr, b);
  EXPECT_EQ(10.0, b->cx);
  EXPECT_EQ(20.0, b->cy);
  EXPECT_EQ(30.0, b->radius);
  expectVec(vecMake(0, 0, -1, 1), b->axes[0]);
  expectVec(vecMake(1, 0, 0, 1), b->axes[2]);
  // The eye's x axis is the scene's -z: a drag to the right turns about the eye's y.
  Quaternion q = ballRotationQuat(b, 10, 20, 25, 20);
  // The drag covers (25 - 10) / 30 = 0.5 of the radius, the same 30-degree arc as in the viewer's
  // ball.
  expectQuat(quatMake(R3 / 2, 0, 0.5, 0), q);
  ballDestroy(b);
  ballDestroy(nullptr);
}

}  // namespace
