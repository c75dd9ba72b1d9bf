// The grid's nearest point against a plain scan of every point, on sets of every shape
// that changes the grid's cells: solid, flat, thin, far strays, one place.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "viewer/pick.h"

namespace {

// The reference answer: index of the nearest point, or -1 when none is within maxDistance. Squared
// distances are enough for comparing.
long long scanNearest(const std::vector<float> &xyz, const double p[3], double maxDistance) {
  long long best = -1;
  double bestSquared = maxDistance * maxDistance;
  for (size_t i = 0; i < xyz.size() / 3; i++) {
    double dx = xyz[3 * i] - p[0], dy = xyz[3 * i + 1] - p[1], dz = xyz[3 * i + 2] - p[2];
    double d = dx * dx + dy * dy + dz * dz;
    // The equality accepts a point at exactly maxDistance while nothing has been found; later ties
    // keep the lower index.
    if (d < bestSquared || (d == bestSquared && best < 0)) {
      bestSquared = d;
      best = (long long)i;
    }
  }
  return best;
}

TEST(PickNearest, AgreesWithAScanOfEveryPoint) {
  std::mt19937 rng(1216u);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  struct Case {
    const char *name;
    int points;
    std::array<double, 3> scale;
    int strays;  // points 300 units away
  } cases[] = {
      {"solid box", 20000, {1, 2, 0.5}, 0},
      {"flat square", 20000, {1, 1, 0}, 0},
      {"thin line", 5000, {3, 0, 0}, 0},
      {"solid box with far strays", 20000, {1, 1, 1}, 20},
      {"one point", 1, {0, 0, 0}, 0},
      {"coinciding points", 50, {0, 0, 0}, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<float> xyz;
    for (int i = 0; i < c.points; i++)
      for (int k = 0; k < 3; k++) xyz.push_back((float)(c.scale[k] * unit(rng)));
    // Each coordinate is +300 or -300, so the strays sit at corners of a large cube and stretch
    // the bounds far beyond the other points.
    for (int i = 0; i < c.strays; i++)
      for (int k = 0; k < 3; k++) xyz.push_back((float)(300.0 * (unit(rng) > 0 ? 1 : -1)));
    PickGrid *g = pickGridCreate(xyz.data(), xyz.size() / 3);
    ASSERT_NE(nullptr, g);
    for (int q = 0; q < 400; q++) {
      // The factor 1.3 puts some queries outside the points' box, and the 0.01 lifts them off the
      // plane when the z scale is 0.
      double p[3] = {1.3 * c.scale[0] * unit(rng), 1.3 * c.scale[1] * unit(rng), 1.3 * c.scale[2] * unit(rng) + 0.01};
      // Every fourth query has practically no limit; the others use 0.05 to 0.35, so some find
      // nothing.
      double maxDistance = q % 4 == 0 ? 1e9 : 0.05 * (q % 7 + 1);
      long long want = scanNearest(xyz, p, maxDistance);
      long long got = pickNearest(g, xyz.data(), p, maxDistance);
      // Both must find a point or both none; stopping here also keeps a -1 from being used as an
      // index below.
      ASSERT_EQ(want >= 0, got >= 0) << "query " << q;
      if (want < 0) continue;
      // Ties may pick either point: the distances must agree.
      auto dist = [&](long long i) {
        return std::hypot(std::hypot(xyz[3 * i] - p[0], xyz[3 * i + 1] - p[1]), xyz[3 * i + 2] - p[2]);
      };
      EXPECT_EQ(dist(want), dist(got)) << "query " << q;
    }
    pickGridDestroy(g);
  }
}

}  // namespace
