// Placing the samples that only one camera saw (camera 1 of the matching, either camera by
// swapping the roles) on their codes' light planes (match.h).
#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

#include "scanner/bcsl.h"
#include "reconstruct/match.h"

static int matchSingleAll(const EdgeSet *cam1, CamView v1, CamView v2, const MatchParams *p, MatchResult *r) {
  if (!r->pencilFitted) return 0;
  double lo[3] = {1e300, 1e300, 1e300}, hi[3] = {-1e300, -1e300, -1e300};
  int kept = 0;
  for (int i = 0; i < r->count; i++) {
    const MatchPoint &m = r->points[i];
    if (m.verdict != MATCH_KEPT) continue;
    const double q[3] = {m.p.x, m.p.y, m.p.z};
    for (int k = 0; k < 3; k++) {
      lo[k] = std::min(lo[k], q[k] - MATCH_SINGLE_REACH);
      hi[k] = std::max(hi[k], q[k] + MATCH_SINGLE_REACH);
    }
    kept++;
  }
  if (kept == 0) return 0;
  // Each code's own plane about the pencil's axis: the median of its kept points' places in
  // the pencil, which follows what the even spacing of the pencil's model does not.
  double place[BCSL_CODES];
  {
    std::vector<double> at[BCSL_CODES];
    for (int i = 0; i < r->count; i++) {
      const MatchPoint &m = r->points[i];
      if (m.verdict != MATCH_KEPT || m.code < 0 || m.code >= BCSL_CODES) continue;
      const double a = r->pencil[0] * m.p.x + r->pencil[1] * m.p.y + r->pencil[2] * m.p.z + r->pencil[3];
      const double b = r->pencil[4] * m.p.x + r->pencil[5] * m.p.y + r->pencil[6] * m.p.z + r->pencil[7];
      if (std::fabs(b) > 0) at[m.code].push_back(a / b);
    }
    for (int c = 0; c < BCSL_CODES; c++) {
      place[c] = (c - r->pencil[8]) / r->pencil[8];
      if ((int)at[c].size() < MATCH_SINGLE_CODE_POINTS) continue;
      std::nth_element(at[c].begin(), at[c].begin() + at[c].size() / 2, at[c].end());
      place[c] = at[c][at[c].size() / 2];
    }
  }
  // Each sample without a partner onto the plane of its code.
  std::vector<int> candidates;
  for (int i = 0; i < r->count; i++) {
    MatchPoint &m = r->points[i];
    m.single = 0;
    if (m.verdict != MATCH_NONE || m.code < 0 || m.code >= BCSL_CODES) continue;
    const double v = place[m.code];
    double q[4];
    for (int k = 0; k < 4; k++) q[k] = r->pencil[k] - v * r->pencil[4 + k];
    const Vector d = camRay(v1, m.x1, m.y1), o = v1.centre;
    const double nn = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2]);
    const double along = q[0] * d.x + q[1] * d.y + q[2] * d.z;
    if (!(nn > 0) || std::fabs(along) < MATCH_SINGLE_SINE * nn) continue;
    const double t = -(q[0] * o.x + q[1] * o.y + q[2] * o.z + q[3]) / along;
    if (!(t > 0)) continue;
    const Vector x = vecMake(o.x + t * d.x, o.y + t * d.y, o.z + t * d.z, 1);
    const double c[3] = {x.x, x.y, x.z};
    int inside = std::isfinite(t);
    for (int k = 0; k < 3 && inside; k++) inside = c[k] >= lo[k] && c[k] <= hi[k];
    if (!inside) continue;
    m.p = x;
    m.single = 1;
    candidates.push_back(i);
  }
  // Camera 2 must not see through the point: a kept point that camera 2 sees at the point's
  // pixel, farther than it, would be hidden by it.
  {
    auto key = [](double x, double y) {
      return (long long)std::floor(y / MATCH_SINGLE_HIDES_PIXELS) * 1000003LL +
             (long long)std::floor(x / MATCH_SINGLE_HIDES_PIXELS);
    };
    std::vector<std::pair<long long, int>> seen2;
    for (int i = 0; i < r->count; i++)
      if (r->points[i].verdict == MATCH_KEPT) seen2.push_back({key(r->points[i].x2, r->points[i].y2), i});
    std::sort(seen2.begin(), seen2.end());
    for (int i : candidates) {
      MatchPoint &m = r->points[i];
      double x2, y2;
      if (!camProject(v2, m.p, &x2, &y2)) continue;
      const double depth = vecLength(vecSub(m.p, v2.centre));
      for (int dy = -1; dy <= 1 && m.single; dy++)
        for (int dx = -1; dx <= 1 && m.single; dx++) {
          const long long k = key(x2 + dx * MATCH_SINGLE_HIDES_PIXELS, y2 + dy * MATCH_SINGLE_HIDES_PIXELS);
          auto it = std::lower_bound(seen2.begin(), seen2.end(), std::make_pair(k, -1));
          for (; it != seen2.end() && it->first == k && m.single; ++it) {
            const MatchPoint &o = r->points[it->second];
            if (std::fabs(o.x2 - x2) > MATCH_SINGLE_HIDES_PIXELS || std::fabs(o.y2 - y2) > MATCH_SINGLE_HIDES_PIXELS)
              continue;
            if (vecLength(vecSub(o.p, v2.centre)) > depth + p->neighbourDistance) m.single = 0;
          }
        }
    }
  }
  // The order of the codes along each row, among kept and placed samples.
  auto used = [&](int i) { return r->points[i].verdict == MATCH_KEPT || r->points[i].single; };
  std::vector<int> row, drop(r->count, 0);
  for (int y = 0; y < cam1->height; y++) {
    row.clear();
    for (int i = cam1->rowStart[y]; i < cam1->rowStart[y + 1]; i++)
      if (used(i)) row.push_back(i);
    for (size_t j = 0; j < row.size(); j++) {
      if (!r->points[row[j]].single) continue;
      const int c = r->points[row[j]].code;
      if (j > 0 && r->points[row[j - 1]].code >= c) drop[row[j]] = 1;
      if (j + 1 < row.size() && r->points[row[j + 1]].code <= c) drop[row[j]] = 1;
    }
  }
  for (int i : candidates)
    if (drop[i]) r->points[i].single = 0;
  // A neighbour of the same code in an adjacent row.
  std::vector<unsigned char> alone(r->count, 0);
  for (int i : candidates) {
    if (!r->points[i].single) continue;
    alone[i] = !matchHasNeighbour(cam1, r->points, i, p, used);
  }
  int placed = 0;
  for (int i : candidates) {
    if (alone[i]) r->points[i].single = 0;
    placed += r->points[i].single;
  }
  return placed;
}

int matchSingle(const EdgeSet *cam1, CamView v1, CamView v2, const MatchParams *p, MatchResult *result) {
  try {
    return matchSingleAll(cam1, v1, v2, p, result);
  } catch (const std::bad_alloc &) {
    for (int i = 0; i < result->count; i++) result->points[i].single = 0;
    return -1;
  }
}
