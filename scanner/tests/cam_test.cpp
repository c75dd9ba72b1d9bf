// cam: the built-in cameras, triangulation, its too-far verdict, parallel rays, alignment.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include <gtest/gtest.h>

#include "scanner/cam.h"

namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;


struct PairCase {
  const char *name;
  double x1, y1, x2, y2;
  Vector want;
  double tol;
  int tooFar;  // the rays pass too far apart
};

TEST(CamTriangulate, KnownPixelPairs) {
  const PairCase cases[] = {
      // The optical axes meet 1.08e-4 from (0, -10, 0) (y = -9.999892, recomputed
      // independently), since the rounded rotations of the built-in cameras are not quite
      // orthogonal.
      {"principal point", 512, 384, 512, 384, {0, -10, 0, 1}, 1.2e-4, 0},
      {"pixel (0, 0): rays too far apart", 0, 0, 0, 0, {-95.75, -65.93, 62.60, 1}, 0.01, 1},
      {"(600, 400) with (420, 400)", 600, 400, 420, 400, {-0.76, -41.85, -135.66, 1}, 0.01, 0},
  };
  for (const PairCase &c : cases) {
    SCOPED_TRACE(c.name);
    int parallel = -1, tooFar = -1;
    CaptureStdout();
    Vector p = camTriangulate(c.x1, c.y1, camModel1(), c.x2, c.y2, camModel2(), &parallel, &tooFar);
    EXPECT_EQ("", GetCapturedStdout()) << "the caller prints";
    EXPECT_EQ(c.tooFar, tooFar);
    EXPECT_NEAR(c.want.x, p.x, c.tol);
    EXPECT_NEAR(c.want.y, p.y, c.tol);
    EXPECT_NEAR(c.want.z, p.z, c.tol);
    EXPECT_EQ(1.0, p.w);
    EXPECT_EQ(0, parallel);
  }
}

// Projects world points (fixed seed, a box around the turntable axis) into both cameras
// without rounding and triangulates them back.
void expectRoundTrip(CameraModel c1, CameraModel c2, double tol) {
  srand(13U);
  for (int i = 0; i < 200; i++) {
    Vector world = vecMake(-60 + 120.0 * rand() / RAND_MAX, -60 + 120.0 * rand() / RAND_MAX,
                           -60 + 120.0 * rand() / RAND_MAX, 1);
    SCOPED_TRACE(testing::Message() << "point " << i);
    double x1, y1, x2, y2;
    ASSERT_EQ(1, camProject(camView(c1, c2, 1), world, &x1, &y1));
    ASSERT_EQ(1, camProject(camView(c1, c2, 2), world, &x2, &y2));
    CaptureStdout();
    int parallel = -1;
    Vector p = camTriangulate(x1, y1, c1, x2, y2, c2, &parallel);
    EXPECT_EQ("", GetCapturedStdout());
    EXPECT_EQ(0, parallel);
    EXPECT_NEAR(world.x, p.x, tol);
    EXPECT_NEAR(world.y, p.y, tol);
    EXPECT_NEAR(world.z, p.z, tol);
    EXPECT_EQ(1.0, p.w);
  }
}

// The built-in rotations are given to six digits and are not quite orthogonal; the
// projection inverts the rays the triangulation really casts, so the round trip is exact.
TEST(CamTriangulate, ProjectionOfAWorldPointComesBackWithTheBuiltInCameras) {
  expectRoundTrip(camModel1(), camModel2(), 1e-6);
}

// With exactly orthogonal rotations (the built-in cameras' centres and focal length, the
// rotation re-made from turns) the round trip is exact to 1e-6.
TEST(CamTriangulate, ProjectionOfAWorldPointComesBackExactlyWithOrthogonalCameras) {
  CameraModel c1 = camModel1(), c2 = camModel2();
  // Camera 1 turned 14.5 degrees about y, then tilted 15.7 degrees down; camera 2 mirrored.
  c1.R = matMultiply(matRotation(-15.7, 1, 0, 0), matRotation(-14.5, 0, 1, 0));
  c2.R = matMultiply(matRotation(-15.7, 1, 0, 0), matRotation(14.5, 0, 1, 0));
  expectRoundTrip(c1, c2, 1e-6);
}

// Lenses of the tests: OpenCV's five coefficients in the camera's own frame.
struct Lens {
  const char *name;
  double k[CAM_DISTORTION];
};
const Lens LENSES[] = {
    {"barrel, k1 = -0.25", {-0.25, 0, 0, 0, 0}},
    {"all five in use", {-0.21, 0.05, -0.0009, 0.0011, 0.02}},
    {"pincushion", {0.15, 0.02, 0, 0, -0.01}},
};

CameraModel withLens(CameraModel c, const Lens &lens) {
  for (int i = 0; i < CAM_DISTORTION; i++) c.k[i] = lens.k[i];
  return c;
}

TEST(CamTriangulate, ProjectionOfAWorldPointComesBackThroughTheLenses) {
  for (const Lens &lens : LENSES) {
    SCOPED_TRACE(lens.name);
    CameraModel c1 = withLens(camModel1(), lens), c2 = withLens(camModel2(), lens);
    c2.fy = c2.f * 1.01;  // pixels not quite square
    expectRoundTrip(c1, c2, 1e-6);
  }
}

// Every eighth pixel of the picture and its borders, both ways.
TEST(CamLens, UndistortInvertsDistortOverThePicture) {
  for (const Lens &lens : LENSES) {
    SCOPED_TRACE(lens.name);
    const CameraModel cam = withLens(camModel1(), lens);
    double worst = 0;
    for (int y = 0; y <= CAM_IMAGE_HEIGHT; y += 8) {
      for (int x = 0; x <= CAM_IMAGE_WIDTH; x += 8) {
        const double px = x < CAM_IMAGE_WIDTH ? x : x - 1, py = y < CAM_IMAGE_HEIGHT ? y : y - 1;
        double dx, dy, ux, uy, bx, by;
        camDistort(cam, px, py, &dx, &dy);
        camUndistort(cam, dx, dy, &ux, &uy);
        camUndistort(cam, px, py, &bx, &by);
        camDistort(cam, bx, by, &dx, &dy);
        worst = std::fmax(worst, std::fmax(std::hypot(ux - px, uy - py), std::hypot(dx - px, dy - py)));
      }
    }
    EXPECT_LT(worst, 1e-6);
    // The lens moves the corners by pixels: the model is really applied.
    double cx, cy;
    camDistort(cam, 0, 0, &cx, &cy);
    EXPECT_GT(std::hypot(cx, cy), 1.0);
  }
}

// Without distortion a ray is the built-in cameras' computation, bit for bit.
TEST(CamLens, PinholeRayIsThePlainComputation) {
  const CameraModel cam = camModel2();
  for (double x : {0.0, 17.0, 512.0, 1023.0}) {
    for (double y : {0.0, 383.0, 767.0}) {
      Vector want = vecNormalize(vecMake(x - cam.cx, y - cam.cy, -cam.f, 1));
      Vector got = camRay(cam, x, y);
      EXPECT_EQ(0, memcmp(&want, &got, sizeof want)) << x << ", " << y;
      double ux, uy;
      camUndistort(cam, x, y, &ux, &uy);
      EXPECT_EQ(x, ux);
      EXPECT_EQ(y, uy);
    }
  }
}

TEST(CamProject, PointBehindTheCameraGivesNoPixel) {
  double x = -7, y = -7;
  EXPECT_EQ(0, camProject(camView(camModel1(), camModel2(), 1), vecMake(51.7638, 50, 400, 1), &x, &y));
  EXPECT_EQ(-7, x);
  EXPECT_EQ(-7, y);
  // The optical axes meet near (0, -10, 0): it projects near the principal point.
  ASSERT_EQ(1, camProject(camView(camModel1(), camModel2(), 2), vecMake(0, -10, 0, 1), &x, &y));
  EXPECT_NEAR(512, x, 0.05);
  EXPECT_NEAR(384, y, 0.05);
}

// Hand-made cameras with exact arithmetic: camera 1 at the origin looking along -z,
// camera 2 turned so that its pixel (0, 0) looks along +x of camera 1. Then s1 = -bz,
// s2 = bx, s3 = -by for b = C2 - C1.
CameraModel cameraAt(Vector c, bool turned) {
  Matrix r = turned ? matMake(0, 0, 1, 0, 0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 0, 1) : matIdentity();
  return CameraModel{1.0, r, c, 0.0, 0.0, 1.0, {0, 0, 0, 0, 0}, 1, 1};
}

TEST(CamTriangulate, TooFarTestIsStrictOnTheSquares) {
  // s1 = 6, s2 = 8: the limit is s3^2 = 0.01 (36 + 64) = 1.
  struct {
    double by;
    int tooFar;
  } cases[] = {{-1.0, 0}, {1.0, 0}, {-1.01, 1}, {-0.99, 0}};
  for (auto &c : cases) {
    SCOPED_TRACE(c.by);
    int parallel = -1, tooFar = -1;
    Vector p = camTriangulate(0, 0, cameraAt(vecMake(0, 0, 0, 1), false), 0, 0,
                              cameraAt(vecMake(8, c.by, -6, 1), true), &parallel, &tooFar);
    EXPECT_EQ(c.tooFar, tooFar);
    EXPECT_EQ(0, parallel);
    // Midpoint of (0, 0, -6) on ray 1 and (0, by, -6) on ray 2.
    EXPECT_NEAR(0, p.x, 1e-12);
    EXPECT_NEAR(c.by / 2, p.y, 1e-12);
    EXPECT_NEAR(-6, p.z, 1e-12);
  }
}

TEST(CamTriangulate, ParallelRaysAreFlaggedAndPrintNothing) {
  // Camera 2's pixel whose ray is parallel to camera 1's optical axis.
  CameraModel c1 = camModel1(), c2 = camModel2();
  Vector axis = matTransform(matTranspose(c1.R), vecMake(0, 0, -1, 0));
  Vector inCam2 = matTransform(c2.R, axis);
  ASSERT_LT(inCam2.z, 0);
  double x2 = c2.cx - c2.f * inCam2.x / inCam2.z, y2 = c2.cy - c2.f * inCam2.y / inCam2.z;
  int parallel = 0;
  CaptureStdout();
  Vector p = camTriangulate(c1.cx, c1.cy, c1, x2, y2, c2, &parallel);
  EXPECT_EQ("", GetCapturedStdout());
  EXPECT_EQ(1, parallel);
  // What the singular solve gives for it: camera 1's centre.
  EXPECT_NEAR(51.7638, p.x, 1e-9);
  EXPECT_NEAR(50, p.y, 1e-9);
  EXPECT_NEAR(200, p.z, 1e-9);
  // Without the flag pointer it still works.
  CaptureStdout();
  camTriangulate(c1.cx, c1.cy, c1, x2, y2, c2);
  EXPECT_EQ("", GetCapturedStdout());
}

TEST(CamModels, CameraTwoIsCameraOneMirroredInXEqualsZero) {
  CameraModel c1 = camModel1(), c2 = camModel2();
  EXPECT_EQ(c1.f, c2.f);
  EXPECT_EQ(512, c1.cx);
  EXPECT_EQ(384, c1.cy);
  EXPECT_EQ(-c1.C.x, c2.C.x);
  EXPECT_EQ(c1.C.y, c2.C.y);
  EXPECT_EQ(c1.C.z, c2.C.z);
  Matrix mirror = matScaling(-1, 1, 1);
  Matrix want = matMultiply(mirror, matMultiply(c1.R, mirror));
  for (int i = 0; i < 16; i++) EXPECT_EQ(want.m[i], c2.R.m[i]) << i;
  // 45 degrees over 768 rows.
  EXPECT_NEAR(45.0, 2 * atan(384 / c1.f) * 180 / ALG_PI, 1e-6);
}

TEST(CamRigAlignment, TurnsBackWhatTheTurntableTurnedAboutATiltedAxis) {
  CamRig rig = camBuiltInRig();
  rig.axisPoint = vecMake(3, -20, 4, 1);
  rig.axisDirection = vecMake(std::sin(2 * ALG_PI / 180), 2 * std::cos(2 * ALG_PI / 180), 0, 0);
  const Vector p = vecMake(12, 7, -5, 1);
  for (int a : {0, 15, 90, 345}) {
    SCOPED_TRACE(a);
    // The turntable: +a about the axis through its point.
    Vector turned = vecAdd(rig.axisPoint,
                           matTransform(matRotation(a, rig.axisDirection.x, rig.axisDirection.y, rig.axisDirection.z),
                                        vecSub(p, rig.axisPoint)));
    turned.w = 1;
    Vector back = matTransform(camRigAlignment(&rig, a), turned);
    EXPECT_NEAR(p.x, back.x, 1e-12);
    EXPECT_NEAR(p.y, back.y, 1e-12);
    EXPECT_NEAR(p.z, back.z, 1e-12);
    EXPECT_EQ(1.0, back.w);
    // The axis stays where it is.
    Vector onAxis = matTransform(camRigAlignment(&rig, a), rig.axisPoint);
    EXPECT_NEAR(rig.axisPoint.y, onAxis.y, 1e-12);
    EXPECT_NEAR(rig.axisPoint.z, onAxis.z, 1e-12);
  }
}

TEST(CamAlignment, TurnsAPassIntoTheFrameOfPassZero) {
  Vector p = vecMake(2, 3, 5, 1);
  for (int a : {0, 30, 90, 330}) {
    SCOPED_TRACE(a);
    double r = a * ALG_PI / 180;
    Vector q = matTransform(camAlignment(a), p);
    EXPECT_NEAR(2 * cos(r) - 5 * sin(r), q.x, 1e-12);
    EXPECT_NEAR(3, q.y, 1e-12);
    EXPECT_NEAR(2 * sin(r) + 5 * cos(r), q.z, 1e-12);
    EXPECT_EQ(1.0, q.w);
    // The built-in rig's turn is the plain one about y, bit for bit.
    Matrix plain = matRotation(-a, 0, 1, 0), rig = camAlignment(a);
    EXPECT_EQ(0, memcmp(plain.m, rig.m, sizeof plain.m));
  }
}

}  // namespace
