#include "match.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bcsl.h"

// Rays closer to parallel than this (squared sine of their angle) meet nowhere useful.
static const double MATCH_PARALLEL = 1e-8;
// Two places on camera 2's boundaries closer than this (pixels) are one place: the same
// boundary met where two of its row-to-row pieces join.
static const double MATCH_SAME_PLACE = 1.0;

MatchParams matchDefaults() {
  MatchParams p;
  p.minSpacing = MATCH_MIN_SPACING;
  p.rayGap = MATCH_RAY_GAP;
  p.planeDistance = MATCH_PLANE_DISTANCE;
  p.linkPixels = MATCH_LINK_PIXELS;
  p.neighbourDistance = MATCH_NEIGHBOUR_DISTANCE;
  return p;
}

MatchFrame matchEpipolarFrame(CamView v1, CamView v2) {
  MatchFrame f;
  f.origin = v1.centre;
  Vector b = vecSub(v2.centre, v1.centre);
  b.w = 0;
  f.e1 = vecNormalize(b);
  // Any direction across the baseline will do; world up unless the baseline is vertical.
  Vector up = std::fabs(f.e1.y) < 0.9 ? vecMake(0, 1, 0, 0) : vecMake(1, 0, 0, 0);
  f.e2 = vecNormalize(vecSub(up, vecScale(vecDot(up, f.e1), f.e1)));
  f.e2.w = 0;
  f.e3 = vecCross(f.e1, f.e2);
  f.e3.w = 0;
  return f;
}

double matchEpipolarAngle(MatchFrame f, Vector d) {
  return std::atan2(vecDot(d, f.e3), vecDot(d, f.e2));
}

int matchRays(Vector o1, Vector d1, Vector o2, Vector d2, Vector *mid, double *gap, double *s1,
              double *s2) {
  const double b = vecDot(d1, d2);
  const double den = 1 - b * b;
  if (den < MATCH_PARALLEL) return 0;
  Vector w = vecSub(o1, o2);
  const double d = vecDot(d1, w), e = vecDot(d2, w);
  *s1 = (b * e - d) / den;
  *s2 = (e - b * d) / den;
  Vector p1 = vecAdd(o1, vecScale(*s1, d1)), p2 = vecAdd(o2, vecScale(*s2, d2));
  *gap = vecLength(vecSub(p1, p2));
  *mid = vecScale(0.5, vecAdd(p1, p2));
  mid->w = 1;
  return 1;
}

// Eigenvector of the smallest eigenvalue of a symmetric 3 x 3 matrix (Jacobi rotations).
static Vector smallestEigenvector(double a[3][3]) {
  double v[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  for (int sweep = 0; sweep < 50; sweep++) {
    const double off = a[0][1] * a[0][1] + a[0][2] * a[0][2] + a[1][2] * a[1][2];
    if (off < 1e-30) break;
    for (int p = 0; p < 2; p++) {
      for (int q = p + 1; q < 3; q++) {
        if (std::fabs(a[p][q]) < 1e-300) continue;
        const double theta = 0.5 * (a[q][q] - a[p][p]) / a[p][q];
        const double t = (theta >= 0 ? 1 : -1) / (std::fabs(theta) + std::sqrt(theta * theta + 1));
        const double c = 1 / std::sqrt(t * t + 1), s = t * c;
        for (int k = 0; k < 3; k++) {  // a = J^T a J
          const double akp = a[k][p], akq = a[k][q];
          a[k][p] = c * akp - s * akq;
          a[k][q] = s * akp + c * akq;
        }
        for (int k = 0; k < 3; k++) {
          const double apk = a[p][k], aqk = a[q][k];
          a[p][k] = c * apk - s * aqk;
          a[q][k] = s * apk + c * aqk;
        }
        for (int k = 0; k < 3; k++) {
          const double vkp = v[k][p], vkq = v[k][q];
          v[k][p] = c * vkp - s * vkq;
          v[k][q] = s * vkp + c * vkq;
        }
      }
    }
  }
  int m = 0;
  for (int k = 1; k < 3; k++)
    if (a[k][k] < a[m][m]) m = k;
  return vecMake(v[0][m], v[1][m], v[2][m], 0);
}

int matchFitPlane(const Vector *points, const unsigned char *use, int n, Vector *normal, double *d) {
  double c[3] = {0, 0, 0};
  int m = 0;
  for (int i = 0; i < n; i++) {
    if (!use[i]) continue;
    c[0] += points[i].x;
    c[1] += points[i].y;
    c[2] += points[i].z;
    m++;
  }
  if (m < 3) return 0;
  for (double &x : c) x /= m;
  double a[3][3] = {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}};
  for (int i = 0; i < n; i++) {
    if (!use[i]) continue;
    const double r[3] = {points[i].x - c[0], points[i].y - c[1], points[i].z - c[2]};
    for (int j = 0; j < 3; j++)
      for (int k = 0; k < 3; k++) a[j][k] += r[j] * r[k];
  }
  *normal = vecNormalize(smallestEigenvector(a));
  *d = normal->x * c[0] + normal->y * c[1] + normal->z * c[2];
  return 1;
}

// Fits one code's plane to its points: to all of them, then again and again to those near
// it, with a band that starts wide (the first fit is pulled by the strays) and narrows to
// planeDistance. Gives the number of points near the last plane (0 when too few to fit).
static int fitCodePlane(const std::vector<Vector> &pts, double planeDistance, Vector *normal,
                        double *d) {
  const int n = (int)pts.size();
  if (n < MATCH_PLANE_POINTS) return 0;
  std::vector<unsigned char> use(n, 1);
  static const double BANDS[] = {8, 4, 2, 1};
  int near = n;
  for (double band : BANDS) {
    if (!matchFitPlane(pts.data(), use.data(), n, normal, d)) return 0;
    near = 0;
    for (int i = 0; i < n; i++) {
      use[i] = std::fabs(vecDot(*normal, pts[i]) - *d) <= band * planeDistance;
      near += use[i];
    }
  }
  return near;
}

// Solves the symmetric 3 x 3 system m x = b (Cramer); gives 0 when it is singular.
static int solve3(const double m[3][3], const double b[3], double x[3]) {
  const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                     m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                     m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
  if (std::fabs(det) < 1e-300) return 0;
  for (int k = 0; k < 3; k++) {
    double a[3][3];
    for (int i = 0; i < 3; i++)
      for (int j = 0; j < 3; j++) a[i][j] = j == k ? b[i] : m[i][j];
    x[k] = (a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) -
            a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
            a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0])) / det;
  }
  return 1;
}

static double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
  return v[v.size() / 2];
}

// Rejects the points that lie off the light plane of their code. The projector's light
// planes all contain one line, its axis through its centre, and follow each other across
// its pattern at evenly spaced columns. So: fit each well-covered code's plane alone, take
// the line closest to all of them as the axis, then measure every point by its angle about
// the axis and fit how that angle runs with the code (a projective map of the pattern's
// evenly spaced columns, v = (a + b t) / (1 + c t) with t the tangent of the angle). A code
// whose points are mostly strays, or whose true points lie along one line (which leaves
// its own plane free to turn), thus still gets the plane its neighbours put it on.
static void rejectOffPlanes(MatchResult *r, const std::vector<int> *members, double planeDistance) {
  std::vector<Vector> pts[BCSL_CODES];
  Vector normal[BCSL_CODES];
  double offset[BCSL_CODES], weight[BCSL_CODES];
  for (int c = 0; c < BCSL_CODES; c++) {
    for (int i : members[c]) pts[c].push_back(r->points[i].p);
    weight[c] = fitCodePlane(pts[c], planeDistance, &normal[c], &offset[c]);
  }
  // The axis: its direction is the one most nearly in every plane, its point the one
  // nearest to every plane; codes whose planes miss it are left out and it is fitted again.
  Vector dir = vecMake(0, 1, 0, 0), at = vecMake(0, 0, 0, 1);
  double centre[3] = {0, 0, 0}, total = 0;
  for (int c = 0; c < BCSL_CODES; c++)
    for (const Vector &q : pts[c]) {
      centre[0] += q.x;
      centre[1] += q.y;
      centre[2] += q.z;
      total++;
    }
  if (total == 0) return;
  for (double &x : centre) x /= total;
  int planes = 0;
  for (int round = 0; round < 3; round++) {
    double m[3][3] = {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}};
    planes = 0;
    for (int c = 0; c < BCSL_CODES; c++) {
      if (weight[c] <= 0) continue;
      const double n[3] = {normal[c].x, normal[c].y, normal[c].z};
      for (int j = 0; j < 3; j++)
        for (int k = 0; k < 3; k++) m[j][k] += weight[c] * n[j] * n[k];
      planes++;
    }
    if (planes < 3) return;
    double copy[3][3];
    memcpy(copy, m, sizeof copy);
    dir = vecNormalize(smallestEigenvector(copy));
    const double dd[3] = {dir.x, dir.y, dir.z};
    double b[3] = {0, 0, 0};
    const double along = dd[0] * centre[0] + dd[1] * centre[1] + dd[2] * centre[2];
    for (int c = 0; c < BCSL_CODES; c++) {
      if (weight[c] <= 0) continue;
      const double n[3] = {normal[c].x, normal[c].y, normal[c].z};
      for (int j = 0; j < 3; j++) b[j] += weight[c] * n[j] * offset[c];
    }
    // The point of the axis level with the points' centre.
    for (int j = 0; j < 3; j++) {
      for (int k = 0; k < 3; k++) m[j][k] += total * dd[j] * dd[k];
      b[j] += total * dd[j] * along;
    }
    double x[3];
    if (!solve3(m, b, x)) return;
    at = vecMake(x[0], x[1], x[2], 1);
    if (round == 2) break;
    // Leave out the planes that miss the axis by more than their points miss them.
    std::vector<double> miss;
    for (int c = 0; c < BCSL_CODES; c++)
      if (weight[c] > 0) miss.push_back(std::fabs(vecDot(normal[c], at) - offset[c]) + std::fabs(vecDot(normal[c], dir)) * 100);
    const double limit = 3 * median(miss) + planeDistance;
    for (int c = 0; c < BCSL_CODES; c++)
      if (weight[c] > 0 && std::fabs(vecDot(normal[c], at) - offset[c]) + std::fabs(vecDot(normal[c], dir)) * 100 > limit)
        weight[c] = 0;
  }
  // Angles about the axis, from the direction of the points' centre.
  Vector b1 = vecSub(vecMake(centre[0], centre[1], centre[2], 1), at);
  b1 = vecSub(b1, vecScale(vecDot(b1, dir), dir));
  b1.w = 0;
  b1 = vecNormalize(b1);
  Vector b2 = vecCross(dir, b1);
  b2.w = 0;
  std::vector<double> tangent[BCSL_CODES], radius[BCSL_CODES];
  double medianT[BCSL_CODES];
  for (int c = 0; c < BCSL_CODES; c++) {
    for (const Vector &q : pts[c]) {
      Vector v = vecSub(q, at);
      const double x = vecDot(v, b1), y = vecDot(v, b2);
      tangent[c].push_back(x > 0 ? y / x : 1e9);
      radius[c].push_back(std::sqrt(x * x + y * y));
    }
    medianT[c] = median(tangent[c]);
  }
  // v = (a + b t) / (1 + c t), that is a + b t - c v t = v, over the codes with points;
  // codes far from the curve are left out and it is fitted again.
  int in[BCSL_CODES];
  for (int c = 0; c < BCSL_CODES; c++) in[c] = (int)pts[c].size() >= MATCH_PLANE_POINTS;
  double coef[3] = {0, 0, 0};
  double predicted[BCSL_CODES];
  for (int round = 0; round < 3; round++) {
    double m[3][3] = {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}}, b[3] = {0, 0, 0};
    int used = 0;
    for (int c = 0; c < BCSL_CODES; c++) {
      if (!in[c]) continue;
      const double row[3] = {1, medianT[c], -c * medianT[c]};
      const double w = (double)pts[c].size();
      for (int j = 0; j < 3; j++) {
        for (int k = 0; k < 3; k++) m[j][k] += w * row[j] * row[k];
        b[j] += w * row[j] * c;
      }
      used++;
    }
    if (used < 4 || !solve3(m, b, coef)) return;
    std::vector<double> miss;
    for (int c = 0; c < BCSL_CODES; c++) {
      predicted[c] = (c - coef[0]) / (coef[1] - coef[2] * c);
      if (in[c]) miss.push_back(std::fabs(predicted[c] - medianT[c]));
    }
    const double limit = 3 * median(miss) + 1e-4;
    for (int c = 0; c < BCSL_CODES; c++)
      if (in[c] && std::fabs(predicted[c] - medianT[c]) > limit) in[c] = 0;
  }
  // Distance of each point from its code's plane: its distance from the axis times the
  // sine of the angle between them.
  for (int c = 0; c < BCSL_CODES; c++) {
    const double phi = std::atan(predicted[c]);
    for (size_t i = 0; i < members[c].size(); i++) {
      const double off = radius[c][i] * std::fabs(std::sin(std::atan(tangent[c][i]) - phi));
      if (off > planeDistance) r->points[members[c][i]].verdict = MATCH_PLANE;
    }
  }
}

// Marks the samples of a set that lie closer than spacing to a neighbour on their row.
static void markCrowded(const EdgeSet *set, double spacing, std::vector<unsigned char> *crowded) {
  crowded->assign(set->count, 0);
  for (int y = 0; y < set->height; y++) {
    for (int i = set->rowStart[y]; i + 1 < set->rowStart[y + 1]; i++) {
      if (set->samples[i + 1].x - set->samples[i].x >= spacing) continue;
      (*crowded)[i] = 1;
      (*crowded)[i + 1] = 1;
    }
  }
}

// A piece of one of camera 2's boundaries between two samples of the same code in adjacent
// rows, with the epipolar angles of its ends.
struct Piece {
  double lo, hi;  // the smaller and the larger angle
  int a, b;       // samples in rows y and y + 1
};

static int labelsFit(int l1, int l2) {
  return l1 != EDGE_NO_LABEL && l2 != EDGE_NO_LABEL && std::abs(l1 - l2) <= 1;
}

int matchCameras(const EdgeSet *cam1, const EdgeSet *cam2, CamView v1, CamView v2,
                 const MatchParams *p, MatchResult *result) {
  memset(result, 0, sizeof *result);
  result->count = cam1->count;
  result->points = (MatchPoint *)calloc((size_t)cam1->count + 1, sizeof(MatchPoint));
  if (!result->points) return 0;
  const MatchFrame frame = matchEpipolarFrame(v1, v2);

  // Camera 2: the angle of every sample, its boundaries cut into row-to-row pieces by code.
  std::vector<double> angle2(cam2->count);
  for (int i = 0; i < cam2->count; i++)
    angle2[i] = matchEpipolarAngle(frame, camRay(v2, cam2->samples[i].x, cam2->samples[i].y));
  std::vector<unsigned char> crowded1, crowded2;
  markCrowded(cam1, p->minSpacing, &crowded1);
  markCrowded(cam2, p->minSpacing, &crowded2);
  std::vector<Piece> pieces[BCSL_CODES];
  double span[BCSL_CODES] = {0};
  for (int y = 0; y + 1 < cam2->height; y++) {
    for (int a = cam2->rowStart[y]; a < cam2->rowStart[y + 1]; a++) {
      const EdgeSample &sa = cam2->samples[a];
      if (crowded2[a]) continue;
      for (int b = cam2->rowStart[y + 1]; b < cam2->rowStart[y + 2]; b++) {
        const EdgeSample &sb = cam2->samples[b];
        if (crowded2[b] || sb.code != sa.code || std::fabs(sb.x - sa.x) > p->linkPixels) continue;
        Piece pc = {std::min(angle2[a], angle2[b]), std::max(angle2[a], angle2[b]), a, b};
        pieces[sa.code].push_back(pc);
        span[sa.code] = std::max(span[sa.code], pc.hi - pc.lo);
      }
    }
  }
  for (auto &list : pieces)
    std::sort(list.begin(), list.end(), [](const Piece &x, const Piece &y) {
      return x.lo < y.lo || (x.lo == y.lo && x.a < y.a) || (x.lo == y.lo && x.a == y.a && x.b < y.b);
    });

  // Camera 1: each sample against the pieces of its code that reach its angle.
  for (int i = 0; i < cam1->count; i++) {
    const EdgeSample &s = cam1->samples[i];
    MatchPoint &m = result->points[i];
    m.x1 = s.x;
    m.y1 = (float)s.y;
    m.code = s.code;
    if (crowded1[i]) {
      m.verdict = MATCH_CROWDED;
      continue;
    }
    const Vector d1 = camRay(v1, s.x, s.y);
    const double t1 = matchEpipolarAngle(frame, d1);
    const std::vector<Piece> &list = pieces[s.code];
    // The pieces whose lo lies in [t1 - span, t1].
    auto end = std::upper_bound(list.begin(), list.end(), t1,
                                [](double t, const Piece &pc) { return t < pc.lo; });
    int found = 0, fitting = 0;
    double x2 = 0, y2 = 0;
    for (auto it = end; it != list.begin();) {
      --it;
      if (it->lo < t1 - span[s.code]) break;
      if (it->hi < t1) continue;
      found++;
      const double ta = angle2[it->a], tb = angle2[it->b];
      const double u = tb != ta ? (t1 - ta) / (tb - ta) : 0.5;
      const EdgeSample &sa = cam2->samples[it->a], &sb = cam2->samples[it->b];
      if (!labelsFit(s.label, u < 0.5 ? sa.label : sb.label)) continue;
      const double x = sa.x + u * (sb.x - sa.x), y = sa.y + u * (sb.y - sa.y);
      if (fitting > 0 && std::fabs(x - x2) < MATCH_SAME_PLACE && std::fabs(y - y2) < MATCH_SAME_PLACE)
        continue;
      fitting++;
      x2 = x;
      y2 = y;
    }
    if (found == 0) m.verdict = MATCH_NONE;
    else if (fitting == 0) m.verdict = MATCH_LABEL;
    else if (fitting > 1) m.verdict = MATCH_AMBIGUOUS;
    if (m.verdict != MATCH_KEPT) continue;
    m.x2 = (float)x2;
    m.y2 = (float)y2;
    double gap, s1, s2;
    const Vector d2 = camRay(v2, x2, y2);
    if (!matchRays(v1.centre, d1, v2.centre, d2, &m.p, &gap, &s1, &s2) || gap > p->rayGap ||
        s1 <= 0 || s2 <= 0)
      m.verdict = MATCH_RAYS;
  }

  // The light planes, code by code.
  {
    std::vector<int> members[BCSL_CODES];
    for (int i = 0; i < cam1->count; i++)
      if (result->points[i].verdict == MATCH_KEPT) members[result->points[i].code].push_back(i);
    rejectOffPlanes(result, members, p->planeDistance);
  }

  // The order of the codes along each row of camera 1. A sample that is out of order with
  // both its kept neighbours is a false code; one out of order with one side only sits
  // where a nearer surface hides part of a farther one, and stays.
  std::vector<int> kept;
  for (int y = 0; y < cam1->height; y++) {
    kept.clear();
    for (int i = cam1->rowStart[y]; i < cam1->rowStart[y + 1]; i++)
      if (result->points[i].verdict == MATCH_KEPT) kept.push_back(i);
    const int n = (int)kept.size();
    std::vector<int> drop(n, 0);
    for (int j = 0; j < n; j++) {
      const int c = result->points[kept[j]].code;
      const int badLeft = j > 0 && result->points[kept[j - 1]].code >= c;
      const int badRight = j + 1 < n && result->points[kept[j + 1]].code <= c;
      drop[j] = (badLeft && (badRight || j + 1 == n)) || (badRight && j == 0);
    }
    for (int j = 0; j < n; j++)
      if (drop[j]) result->points[kept[j]].verdict = MATCH_ORDER;
  }

  // Neighbours along the boundary, among the samples still kept.
  std::vector<unsigned char> alone(cam1->count, 0);
  for (int i = 0; i < cam1->count; i++) {
    const MatchPoint &m = result->points[i];
    if (m.verdict != MATCH_KEPT) continue;
    const int y = (int)m.y1;
    int has = 0;
    for (int dy = -1; dy <= 1 && !has; dy += 2) {
      const int yy = y + dy;
      if (yy < 0 || yy >= cam1->height) continue;
      for (int j = cam1->rowStart[yy]; j < cam1->rowStart[yy + 1] && !has; j++) {
        const MatchPoint &o = result->points[j];
        has = o.verdict == MATCH_KEPT && o.code == m.code && std::fabs(o.x1 - m.x1) <= p->linkPixels &&
              vecLength(vecSub(o.p, m.p)) <= p->neighbourDistance;
      }
    }
    alone[i] = !has;
  }
  for (int i = 0; i < cam1->count; i++)
    if (alone[i]) result->points[i].verdict = MATCH_ISOLATED;
  for (int i = 0; i < cam1->count; i++) result->verdicts[result->points[i].verdict]++;
  return 1;
}

void matchResultDestroy(MatchResult *result) {
  free(result->points);
  result->points = nullptr;
  result->count = 0;
}
