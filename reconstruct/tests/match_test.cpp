// match: the epipolar match of a synthetic pair whose answer is known, and each rejection
// rule on a fixture that shows it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

#include "scanner/bcsl.h"
#include "scanner/cam.h"
#include "reconstruct/match.h"

namespace {

// The scene: a wall in front of the built-in cameras, ridged across (z = 6 sin(y / 12), so
// that its points do not all lie in one plane), lit by a projector whose light plane of
// code v holds the points with x / (200 - z) = 0.04 (v - 17.5), codes 13..22 (about 36
// pixels apart in the pictures).
const int FIRST_CODE = 13, LAST_CODE = 22;
double ridge(double y) { return 6 * std::sin(y / 12); }
double planeSlope(int code) { return 0.04 * (code - 17.5); }
// The rows of the samples, and those inside them whose epipolar lines meet camera 2's.
const int TOP = 200, BOTTOM = 500, FIRST_ROW = 275, LAST_ROW = 425;
double wallX(int code) { return 200 * planeSlope(code); }  // at z = 0
// A label every 2 units of height: the same place gets the same label in both cameras.
int labelAt(double y) { return std::max(0, std::min(73, (int)std::floor((y + 60) / 2))); }
// The same stripe as the other half of a picture labels it.
int otherHalf(int label) { return label < EDGE_STRIPES ? label + EDGE_STRIPES : label - EDGE_STRIPES; }

struct Views {
  CamView v[2];
  Views() {
    const CameraModel m1 = camModel1(), m2 = camModel2();
    v[0] = camView(m1, m2, 1);
    v[1] = camView(m1, m2, 2);
  }
};

// The wall point that pixel (x, y) of a view sees (Newton along the ray).
Vector wallPoint(const CamView &v, double x, double y) {
  const Vector d = camRay(v, x, y);
  double t = -v.centre.z / d.z;
  for (int i = 0; i < 20; i++) {
    const Vector p = vecAdd(v.centre, vecScale(t, d));
    const double f = p.z - ridge(p.y), df = d.z - 0.5 * std::cos(p.y / 12) * d.y;
    t -= f / df;
  }
  return vecAdd(v.centre, vecScale(t, d));
}

// Where on row y the view sees the light plane of code (secant from a first guess x).
double planeColumn(const CamView &v, int code, int y, double x) {
  auto off = [&](double px) {
    const Vector p = wallPoint(v, px, y);
    return p.x / (200 - p.z) - planeSlope(code);
  };
  double x0 = x, x1 = x + 1, f0 = off(x0), f1 = off(x1);
  for (int i = 0; i < 30 && f1 != f0 && std::fabs(f1) > 1e-15; i++) {
    const double x2 = x1 - f1 * (x1 - x0) / (f1 - f0);
    x0 = x1;
    f0 = f1;
    x1 = x2;
    f1 = off(x1);
  }
  return x1;
}

// Each camera's samples of every code, rows TOP..BOTTOM.
std::vector<EdgeSample> wallSamples(const CamView &v) {
  std::vector<EdgeSample> out;
  for (int y = TOP; y <= BOTTOM; y++) {
    for (int code = FIRST_CODE; code <= LAST_CODE; code++) {
      // Where the code's line crosses the row: two of its points projected, then the row.
      double xa, ya, xb, yb;
      camProject(v, vecMake(wallX(code), -60, 0, 1), &xa, &ya);
      camProject(v, vecMake(wallX(code), 40, 0, 1), &xb, &yb);
      const double x = planeColumn(v, code, y, xa + (y - ya) / (yb - ya) * (xb - xa));
      out.push_back(EdgeSample{(float)x, y, code, labelAt(wallPoint(v, x, y).y)});
    }
  }
  return out;
}

// An EdgeSet of the samples (sorted into rows, left to right).
struct Set {
  std::vector<EdgeSample> samples;
  std::vector<int> rowStart;
  EdgeSet set;
  explicit Set(std::vector<EdgeSample> s) : samples(std::move(s)) {
    std::sort(samples.begin(), samples.end(), [](const EdgeSample &a, const EdgeSample &b) {
      return a.y < b.y || (a.y == b.y && a.x < b.x);
    });
    rowStart.assign(CAM_IMAGE_HEIGHT + 1, 0);
    for (int y = 0, i = 0; y <= CAM_IMAGE_HEIGHT; y++) {
      while (i < (int)samples.size() && samples[i].y < y) i++;
      rowStart[y] = i;
    }
    set = EdgeSet{CAM_IMAGE_WIDTH, CAM_IMAGE_HEIGHT, (int)samples.size(), samples.data(), rowStart.data(), {0, 0}};
  }
};

struct Matched {
  MatchResult r;
  std::vector<EdgeSample> cam1;  // in the order of r.points
};

Matched runMatch(const std::vector<EdgeSample> &s1, const std::vector<EdgeSample> &s2, const MatchParams &p) {
  Views views;
  Set a(s1), b(s2);
  Matched m;
  EXPECT_EQ(1, matchCameras(&a.set, &b.set, views.v[0], views.v[1], &p, &m.r));
  m.cam1 = a.samples;
  return m;
}

TEST(MatchCameras, CleanPairLandsOnTheWallAndItsPlanes) {
  Views views;
  Matched m = runMatch(wallSamples(views.v[0]), wallSamples(views.v[1]), matchDefaults());
  int kept = 0, inside = 0;
  for (int i = 0; i < m.r.count; i++) {
    const MatchPoint &pt = m.r.points[i];
    // Near the first and the last row the epipolar lines leave camera 2's samples.
    if (pt.y1 >= FIRST_ROW && pt.y1 <= LAST_ROW) {
      inside++;
      EXPECT_EQ(MATCH_KEPT, pt.verdict) << "row " << pt.y1 << " code " << pt.code;
    }
    if (pt.verdict != MATCH_KEPT) continue;
    kept++;
    const Vector truth = wallPoint(views.v[0], pt.x1, pt.y1);
    // The samples of camera 2 are joined by straight pieces from row to row.
    EXPECT_NEAR(truth.x, pt.p.x, 2e-3);
    EXPECT_NEAR(truth.y, pt.p.y, 2e-3);
    EXPECT_NEAR(truth.z, pt.p.z, 2e-3);
    EXPECT_EQ(1, pt.p.w);
  }
  EXPECT_GT(inside, 100 * (LAST_CODE - FIRST_CODE + 1));
  EXPECT_EQ(kept, m.r.verdicts[MATCH_KEPT]);
  matchResultDestroy(&m.r);
}

TEST(MatchCameras, EachRuleRejectsItsFault) {
  Views views;
  const std::vector<EdgeSample> clean1 = wallSamples(views.v[0]), clean2 = wallSamples(views.v[1]);
  const int row = 350, code = 16;
  auto at = [](const EdgeSample &s, int y, int c) { return s.y == y && s.code == c; };
  double relabelledX = 0;  // where the sample of the order case was
  struct Case {
    const char *name;
    std::function<void(std::vector<EdgeSample> &, std::vector<EdgeSample> &, MatchParams &)> fault;
    int verdict;
    std::function<bool(const EdgeSample &)> affected;  // camera 1's samples that get the verdict
  } cases[] = {
      {"a boundary 2 pixels from another is crowded",
       [&](std::vector<EdgeSample> &s1, std::vector<EdgeSample> &, MatchParams &) {
         for (const EdgeSample &s : std::vector<EdgeSample>(s1))
           if (at(s, row, code)) s1.push_back(EdgeSample{s.x + 2, row, 30, s.label});
       },
       MATCH_CROWDED, [&](const EdgeSample &s) { return s.y == row && (s.code == code || s.code == 30); }},
      {"camera 2 lost the boundary",
       [&](std::vector<EdgeSample> &, std::vector<EdgeSample> &s2, MatchParams &) {
         s2.erase(std::remove_if(s2.begin(), s2.end(), [&](const EdgeSample &s) { return s.code == code; }), s2.end());
       },
       MATCH_NONE, [&](const EdgeSample &s) { return s.code == code; }},
      {"camera 2's boundary carries another horizontal stripe",
       [&](std::vector<EdgeSample> &, std::vector<EdgeSample> &s2, MatchParams &) {
         for (EdgeSample &s : s2)
           if (s.code == code) s.label += 5;
       },
       MATCH_LABEL, [&](const EdgeSample &s) { return s.code == code; }},
      {"camera 2 sees the stripe only in the other half of its picture: the light plane keeps it",
       [&](std::vector<EdgeSample> &, std::vector<EdgeSample> &s2, MatchParams &) {
         for (EdgeSample &s : s2)
           if (s.code == code) s.label = otherHalf(s.label);
       },
       MATCH_KEPT, [&](const EdgeSample &s) { return s.code == code; }},
      {"... beside the other cycle's place on the line, whose point lies off the plane",
       [&](std::vector<EdgeSample> &, std::vector<EdgeSample> &s2, MatchParams &) {
         for (EdgeSample &s : s2)
           if (s.code == code) s.label = otherHalf(s.label);
         for (const EdgeSample &s : std::vector<EdgeSample>(s2))
           if (s.code == code) s2.push_back(EdgeSample{s.x + 18, s.y, code, s.label});
       },
       MATCH_KEPT, [&](const EdgeSample &s) { return s.code == code; }},
      {"... told apart by the halves alone, it is another stripe",
       [&](std::vector<EdgeSample> &, std::vector<EdgeSample> &s2, MatchParams &p) {
         p.cyclesByPlanes = 0;
         for (EdgeSample &s : s2)
           if (s.code == code) s.label = otherHalf(s.label);
       },
       MATCH_LABEL, [&](const EdgeSample &s) { return s.code == code; }},
      {"camera 2 shows the code twice on the line",
       [&](std::vector<EdgeSample> &, std::vector<EdgeSample> &s2, MatchParams &) {
         for (const EdgeSample &s : std::vector<EdgeSample>(s2))
           if (s.code == code) s2.push_back(EdgeSample{s.x + 18, s.y, code, s.label});
       },
       MATCH_AMBIGUOUS, [&](const EdgeSample &s) { return s.code == code && s.y >= FIRST_ROW && s.y <= LAST_ROW; }},
      {"rays allowed no gap at all",
       [&](std::vector<EdgeSample> &, std::vector<EdgeSample> &, MatchParams &p) { p.rayGap = -1; },
       MATCH_RAYS, [&](const EdgeSample &s) { return s.y >= FIRST_ROW && s.y <= LAST_ROW; }},
      {"a stretch of boundary found 4 pixels off lies off its light plane",
       [&](std::vector<EdgeSample> &s1, std::vector<EdgeSample> &, MatchParams &) {
         for (EdgeSample &s : s1)
           if (s.code == code && s.y >= row && s.y < row + 20) s.x += 4;
       },
       MATCH_PLANE, [&](const EdgeSample &s) { return s.code == code && s.y >= row && s.y < row + 20; }},
      {"a code out of order between two that agree (planes not tested)",
       [&](std::vector<EdgeSample> &s1, std::vector<EdgeSample> &, MatchParams &p) {
         p.planeDistance = 1e9;
         for (EdgeSample &s : s1)
           if (at(s, row, code)) {
             s.code = code + 4;
             relabelledX = s.x;
           }
       },
       MATCH_ORDER, [&](const EdgeSample &s) { return at(s, row, code + 4) && s.x < relabelledX + 0.5; }},
      {"a sample without neighbours along its boundary",
       [&](std::vector<EdgeSample> &s1, std::vector<EdgeSample> &, MatchParams &) {
         s1.erase(std::remove_if(s1.begin(), s1.end(),
                                 [&](const EdgeSample &s) { return s.code == code && std::abs(s.y - row) == 1; }),
                  s1.end());
       },
       MATCH_ISOLATED, [&](const EdgeSample &s) { return at(s, row, code); }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<EdgeSample> s1 = clean1, s2 = clean2;
    MatchParams p = matchDefaults();
    c.fault(s1, s2, p);
    Matched m = runMatch(s1, s2, p);
    int affected = 0;
    for (int i = 0; i < m.r.count; i++) {
      const EdgeSample &s = m.cam1[i];
      if (c.affected(s) && s.y >= FIRST_ROW && s.y <= LAST_ROW) {
        affected++;
        EXPECT_EQ(c.verdict, m.r.points[i].verdict) << "row " << s.y << " code " << s.code;
      } else if (s.y >= FIRST_ROW && s.y <= LAST_ROW) {
        // The rest stays, but for the neighbours a removed or moved sample leaves alone.
        EXPECT_TRUE(m.r.points[i].verdict == MATCH_KEPT || s.code == code)
            << "row " << s.y << " code " << s.code << " verdict " << m.r.points[i].verdict;
      }
    }
    EXPECT_GT(affected, 0);
    matchResultDestroy(&m.r);
  }
}

// Boundaries that only one camera saw (the other lost them) are placed where each
// sample's ray meets its code's light plane: on the wall, for camera 1 from the matching
// as it is, for camera 2 from the matching with the cameras' roles swapped; a fault of the
// seeing camera's boundaries keeps the samples it touches off the surface.
TEST(MatchSingle, EitherCameraPlacesTheBoundariesTheOtherLost) {
  Views views;
  const std::vector<EdgeSample> clean[2] = {wallSamples(views.v[0]), wallSamples(views.v[1])};
  const int row = 350;
  auto lost = [](const EdgeSample &e) { return e.code == 16 || e.code == 17; };
  struct Case {
    const char *name;
    std::function<void(std::vector<EdgeSample> &)> fault;  // on the seeing camera's samples
    std::function<bool(const EdgeSample &)> dropped;        // those of the lost boundaries not placed
  } cases[] = {
      {"the whole boundaries", [](std::vector<EdgeSample> &) {}, [](const EdgeSample &) { return false; }},
      {"every other row of them lost: lone samples",
       [&](std::vector<EdgeSample> &s) {
         s.erase(std::remove_if(s.begin(), s.end(), [&](const EdgeSample &e) { return lost(e) && e.y % 2; }), s.end());
       },
       [](const EdgeSample &) { return true; }},
      {"a stretch with the two codes swapped: their planes meet its rays far off the wall",
       [&](std::vector<EdgeSample> &s) {
         for (EdgeSample &e : s)
           if (lost(e) && e.y >= row && e.y < row + 10) e.code = 33 - e.code;
       },
       [&](const EdgeSample &e) { return e.y >= row && e.y < row + 10; }},
  };
  for (int seeing = 0; seeing < 2; seeing++) {
    const int other = 1 - seeing;
    for (const Case &c : cases) {
      SCOPED_TRACE(std::string(seeing ? "camera 2: " : "camera 1: ") + c.name);
      std::vector<EdgeSample> mine = clean[seeing], theirs = clean[other];
      theirs.erase(std::remove_if(theirs.begin(), theirs.end(), lost), theirs.end());
      c.fault(mine);
      Set a(mine), b(theirs);
      MatchResult r;
      const MatchParams p = matchDefaults();
      ASSERT_EQ(1, matchCameras(&a.set, &b.set, views.v[seeing], views.v[other], &p, &r));
      const int placed = matchSingle(&a.set, views.v[seeing], views.v[other], &p, &r);
      int counted = 0, inside = 0;
      for (int i = 0; i < r.count; i++) {
        const EdgeSample &e = a.samples[i];
        const MatchPoint &m = r.points[i];
        counted += m.single;
        if (e.y < FIRST_ROW || e.y > LAST_ROW) continue;
        if (!lost(e)) {
          EXPECT_EQ(0, m.single) << "row " << e.y << " code " << e.code;
          continue;
        }
        inside++;
        EXPECT_EQ(MATCH_NONE, m.verdict);
        EXPECT_EQ(c.dropped(e) ? 0 : 1, m.single) << "row " << e.y << " code " << e.code;
        if (!m.single) continue;
        const Vector truth = wallPoint(views.v[seeing], e.x, e.y);
        EXPECT_LT(vecLength(vecSub(truth, m.p)), 1e-2) << "row " << e.y << " code " << e.code;
      }
      EXPECT_GT(inside, 0);
      EXPECT_EQ(counted, placed);
      matchResultDestroy(&r);
    }
  }
}

// The built-in cameras see the turntable's axis on the same row; camera 2 turned up about
// its own x axis sees it lower, by about f tan(angle) rows.
TEST(MatchLevelCameras, LevelUpToHalfARow) {
  const struct {
    const char *name;
    double degrees;
    int level;
  } cases[] = {{"built-in", 0, 1}, {"turned 0.02 degrees (0.3 rows)", 0.02, 1},
               {"turned 0.05 degrees (0.8 rows)", 0.05, 0}, {"turned 5.24 degrees (85 rows)", 5.24, 0},
               {"turned down 5.24 degrees", -5.24, 0}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    CamRig rig = camBuiltInRig();
    rig.camera[1].R = matMultiply(matRotation(-c.degrees, 1, 0, 0), rig.camera[1].R);
    EXPECT_EQ(c.level, matchLevelCameras(&rig));
  }
}

TEST(MatchRays, ClosestApproach) {
  struct Case {
    const char *name;
    Vector o1, d1, o2, d2;
    int ok;
    double gap, s1, s2;
    Vector mid;
  } cases[] = {
      {"crossing", vecMake(0, 0, 0, 1), vecMake(1, 0, 0, 0), vecMake(3, -4, 0, 1), vecMake(0, 1, 0, 0), 1, 0, 3, 4,
       vecMake(3, 0, 0, 1)},
      {"skew, 2 apart", vecMake(0, 0, 0, 1), vecMake(1, 0, 0, 0), vecMake(0, 2, -3, 1), vecMake(0, 0, 1, 0), 1, 2, 0,
       3, vecMake(0, 1, 0, 1)},
      {"parallel", vecMake(0, 0, 0, 1), vecMake(0, 0, 1, 0), vecMake(1, 0, 0, 1), vecMake(0, 0, 1, 0), 0, 0, 0, 0,
       vecMake(0, 0, 0, 1)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Vector mid = vecMake(0, 0, 0, 0);
    double gap = 0, s1 = 0, s2 = 0;
    ASSERT_EQ(c.ok, matchRays(c.o1, c.d1, c.o2, c.d2, &mid, &gap, &s1, &s2));
    if (!c.ok) continue;
    EXPECT_NEAR(c.gap, gap, 1e-12);
    EXPECT_NEAR(c.s1, s1, 1e-12);
    EXPECT_NEAR(c.s2, s2, 1e-12);
    EXPECT_NEAR(c.mid.x, mid.x, 1e-12);
    EXPECT_NEAR(c.mid.y, mid.y, 1e-12);
    EXPECT_NEAR(c.mid.z, mid.z, 1e-12);
    EXPECT_EQ(1, mid.w);
  }
}

// Points on the planes of a known pencil give it back: each point's distance to its own
// plane is nil and to the next code's plane is the planes' spacing there.
TEST(MatchFitPencil, RecoversTheProjectorsPlanes) {
  std::vector<Vector> pts;
  std::vector<int> codes;
  for (int code = 5; code <= 30; code++)
    for (int i = 0; i < 20; i++) {
      const double z = -30 + 3 * i, y = -20 + 2.5 * ((i * 7) % 20);
      pts.push_back(vecMake(0.04 * (code - 17.5) * (200 - z), y, z, 1));
      codes.push_back(code);
    }
  std::vector<unsigned char> use(pts.size(), 1);
  MatchPencil pencil;
  ASSERT_EQ(1, matchFitPencil(pts.data(), codes.data(), use.data(), (int)pts.size(), &pencil));
  for (size_t i = 0; i < pts.size(); i++) {
    EXPECT_NEAR(0, matchPencilDistance(&pencil, pts[i], codes[i]), 1e-6);
    const double spacing = 0.04 * (200 - pts[i].z) / std::sqrt(1 + std::pow(0.04 * (codes[i] + 0.5 - 17.5), 2));
    EXPECT_NEAR(spacing, matchPencilDistance(&pencil, pts[i], codes[i] + 1), 0.05 * spacing);
  }
  std::vector<unsigned char> few(pts.size(), 0);
  EXPECT_EQ(0, matchFitPencil(pts.data(), codes.data(), few.data(), (int)pts.size(), &pencil));
}

}  // namespace
