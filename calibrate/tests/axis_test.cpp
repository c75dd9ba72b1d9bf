#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include <opencv2/calib3d.hpp>

#include "calibrate/axis.h"

static std::vector<cv::Point3f> board() {
  std::vector<cv::Point3f> p;
  for (int r = 0; r < 6; r++)
    for (int c = 0; c < 9; c++) p.push_back(cv::Point3f(10.0f * c, 10.0f * r, 0));
  return p;
}

// Poses of a board that lies across a known axis and turns about it, seen from above by a
// camera at the origin looking along z (camera 1's frame): the fit gives the axis back, its sense included, whatever
// its tilt, its place, its sense and the angles' start; and the refinement on the
// corners' pixels keeps it there from a start that is off.
TEST(AxisTest, KnownAxesComeBack) {
  const struct {
    const char *name;
    cv::Vec3d direction, point;
    int first, step, count;
  } cases[] = {
      {"upright, seen from above", {0, -1, 0}, {0, 50, 200}, 0, 30, 12},
      {"tilted towards the camera, offset", {0.05, -0.95, -0.3}, {12, 45, 230}, 0, 30, 12},
      {"reversed sense", {0, 1, 0}, {0, 50, 200}, 0, 30, 12},
      {"three angles from 15", {0.1, -0.9, -0.2}, {-5, 40, 180}, 15, 40, 3},
  };
  const std::vector<cv::Point3f> object = board();
  const cv::Matx33d K(1000, 0, 640, 0, 1000, 480, 0, 0, 1);
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const cv::Vec3d n = cv::normalize(c.direction);
    // The board lies across the axis, off it, at angle 0.
    cv::Vec3d u = cv::normalize(n.cross(cv::Vec3d(1, 0, 0))), w = n.cross(u);
    const cv::Matx33d R0(u[0], w[0], n[0], u[1], w[1], n[1], u[2], w[2], n[2]);
    const cv::Vec3d t0 = c.point + 15.0 * u - 20.0 * w;
    std::vector<AxisPose> poses;
    std::vector<AxisView> views;
    for (int i = 0; i < c.count; i++) {
      const double a = c.first + i * c.step;
      const cv::Matx33d Q = axisTurn(n, a);
      AxisPose p;
      p.R = Q * R0;
      p.t = Q * (t0 - c.point) + c.point;
      p.angle = a;
      poses.push_back(p);
      AxisView v;
      v.K = K;
      v.D = {0, 0, 0, 0, 0};
      v.R = cv::Matx33d::eye();
      v.T = cv::Vec3d(0, 0, 0);
      v.angle = a;
      cv::Vec3d rv;
      cv::Rodrigues(p.R, rv);
      cv::projectPoints(object, rv, p.t, K, v.D, v.corners);
      views.push_back(v);
    }
    AxisFit fit;
    ASSERT_EQ(axisFit(poses, object, &fit), 1);
    EXPECT_NEAR(fit.direction.dot(n), 1.0, 1e-12);
    const cv::Vec3d off = fit.point - c.point;
    EXPECT_LT(cv::norm(off - n * off.dot(n)), 1e-9);
    EXPECT_NEAR(fit.turnRatio, 1.0, 1e-9);
    EXPECT_LT(fit.rmsDegrees, 1e-9);
    // Refined from a start a degree and two units off.
    AxisFit start = fit;
    start.direction = cv::normalize(n + 0.017 * u);
    start.point = fit.point + 2.0 * w;
    double rms = 1;
    ASSERT_EQ(axisRefine(views, object, &start, &rms), 1);
    EXPECT_LT(rms, 1e-4);
    EXPECT_NEAR(start.direction.dot(n), 1.0, 1e-10);
    const cv::Vec3d off2 = start.point - c.point;
    EXPECT_LT(cv::norm(off2 - n * off2.dot(n)), 1e-4);
  }
}

// Poses that do not turn, or turn by half a turn only, give no axis.
TEST(AxisTest, PosesThatDoNotTurnGiveNoAxis) {
  AxisPose p;
  p.R = cv::Matx33d::eye();
  p.t = cv::Vec3d(0, 0, 200);
  for (double second : {0.0, 180.0}) {
    SCOPED_TRACE(second);
    std::vector<AxisPose> poses(2, p);
    poses[0].angle = 0;
    poses[1].angle = second;
    poses[1].R = axisTurn(cv::Vec3d(0, 1, 0), second);
    AxisFit fit;
    EXPECT_EQ(axisFit(poses, board(), &fit), 0);
  }
}
