// The mesh stage's parts on synthetic scans whose truth is known: normals of a dense pass
// of a ball, the fused surface of a ball and of half a ball (trimmed and closed), the
// turntable's plane, and a scan too small for a surface.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "scanner/cam.h"
#include "surface/fuse.h"
#include "surface/normal.h"
#include "surface/single.h"
#include "surface/surface.h"
#include "surface/turntable.h"

namespace {

struct Ball {
  double c[3];
  double r;
};

// A dense pass of the built-in rig on a ball: one point per row of camera (1 or 2) on
// every step-th column (where boundaries would be), with noise along the ray as the
// scanner's.
std::vector<double> densePass(const Ball &b, double noise, int step, int camera = 1) {
  const CamRig rig = camBuiltInRig();
  const CamView v = camView(rig.camera[0], rig.camera[1], camera);
  std::mt19937 rng(5);
  std::normal_distribution<double> n(0, noise);
  std::vector<double> xyz;
  for (int y = 0; y < CAM_IMAGE_HEIGHT; y++)
    for (int x = 10; x < CAM_IMAGE_WIDTH; x += step) {
      Vector d = camRay(v, x, y);
      double o[3] = {v.centre.x - b.c[0], v.centre.y - b.c[1], v.centre.z - b.c[2]};
      double bb = o[0] * d.x + o[1] * d.y + o[2] * d.z;
      double cc = o[0] * o[0] + o[1] * o[1] + o[2] * o[2] - b.r * b.r;
      if (bb * bb - cc < 0) continue;
      double t = -bb - std::sqrt(bb * bb - cc) + (noise > 0 ? n(rng) : 0);
      xyz.insert(xyz.end(), {v.centre.x + t * d.x, v.centre.y + t * d.y, v.centre.z + t * d.z});
    }
  return xyz;
}

double angleToRadial(const Ball &b, const double *p, const float *n) {
  double r[3] = {p[0] - b.c[0], p[1] - b.c[1], p[2] - b.c[2]};
  double l = std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2]);
  double c = (r[0] * n[0] + r[1] * n[1] + r[2] * n[2]) / l;
  return std::acos(std::fmax(-1.0, std::fmin(1.0, c))) * 180 / ALG_PI;
}

TEST(Normals, PointOutOfABallSeenByTheRig) {
  const Ball b = {{0, -10, 0}, 30};
  const CamRig rig = camBuiltInRig();
  // Boundaries 28 pixels apart, as on the horse, on the rows of either camera (camera 2's
  // own: the points only it saw).
  for (int camera = 1; camera <= 2; camera++) {
    SCOPED_TRACE(camera);
    const std::vector<double> seen = densePass(b, 0.02, 28, camera);
    const size_t n = seen.size() / 3;
    ASSERT_GT(n, 1500u);
    std::vector<float> normals(3 * n), along(3 * n);
    const long made = normalEstimate(seen.data(), n, &rig, camera, normals.data(), along.data());
    EXPECT_GT(made, (long)(0.95 * n));
    long inward = 0;
    for (size_t i = 0; i < n; i++)
      if (normals[3 * i] || normals[3 * i + 1] || normals[3 * i + 2])
        inward += angleToRadial(b, &seen[3 * i], &normals[3 * i]) > 90;
    EXPECT_EQ(inward, 0);
  }
  // The fit takes the normals to within a few degrees and finds the ball's curvature,
  // where the boundaries are near enough for it (8 pixels).
  std::vector<double> xyz = densePass(b, 0.02, 8);
  const size_t count = xyz.size() / 3;
  std::vector<float> normals(3 * count), along(3 * count), curve(NORMAL_CURVE * count);
  ASSERT_GT(normalEstimate(xyz.data(), count, &rig, 1, normals.data(), along.data()), (long)(0.9 * count));
  std::vector<float> fxyz(xyz.begin(), xyz.end());
  std::vector<int> pass(count, 0);
  EXPECT_GT(normalRefine(fxyz.data(), normals.data(), along.data(), pass.data(), count, curve.data()),
            (long)(0.9 * count));
  std::vector<double> errors;
  double meanCurvature = 0;
  long fitted = 0;
  for (size_t i = 0; i < count; i++) {
    if (curve[NORMAL_CURVE * i] == 0 && curve[NORMAL_CURVE * i + 1] == 0 && curve[NORMAL_CURVE * i + 2] == 0) continue;
    errors.push_back(angleToRadial(b, &xyz[3 * i], &normals[3 * i]));
    meanCurvature += 0.5 * (curve[NORMAL_CURVE * i + 3] + curve[NORMAL_CURVE * i + 5]);
    fitted++;
  }
  std::sort(errors.begin(), errors.end());
  EXPECT_LT(errors[errors.size() * 95 / 100], 3.0);
  EXPECT_NEAR(meanCurvature / fitted, 1 / b.r, 0.01);
}

// Points on a ball (the share of it with z >= zFrom), about spacing apart, with their
// exact outward normals.
void ballPoints(const Ball &b, double spacing, double zFrom, std::vector<float> *xyz, std::vector<float> *normals) {
  const long n = (long)(4 * ALG_PI * b.r * b.r / (spacing * spacing));
  const double golden = ALG_PI * (3 - std::sqrt(5.0));
  for (long i = 0; i < n; i++) {
    double z = 1 - 2 * (i + 0.5) / n, s = std::sqrt(1 - z * z), a = golden * i;
    double d[3] = {s * std::cos(a), s * std::sin(a), z};
    if (d[2] * b.r < zFrom) continue;
    for (int k = 0; k < 3; k++) {
      xyz->push_back((float)(b.c[k] + b.r * d[k]));
      normals->push_back((float)d[k]);
    }
  }
}

struct FuseCase {
  const char *name;
  double zFrom;   // the ball's points start at this height
  double belt;    // and leave out |z| < belt
  int watertight;
  int closed;     // expected
  long holes;     // expected when open
  double lowest;  // no vertex below this height
  double worst;   // largest distance to the ball where the points are, or across the belt
};

TEST(Fuse, BallIsCloseOrientedAndStopsWhereThePointsStop) {
  const Ball b = {{1, 2, 3}, 10};
  const FuseCase cases[] = {
      {"whole ball", -1e9, 0, 0, 1, 0, -1e9, 0.1},
      {"upper half, trimmed", 0, 0, 0, 0, 1, -1.2, 0.1},
      {"upper half, watertight", 0, 0, 1, 1, 0, -1e9, 0.1},
      {"a belt 5 wide unseen: open about it", -1e9, 2.5, 0, 0, 2, -1e9, 0.1},
  };
  for (const FuseCase &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<float> xyz, normals;
    ballPoints(b, 0.4, c.zFrom, &xyz, &normals);
    if (c.belt > 0) {
      std::vector<float> seenXyz, seenNormals;
      for (size_t i = 0; i < xyz.size(); i += 3) {
        if (std::fabs(xyz[i + 2] - b.c[2]) < c.belt) continue;
        seenXyz.insert(seenXyz.end(), &xyz[i], &xyz[i] + 3);
        seenNormals.insert(seenNormals.end(), &normals[i], &normals[i] + 3);
      }
      xyz.swap(seenXyz);
      normals.swap(seenNormals);
    }
    FuseParams p = fuseDefaults();
    p.watertight = c.watertight;
    Mesh m;
    FuseReport r;
    ASSERT_EQ(fuseSurface(xyz.data(), normals.data(), nullptr, nullptr, xyz.size() / 3, &p, &m, &r), 1);
    MeshTopology t;
    ASSERT_EQ(meshTopology(&m, &t), 1);
    EXPECT_EQ(t.watertight, c.closed);
    EXPECT_EQ(t.edgeManifold, 1);
    EXPECT_EQ(t.oriented, 1);
    if (!c.closed) {
      EXPECT_EQ(t.holes, c.holes);
    }
    double worst = 0, lowest = 1e9;
    long inward = 0;
    for (size_t v = 0; v < m.xyz.size(); v += 3) {
      double r3[3] = {m.xyz[v] - b.c[0], m.xyz[v + 1] - b.c[1], m.xyz[v + 2] - b.c[2]};
      double l = std::sqrt(r3[0] * r3[0] + r3[1] * r3[1] + r3[2] * r3[2]);
      lowest = std::fmin(lowest, r3[2]);
      // Where the points are, clear of the edge or the cap that closes half a ball.
      if (r3[2] < c.zFrom + 1) continue;
      worst = std::fmax(worst, std::fabs(l - b.r));
      inward += r3[0] * m.normal[v] + r3[1] * m.normal[v + 1] + r3[2] * m.normal[v + 2] < 0;
    }
    EXPECT_LT(worst, c.worst);
    EXPECT_EQ(inward, 0);
    EXPECT_GT(lowest, c.lowest);
  }
}

struct TurntableCase {
  const char *name;
  int ball, disc, lid;
  int found;
};

// One-camera points among the two-camera points of a sphere's cap (radius 5, the cap's
// quadrics fitted exactly): those on the sphere stay, even where the cap bends well away
// from the pairs' tangent planes; those off it by more than the bend limit lose their
// normal; one with no pair near is left alone.
TEST(SingleOffPairs, DropsOnlyThePointsOffTheSurfaceTheirNeighboursBendInto) {
  const double radius = 5;
  std::vector<float> xyz, normals, curve;
  std::vector<unsigned char> single;
  auto add = [&](double x, double z, double r, int one) {
    const double len = std::sqrt(x * x + radius * radius + z * z);
    const double n[3] = {x / len, radius / len, z / len};
    // The tangent along x, made perpendicular to the normal.
    double t[3] = {1 - n[0] * n[0], -n[0] * n[1], -n[0] * n[2]};
    const double tl = std::sqrt(t[0] * t[0] + t[1] * t[1] + t[2] * t[2]);
    for (int k = 0; k < 3; k++) {
      xyz.push_back((float)(r * n[k]));
      normals.push_back((float)n[k]);
    }
    curve.insert(curve.end(), {(float)(t[0] / tl), (float)(t[1] / tl), (float)(t[2] / tl), (float)(1 / radius), 0,
                               (float)(1 / radius)});
    single.push_back((unsigned char)one);
  };
  for (int i = -4; i <= 4; i++)
    for (int j = -4; j <= 4; j++) add(1.5 * i, 1.5 * j, radius, 0);
  const struct {
    double x, z, r;
    int kept;
  } cases[] = {
      {0.75, 0.75, radius, 1},        {3.75, -2.25, radius, 1}, {0.75, 0.75, radius + 0.1, 1},
      {0.75, 0.75, radius + 0.5, 0},  {3.75, -2.25, radius - 0.5, 0},
      {60, 0, radius, 1},  // no pair within reach
  };
  const size_t first = single.size();
  for (const auto &c : cases) add(c.x, c.z, c.r, 1);
  long dropped = 0;
  for (const auto &c : cases) dropped += !c.kept;
  ASSERT_EQ(singleOffPairs(xyz.data(), normals.data(), curve.data(), single.data(), single.size()), dropped);
  for (size_t k = 0; k < sizeof cases / sizeof cases[0]; k++) {
    SCOPED_TRACE(k);
    const float *n = &normals[3 * (first + k)];
    EXPECT_EQ(n[0] != 0 || n[1] != 0 || n[2] != 0, cases[k].kept);
  }
  for (size_t j = 0; j < first; j++) ASSERT_NE(normals[3 * j + 1], 0) << "a two-camera point lost its normal";
}

TEST(Turntable, FoundUnderTheObjectOnlyWhereThereIsOne) {
  const TurntableCase cases[] = {
      {"ball on a disc", 1, 1, 0, 1},
      {"ball alone", 1, 0, 0, 0},
      {"a lid over the ball is no turntable", 1, 0, 1, 0},
  };
  const CamRig rig = camBuiltInRig();
  const double discTop = -25;
  for (const TurntableCase &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<float> xyz, normals;
    if (c.ball) ballPoints(Ball{{0, 0, 0}, 20}, 0.5, -1e9, &xyz, &normals);
    for (int lid = 0; lid <= c.lid; lid++) {
      if (lid == 0 && !c.disc) continue;
      const double y = lid ? 25 : discTop;
      for (double x = -40; x <= 40; x += 0.5)
        for (double z = -40; z <= 40; z += 0.5) {
          if (x * x + z * z > 1600) continue;
          xyz.insert(xyz.end(), {(float)x, (float)y, (float)z});
          normals.insert(normals.end(), {0, 1, 0});
        }
      // The disc's rim faces sideways, below its top.
      for (double a = 0; a < 2 * ALG_PI; a += 0.0125)
        for (double h = 0.5; h <= 6; h += 0.5) {
          xyz.insert(xyz.end(), {(float)(40 * std::cos(a)), (float)(y - h), (float)(40 * std::sin(a))});
          normals.insert(normals.end(), {(float)std::cos(a), 0, (float)std::sin(a)});
        }
    }
    TurntablePlane plane;
    ASSERT_EQ(turntableFind(xyz.data(), normals.data(), xyz.size() / 3, &rig, &plane), 1);
    EXPECT_EQ(plane.found, c.found);
    if (c.found) {
      EXPECT_NEAR(plane.height, discTop, 0.01);
      EXPECT_EQ(plane.up[1], 1.0);
    }
  }
}

TEST(Surface, TooFewPointsIsAReasonAndNoMesh) {
  const CamRig rig = camBuiltInRig();
  std::vector<double> xyz = densePass(Ball{{0, -10, 0}, 30}, 0, 28);
  xyz.resize(3 * 150);
  std::vector<size_t> first(rig.angleCount + 1, xyz.size() / 3);
  first[0] = 0;
  SurfaceScan scan{xyz.data(), nullptr, 1.0f, first.data(), &rig, nullptr};
  SurfaceOptions o = surfaceDefaults();
  Mesh m;
  SurfaceReport r;
  char why[256] = "";
  EXPECT_EQ(surfaceBuild(&scan, &o, &m, &r, why, sizeof why), 0);
  EXPECT_NE(std::strstr(why, "pontos insuficientes para uma superficie"), nullptr) << why;
  EXPECT_TRUE(m.xyz.empty() && m.tri.empty());
}

}  // namespace
