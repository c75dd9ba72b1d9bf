// The fill of the fusion's grid: the thin-plate extension across a gap in the values (a
// plane kept exactly, a ball's curvature carried), and which vertices lie within reach of
// valued ones or between them.
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "surface/fill.h"

namespace {

const float NONE = std::numeric_limits<float>::quiet_NaN();

struct SmoothCase {
  const char *name;
  int ball;        // the signed distance of a ball of radius 10 about the origin, else of the plane x = 3
  double gap;      // no values where |z| < gap
  double tolerance;  // on the filled vertices within 1 unit of the surface
};

TEST(Fill, ThinPlateCarriesTheSurfaceAcrossAGap) {
  // A plane is in the extension's null space (a wrong difference shows as units); a Laplace
  // fill, or the Laplacian's sum alone, leaves the ball about 0.3 flat across the wider gap.
  const SmoothCase cases[] = {
      {"plane", 0, 2.5, 0.01},
      {"ball, gap 3", 1, 1.5, 0.05},
      {"ball, gap 5", 1, 2.5, 0.1},
  };
  for (const SmoothCase &c : cases) {
    SCOPED_TRACE(c.name);
    FillGrid g;
    g.h = 0.5;
    for (int k = 0; k < 3; k++) {
      g.origin[k] = -14;
      g.n[k] = 57;
    }
    g.f.assign((size_t)57 * 57 * 57, NONE);
    std::vector<float> truth(g.f.size());
    for (int z = 0; z < 57; z++)
      for (int y = 0; y < 57; y++)
        for (int x = 0; x < 57; x++) {
          const double q[3] = {g.origin[0] + x * g.h, g.origin[1] + y * g.h, g.origin[2] + z * g.h};
          const size_t i = g.at(x, y, z);
          truth[i] = (float)(c.ball ? std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2]) - 10 : q[0] - 3);
          // A band of 2 units about the surface, as the points give.
          if (std::fabs(truth[i]) <= 2 && std::fabs(q[2]) >= c.gap) g.f[i] = truth[i];
        }
    const std::vector<unsigned char> near = fillWithin(&g, 8);
    std::vector<unsigned char> state(g.f.size(), FILL_OUT);
    for (int z = 1; z < 56; z++)
      for (int y = 1; y < 56; y++)
        for (int x = 1; x < 56; x++) {
          const size_t i = g.at(x, y, z);
          state[i] = !std::isnan(g.f[i]) ? FILL_FIXED : near[i] ? FILL_FREE : FILL_OUT;
        }
    for (size_t i = 0; i < g.f.size(); i++)
      if (!state[i]) g.f[i] = NONE;
    ASSERT_EQ(fillSmooth(&g, state), 1);
    double worst = 0;
    long checked = 0;
    for (size_t i = 0; i < g.f.size(); i++) {
      if (state[i] != FILL_FREE || std::fabs(truth[i]) > 1) continue;
      ASSERT_FALSE(std::isnan(g.f[i]));
      worst = std::fmax(worst, std::fabs(g.f[i] - truth[i]));
      checked++;
    }
    EXPECT_GT(checked, 100);
    EXPECT_LT(worst, c.tolerance);
  }
}

struct LineCase {
  const char *name;
  int reach;
  const char *expect;  // per vertex of the line, valued at 2 and 7
};

TEST(Fill, WithinAlongALine) {
  const LineCase cases[] = {
      {"within 1", 1, "011100111000"},
      {"within 0: the valued ones", 0, "001000010000"},
  };
  for (const LineCase &c : cases) {
    SCOPED_TRACE(c.name);
    FillGrid g;
    g.h = 1;
    g.origin[0] = g.origin[1] = g.origin[2] = 0;
    g.n[0] = 12;
    g.n[1] = g.n[2] = 1;
    g.f.assign(12, NONE);
    g.f[2] = 1;
    g.f[7] = -1;
    const std::vector<unsigned char> m = fillWithin(&g, c.reach);
    std::string got;
    for (unsigned char v : m) got += v ? '1' : '0';
    EXPECT_EQ(got, c.expect);
  }
}

}  // namespace
