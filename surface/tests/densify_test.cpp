// Points between the boundaries of a pass rendered on upright cylinders whose truth is
// known: on the curve, never across a depth jump nor across the air between two parts;
// and the curves another angle's camera saw through, dropped.
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "scanner/cam.h"
#include "surface/densify.h"
#include "surface/normal.h"

namespace {

struct Cylinder {  // axis along y, from y = -20 to 20
  double x, z, r;
};

// One pass of the built-in rig on the cylinders: a point per row of camera 1 on every
// 28th column (the horse's boundaries), at the nearest hit, with its exact normal and
// curvatures (along the axis none, across 1 / r).
struct Pass {
  std::vector<double> xyz;
  std::vector<float> normals, curve;
  std::vector<int> hit;  // which cylinder
};

Pass render(const std::vector<Cylinder> &cs) {
  const CamRig rig = camBuiltInRig();
  const CamView v = camView(rig.camera[0], rig.camera[1], 1);
  Pass p;
  for (int y = 0; y < CAM_IMAGE_HEIGHT; y++)
    for (int x = 10; x < CAM_IMAGE_WIDTH; x += 28) {
      const Vector d = camRay(v, x, y);
      double best = 1e300;
      int which = -1;
      for (size_t k = 0; k < cs.size(); k++) {
        const double ox = v.centre.x - cs[k].x, oz = v.centre.z - cs[k].z;
        const double a = d.x * d.x + d.z * d.z, b = ox * d.x + oz * d.z, c = ox * ox + oz * oz - cs[k].r * cs[k].r;
        if (b * b - a * c < 0) continue;
        const double t = (-b - std::sqrt(b * b - a * c)) / a, hy = v.centre.y + t * d.y;
        if (t > 0 && t < best && std::fabs(hy) <= 20) {
          best = t;
          which = (int)k;
        }
      }
      if (which < 0) continue;
      const Cylinder &c = cs[(size_t)which];
      const double h[3] = {v.centre.x + best * d.x, v.centre.y + best * d.y, v.centre.z + best * d.z};
      p.xyz.insert(p.xyz.end(), h, h + 3);
      p.normals.insert(p.normals.end(), {(float)((h[0] - c.x) / c.r), 0.0f, (float)((h[2] - c.z) / c.r)});
      p.curve.insert(p.curve.end(), {0.0f, 1.0f, 0.0f, 0.0f, 0.0f, (float)(1 / c.r)});
      p.hit.push_back(which);
    }
  return p;
}

struct DensifyCase {
  const char *name;
  std::vector<Cylinder> cylinders;
  long leastAdded;
};

TEST(Densify, AddedPointsLieOnTheSurfaceAndNeverBridgeAJumpOrAGap) {
  const DensifyCase cases[] = {
      {"one body", {{0, 0, 12}}, 1000},
      // A leg in front of the body: its boundaries and the body's meet on rows at a jump.
      {"leg before a body", {{0, 0, 12}, {0, 16, 3.3}}, 500},
      // Two legs side by side at the same depth, air between them.
      {"two legs", {{-6.5, 0, 3.3}, {6.5, 0, 3.3}}, 0},
  };
  const CamRig rig = camBuiltInRig();
  for (const DensifyCase &c : cases) {
    SCOPED_TRACE(c.name);
    const Pass p = render(c.cylinders);
    const size_t n = p.hit.size();
    ASSERT_GT(n, 100u);
    std::vector<int> next(n);
    ASSERT_GE(densifyLinks(p.xyz.data(), n, &rig, next.data()), 0);
    const std::vector<float> xyz(p.xyz.begin(), p.xyz.end());
    DensifyPoints out;
    const long added = densifyAdd(xyz.data(), p.normals.data(), p.curve.data(), next.data(), n, &out);
    EXPECT_GE(added, c.leastAdded);
    long off = 0;
    double worst = 0;
    for (long e = 0; e < added; e++) {
      const float *q = &out.xyz[3 * (size_t)e];
      // On the cylinder of both its ends, a hundredth off at most.
      const int from = p.hit[out.from[(size_t)e]], to = p.hit[out.to[(size_t)e]];
      EXPECT_EQ(from, to);
      const Cylinder &cy = c.cylinders[(size_t)from];
      const double dist = std::fabs(std::hypot(q[0] - cy.x, q[2] - cy.z) - cy.r);
      worst = std::fmax(worst, dist);
      off += dist > 0.02;
    }
    EXPECT_EQ(off, 0) << "worst " << worst;
  }
}

// Another angle's camera 1 saw a point q far behind; added points lie on its ray in front of
// q, behind q, beside the ray, and just in front of q (the noise of a surface).
TEST(Densify, CurvesAnotherAngleSawThroughAreDropped) {
  const CamRig rig = camBuiltInRig();
  const int pass = 3;
  const CamView v = camView(rig.camera[0], rig.camera[1], 1);
  auto along = [&](double x, double y, double t) {
    const Vector d = camRay(v, x, y);
    return std::vector<double>{v.centre.x + t * d.x, v.centre.y + t * d.y, v.centre.z + t * d.z};
  };
  const std::vector<double> q = along(500, 400, 100);
  std::vector<size_t> first(rig.angleCount + 1, 0);
  for (int k = pass + 1; k <= rig.angleCount; k++) first[k] = 1;
  struct Added {
    std::vector<double> at;  // pass 3's own frame
    int dropped;
  };
  const Added added[] = {{along(500, 400, 90), 1},
                         {along(500, 400, 110), 0},
                         {along(510, 400, 90), 0},
                         {along(500, 400, 100 - 0.5 * DENSIFY_CARVE_MARGIN), 0}};
  DensifyPoints out;
  const Matrix toZero = camRigAlignment(&rig, camRigAngle(&rig, pass));
  for (size_t e = 0; e < 4; e++) {
    // Two points per curve: one goes, both go.
    for (int twice = 0; twice < 2; twice++) {
      const std::vector<double> &a = added[e].at;
      const Vector p = matTransform(toZero, vecMake(a[0], a[1], a[2], 1));
      out.xyz.insert(out.xyz.end(), {(float)p.x, (float)p.y, (float)p.z});
      out.normals.insert(out.normals.end(), {0, 0, 1});
      out.curve.insert(out.curve.end(), NORMAL_CURVE, 0.0f);
      out.from.push_back(10 + e);
      out.to.push_back(20 + e);
      out.at.push_back(twice ? 0.75f : 0.25f);
    }
  }
  // The second point of the curve that goes lies far off any ray.
  out.xyz[3] += 50;
  ASSERT_EQ(densifyCarve(&out, q.data(), first.data(), nullptr, &rig), 2);
  ASSERT_EQ(out.at.size(), 6u);
  for (size_t e = 0; e < out.at.size(); e++) EXPECT_NE(out.from[e], 10u);
  // Skipped points carve nothing.
  const unsigned char skip = 1;
  DensifyPoints again = out;
  EXPECT_EQ(densifyCarve(&again, q.data(), first.data(), &skip, &rig), 0);
}

}  // namespace
