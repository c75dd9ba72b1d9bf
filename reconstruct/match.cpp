#include "reconstruct/match.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "scanner/bcsl.h"

// Rays closer to parallel than this (squared sine of their angle) meet nowhere useful.
static const double MATCH_PARALLEL = 1e-8;
// Two places on camera 2's boundaries closer than this (pixels) are one place: the same
// boundary met where two of its row-to-row pieces join.
static const double MATCH_SAME_PLACE = 1.0;
// Places in the other half of camera 2's picture beyond this many are too many to tell
// apart; two is one per cycle.
static const int MATCH_CYCLE_PLACES = 4;

MatchParams matchDefaults() {
  MatchParams p;
  p.minSpacing = MATCH_MIN_SPACING;
  p.rayGap = MATCH_RAY_GAP;
  p.planeDistance = MATCH_PLANE_DISTANCE;
  p.linkPixels = MATCH_LINK_PIXELS;
  p.neighbourDistance = MATCH_NEIGHBOUR_DISTANCE;
  p.cyclesByPlanes = 1;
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

int matchLevelCameras(const CamRig *rig) {
  const CameraModel m1 = rig->camera[0], m2 = rig->camera[1];
  const CamView v1 = camView(m1, m2, 1), v2 = camView(m1, m2, 2);
  Vector mid;
  double gap, s1, s2;
  const Vector axis = vecNormalize(rig->axisDirection);
  if (!matchRays(v1.centre, camRay(v1, v1.cx, v1.cy), rig->axisPoint, vecMake(axis.x, axis.y, axis.z, 0), &mid,
                 &gap, &s1, &s2))
    return 1;
  const Vector onAxis = vecAdd(rig->axisPoint, vecScale(s2, vecMake(axis.x, axis.y, axis.z, 0)));
  double x1, y1, x2, y2;
  if (!camProject(v1, onAxis, &x1, &y1) || !camProject(v2, onAxis, &x2, &y2)) return 1;
  return std::fabs(y1 - y2) <= MATCH_LEVEL_ROWS;
}

// Eigenvector of the smallest eigenvalue of a symmetric n x n matrix a (row-major, n <= 8;
// destroyed), by cyclic Jacobi rotations.
static void smallestEigenvectorN(double *a, int n, double *out) {
  double v[64];
  for (int i = 0; i < n * n; i++) v[i] = i % (n + 1) == 0 ? 1 : 0;
  for (int sweep = 0; sweep < 60; sweep++) {
    double off = 0, diag = 0;
    for (int i = 0; i < n; i++) {
      diag += a[i * n + i] * a[i * n + i];
      for (int j = i + 1; j < n; j++) off += a[i * n + j] * a[i * n + j];
    }
    if (off <= 1e-30 * diag) break;
    for (int p = 0; p < n - 1; p++) {
      for (int q = p + 1; q < n; q++) {
        const double apq = a[p * n + q];
        if (std::fabs(apq) < 1e-300) continue;
        const double theta = 0.5 * (a[q * n + q] - a[p * n + p]) / apq;
        const double t = (theta >= 0 ? 1 : -1) / (std::fabs(theta) + std::sqrt(theta * theta + 1));
        const double c = 1 / std::sqrt(t * t + 1), s = t * c;
        for (int k = 0; k < n; k++) {
          const double akp = a[k * n + p], akq = a[k * n + q];
          a[k * n + p] = c * akp - s * akq;
          a[k * n + q] = s * akp + c * akq;
        }
        for (int k = 0; k < n; k++) {
          const double apk = a[p * n + k], aqk = a[q * n + k];
          a[p * n + k] = c * apk - s * aqk;
          a[q * n + k] = s * apk + c * aqk;
        }
        for (int k = 0; k < n; k++) {
          const double vkp = v[k * n + p], vkq = v[k * n + q];
          v[k * n + p] = c * vkp - s * vkq;
          v[k * n + q] = s * vkp + c * vkq;
        }
      }
    }
  }
  int m = 0;
  for (int k = 1; k < n; k++)
    if (a[k * n + k] < a[m * n + m]) m = k;
  for (int k = 0; k < n; k++) out[k] = v[k * n + m];
}

int matchFitPencil(const Vector *points, const int *codes, const unsigned char *use, int n,
                   MatchPencil *pencil) {
  // In coordinates centred on the points and scaled to unit size, so that the algebraic
  // fit weighs them evenly; codes likewise centred.
  double c[3] = {0, 0, 0}, scale = 0;
  int m = 0;
  for (int i = 0; i < n; i++) {
    if (!use[i]) continue;
    c[0] += points[i].x;
    c[1] += points[i].y;
    c[2] += points[i].z;
    m++;
  }
  if (m < 8) return 0;
  for (double &x : c) x /= m;
  for (int i = 0; i < n; i++) {
    if (!use[i]) continue;
    const double dx = points[i].x - c[0], dy = points[i].y - c[1], dz = points[i].z - c[2];
    scale += dx * dx + dy * dy + dz * dz;
  }
  scale = std::sqrt(scale / m);
  if (!(scale > 0)) return 0;
  const double mid = 0.5 * (BCSL_CODES - 1);
  // Each point: (p1 - v p3) . (x, y, z, 1) = 0 with v its (centred) code; unknowns p1, p3.
  double a[64] = {0};
  for (int i = 0; i < n; i++) {
    if (!use[i]) continue;
    const double x = (points[i].x - c[0]) / scale, y = (points[i].y - c[1]) / scale,
                 z = (points[i].z - c[2]) / scale, v = (codes[i] - mid) / mid;
    const double row[8] = {x, y, z, 1, -v * x, -v * y, -v * z, -v};
    for (int j = 0; j < 8; j++)
      for (int k = 0; k < 8; k++) a[j * 8 + k] += row[j] * row[k];
  }
  double e[8];
  smallestEigenvectorN(a, 8, e);
  // Back to scene coordinates: a plane row (q, q4) in the scaled frame is
  // (q / scale, q4 - q . c / scale) in the scene's.
  for (int r = 0; r < 2; r++) {
    double *out = r == 0 ? pencil->p1 : pencil->p3;
    const double *q = e + 4 * r;
    out[0] = q[0] / scale;
    out[1] = q[1] / scale;
    out[2] = q[2] / scale;
    out[3] = q[3] - (q[0] * c[0] + q[1] * c[1] + q[2] * c[2]) / scale;
  }
  pencil->codeMid = mid;
  return 1;
}

double matchPencilDistance(const MatchPencil *pencil, Vector p, int code) {
  const double v = (code - pencil->codeMid) / pencil->codeMid;
  double q[4];
  for (int k = 0; k < 4; k++) q[k] = pencil->p1[k] - v * pencil->p3[k];
  const double norm = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2]);
  if (!(norm > 0)) return 1e300;
  return std::fabs(q[0] * p.x + q[1] * p.y + q[2] * p.z + q[3]) / norm;
}

// Rejects the points that lie off the light plane of their code. The pencil is fitted to
// all points, then again and again to those near it, with a band that starts wide (the
// first fit is pulled by the strays) and narrows to planeDistance.
// Gives 1 with the final pencil, or 0 when the points were too few to fit one.
static int rejectOffPlanes(MatchResult *r, double planeDistance, MatchPencil *pencil) {
  std::vector<int> members;
  for (int i = 0; i < r->count; i++)
    if (r->points[i].verdict == MATCH_KEPT) members.push_back(i);
  const int n = (int)members.size();
  if (n < MATCH_PLANE_POINTS) return 0;
  std::vector<Vector> pts(n);
  std::vector<int> codes(n);
  std::vector<unsigned char> use(n, 1);
  for (int i = 0; i < n; i++) {
    pts[i] = r->points[members[i]].p;
    codes[i] = r->points[members[i]].code;
  }
  static const double BANDS[] = {32, 16, 8, 4, 2, 1};
  for (double band : BANDS) {
    if (!matchFitPencil(pts.data(), codes.data(), use.data(), n, pencil)) return 0;
    for (int i = 0; i < n; i++)
      use[i] = matchPencilDistance(pencil, pts[i], codes[i]) <= band * planeDistance;
  }
  for (int i = 0; i < n; i++)
    if (!use[i]) r->points[members[i]].verdict = MATCH_PLANE;
  r->pencilFitted = 1;
  for (int k = 0; k < 4; k++) {
    r->pencil[k] = pencil->p1[k];
    r->pencil[4 + k] = pencil->p3[k];
  }
  r->pencil[8] = pencil->codeMid;
  return 1;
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
namespace {
struct Piece {
  double lo, hi;  // the smaller and the larger angle
  int a, b;       // samples in rows y and y + 1
};
}  // namespace

static int labelsFit(int l1, int l2) {
  return l1 != EDGE_NO_LABEL && l2 != EDGE_NO_LABEL && std::abs(l1 - l2) <= 1;
}

// The same horizontal stripe, whichever half of its picture each camera saw it in.
static int stripesFit(int l1, int l2) {
  return l1 != EDGE_NO_LABEL && l2 != EDGE_NO_LABEL && std::abs(l1 % EDGE_STRIPES - l2 % EDGE_STRIPES) <= 1;
}

// A sample of camera 1 whose stripe camera 2 sees on its epipolar line only in the other
// half of its picture: the places of either cycle, to be told apart by the light planes.
namespace {
struct OtherHalf {
  int sample;
  int count;  // places, up to MATCH_CYCLE_PLACES
  double x[MATCH_CYCLE_PLACES], y[MATCH_CYCLE_PLACES];
};
}  // namespace

// Whether a place of camera 2 lies within MATCH_SAME_PLACE of one of n others.
static int samePlace(const double *xs, const double *ys, int n, double x, double y) {
  for (int k = 0; k < n; k++)
    if (std::fabs(x - xs[k]) < MATCH_SAME_PLACE && std::fabs(y - ys[k]) < MATCH_SAME_PLACE) return 1;
  return 0;
}

// Keeps the samples of camera 1 whose places in the other half give exactly one point on
// the light plane of its code; the others stay MATCH_LABEL (none fits) or become
// MATCH_AMBIGUOUS (more than one does).
static void resolveOtherHalves(const std::vector<OtherHalf> &list, const EdgeSet *cam1, CamView v1, CamView v2,
                               const MatchPencil *pencil, const MatchParams *p, MatchResult *r) {
  for (const OtherHalf &o : list) {
    const EdgeSample &s = cam1->samples[o.sample];
    const Vector d1 = camRay(v1, s.x, s.y);
    int fits = 0, best = 0;
    Vector point = {0, 0, 0, 1};
    for (int k = 0; k < o.count; k++) {
      Vector mid;
      double gap, s1, s2;
      if (!matchRays(v1.centre, d1, v2.centre, camRay(v2, o.x[k], o.y[k]), &mid, &gap, &s1, &s2) ||
          gap > p->rayGap || s1 <= 0 || s2 <= 0 || matchPencilDistance(pencil, mid, s.code) > p->planeDistance)
        continue;
      fits++;
      best = k;
      point = mid;
    }
    MatchPoint &m = r->points[o.sample];
    if (fits > 1) m.verdict = MATCH_AMBIGUOUS;
    if (fits != 1) continue;
    m.verdict = MATCH_KEPT;
    m.x2 = (float)o.x[best];
    m.y2 = (float)o.y[best];
    m.p = point;
  }
}

// matchCameras' work; its vectors' std::bad_alloc is caught by matchCameras.
static int matchAll(const EdgeSet *cam1, const EdgeSet *cam2, CamView v1, CamView v2,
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
  std::vector<OtherHalf> others;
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
    OtherHalf other;
    other.sample = i;
    other.count = 0;
    for (auto it = end; it != list.begin();) {
      --it;
      if (it->lo < t1 - span[s.code]) break;
      if (it->hi < t1) continue;
      found++;
      const double ta = angle2[it->a], tb = angle2[it->b];
      const double u = tb != ta ? (t1 - ta) / (tb - ta) : 0.5;
      const EdgeSample &sa = cam2->samples[it->a], &sb = cam2->samples[it->b];
      const int label2 = u < 0.5 ? sa.label : sb.label;
      const double x = sa.x + u * (sb.x - sa.x), y = sa.y + u * (sb.y - sa.y);
      if (!labelsFit(s.label, label2)) {
        if (stripesFit(s.label, label2) && other.count <= MATCH_CYCLE_PLACES &&
            !samePlace(other.x, other.y, std::min(other.count, MATCH_CYCLE_PLACES), x, y)) {
          if (other.count < MATCH_CYCLE_PLACES) {
            other.x[other.count] = x;
            other.y[other.count] = y;
          }
          other.count++;
        }
        continue;
      }
      if (fitting > 0 && std::fabs(x - x2) < MATCH_SAME_PLACE && std::fabs(y - y2) < MATCH_SAME_PLACE)
        continue;
      fitting++;
      x2 = x;
      y2 = y;
    }
    if (found == 0) m.verdict = MATCH_NONE;
    else if (fitting == 0) m.verdict = MATCH_LABEL;
    else if (fitting > 1) m.verdict = MATCH_AMBIGUOUS;
    if (p->cyclesByPlanes && m.verdict == MATCH_LABEL && other.count > 0 && other.count <= MATCH_CYCLE_PLACES)
      others.push_back(other);
    if (m.verdict != MATCH_KEPT) continue;
    m.x2 = (float)x2;
    m.y2 = (float)y2;
    double gap, s1, s2;
    const Vector d2 = camRay(v2, x2, y2);
    if (!matchRays(v1.centre, d1, v2.centre, d2, &m.p, &gap, &s1, &s2) || gap > p->rayGap ||
        s1 <= 0 || s2 <= 0)
      m.verdict = MATCH_RAYS;
  }

  // The light planes; they tell the two cycles apart where the halves of the pictures do not.
  MatchPencil pencil;
  if (rejectOffPlanes(result, p->planeDistance, &pencil))
    resolveOtherHalves(others, cam1, v1, v2, &pencil, p, result);

  // The order of the codes along each row of camera 1: a sample whose neighbours on the row
  // are in order with each other but which does not fit between them holds a false code.
  // Where the neighbours are out of order themselves the row jumps, at an occlusion edge
  // where a nearer surface hides part of a farther one; such a sample stays.
  std::vector<int> kept;
  for (int y = 0; y < cam1->height; y++) {
    kept.clear();
    for (int i = cam1->rowStart[y]; i < cam1->rowStart[y + 1]; i++)
      if (result->points[i].verdict == MATCH_KEPT) kept.push_back(i);
    const int n = (int)kept.size();
    std::vector<int> drop(n, 0);
    for (int j = 1; j + 1 < n; j++) {
      const int left = result->points[kept[j - 1]].code, c = result->points[kept[j]].code,
                right = result->points[kept[j + 1]].code;
      drop[j] = left < right && !(left < c && c < right);
    }
    for (int j = 0; j < n; j++)
      if (drop[j]) result->points[kept[j]].verdict = MATCH_ORDER;
  }

  // Neighbours along the boundary, among the samples still kept.
  std::vector<unsigned char> alone(cam1->count, 0);
  for (int i = 0; i < cam1->count; i++) {
    if (result->points[i].verdict != MATCH_KEPT) continue;
    alone[i] = !matchHasNeighbour(cam1, result->points, i, p, [&](int j) {
      return result->points[j].verdict == MATCH_KEPT;
    });
  }
  for (int i = 0; i < cam1->count; i++)
    if (alone[i]) result->points[i].verdict = MATCH_ISOLATED;
  for (int i = 0; i < cam1->count; i++) result->verdicts[result->points[i].verdict]++;
  return 1;
}

int matchCameras(const EdgeSet *cam1, const EdgeSet *cam2, CamView v1, CamView v2,
                 const MatchParams *p, MatchResult *result) {
  int ok;
  try {
    ok = matchAll(cam1, cam2, v1, v2, p, result);
  } catch (const std::bad_alloc &) {
    ok = 0;
  }
  if (!ok) matchResultDestroy(result);
  return ok;
}

void matchResultDestroy(MatchResult *result) {
  free(result->points);
  result->points = nullptr;
  result->count = 0;
}
