/*
 * Turns scanned points into unit normals in three steps that share one convention: a zero vector
 * means "none". normalEstimate puts points back on camera rows, takes differences to neighbours
 * along and across a boundary, and crosses the two tangents. normalAcross then serves points that
 * got a tangent along but no normal, searching a grid in space instead of a row. normalRefine
 * comes last, because it needs a normal to set up its local frame; it fits a quadric there and
 * moves the point. The later two steps need their points in one common frame, and tangent() is
 * shared by the first two.
 */
#include "surface/normal.h"

#include "surface/near.h"
#include "surface/split.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

namespace {

// The row is rounded so that points group by it, while x stays fractional for distances along the
// row. index leads back to the caller's arrays after sorting.
struct Pixel {
  int row;
  double x;
  int index;
};

struct V3 {
  double x, y, z;
};

V3 sub(V3 a, V3 b) { return V3{a.x - b.x, a.y - b.y, a.z - b.z}; }
double dot(V3 a, V3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
V3 cross(V3 a, V3 b) { return V3{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
V3 scale(double s, V3 a) { return V3{s * a.x, s * a.y, s * a.z}; }
double len(V3 a) { return std::sqrt(dot(a, a)); }

// The tangent at the middle point of the circle through m + a, m, m + b (a, b: offsets
// to the two neighbours); the chord when only one of them is there.
V3 tangent(const V3 *a, const V3 *b) {
  // The direction is |a|^2 b - |b|^2 a. On a unit circle with m at its top, a = (-1, -1) and b =
  // (0.6, -0.2) give 2b - 0.4a = (1.6, 0), exactly level, where the chord b - a = (1.6, 0.8) would
  // be tilted.
  if (a && b) {
    V3 t = sub(scale(dot(*a, *a), *b), scale(dot(*b, *b), *a));
    // If one offset is zero both terms vanish, and the chord is then simply the other offset.
    if (len(t) > 0) return t;
    return sub(*b, *a);
  }
  // The result runs from a's side to b's side in each case, hence the minus sign for a alone. At
  // least one of the two must be given; the callers check this first.
  if (b) return *b;
  return scale(-1, *a);
}

}  // namespace

// Neighbours are found by binary search in a list sorted by row and column, so the points may come
// in any order. The tangent along is written before the one across is tried, so a point can end
// with a tangent and no normal.
long normalEstimate(const double *xyz, size_t count, const CamRig *rig, int camera, float *normals, float *along) {
  try {
    const CamView view1 = camView(rig->camera[0], rig->camera[1], 1);
    const CamView view2 = camView(rig->camera[0], rig->camera[1], 2);
    const CamView &seen = camera == 2 ? view2 : view1;
    std::vector<Pixel> pix;
    pix.reserve(count);
    for (size_t i = 0; i < count; i++) {
      // Cleared before the projection test, so a point that does not project still has defined,
      // empty results.
      normals[3 * i] = normals[3 * i + 1] = normals[3 * i + 2] = 0;
      along[3 * i] = along[3 * i + 1] = along[3 * i + 2] = 0;
      double x, y;
      if (camProject(seen, vecMake(xyz[3 * i], xyz[3 * i + 1], xyz[3 * i + 2], 1), &x, &y))
        pix.push_back(Pixel{(int)std::lround(y), x, (int)i});
    }
    // The loops below rely on this order: a row is one contiguous run, and the neighbours across a
    // point are the entries just before and after it.
    std::sort(pix.begin(), pix.end(), [](const Pixel &a, const Pixel &b) {
      return a.row != b.row ? a.row < b.row : a.x < b.x;
    });
    // Where each row starts in pix.
    std::vector<size_t> rowStart;
    // Holds just the rows that have points, ascending: rows 5, 5, 8 give rowOf {5, 8} and rowStart
    // {0, 2, 3}.
    std::vector<int> rowOf;
    for (size_t i = 0; i < pix.size(); i++) {
      if (i == 0 || pix[i].row != pix[i - 1].row) {
        rowStart.push_back(i);
        rowOf.push_back(pix[i].row);
      }
    }
    // The closing offset lets rowStart[k + 1] end the last row too. With no points it is the sole
    // entry and the main loop does not run.
    rowStart.push_back(pix.size());
    auto point = [&](int index) { return V3{xyz[3 * index], xyz[3 * index + 1], xyz[3 * index + 2]}; };
    // The point of row r nearest to column x within NORMAL_ALONG_SHIFT per row apart, or -1.
    auto onBoundary = [&](int r, double x, int rows) {
      auto it = std::lower_bound(rowOf.begin(), rowOf.end(), r);
      if (it == rowOf.end() || *it != r) return -1;
      size_t k = (size_t)(it - rowOf.begin());
      size_t lo = rowStart[k], hi = rowStart[k + 1];
      // j is the first entry at or right of x, so the nearest is j or j - 1. For columns 10, 14,
      // 20 and x = 13, the candidates are 14 and 10, and 14 wins.
      size_t j = (size_t)(std::lower_bound(pix.begin() + lo, pix.begin() + hi, x,
                                           [](const Pixel &p, double v) { return p.x < v; }) -
                          pix.begin());
      int best = -1;
      // The allowance grows with the row distance: 1.5 pixels one row away, 4.5 pixels three rows
      // away.
      double bestDx = NORMAL_ALONG_SHIFT * rows;
      for (size_t c = j > lo ? j - 1 : j; c < hi && c <= j; c++) {
        double dx = std::fabs(pix[c].x - x);
        if (dx <= bestDx) {
          bestDx = dx;
          best = pix[c].index;
        }
      }
      return best;
    };
    long made = 0;
    for (size_t k = 0; k + 1 < rowStart.size(); k++) {
      for (size_t j = rowStart[k]; j < rowStart[k + 1]; j++) {
        const Pixel &p = pix[j];
        const V3 m = point(p.index);
        V3 up, down, left, right;
        int hasUp = 0, hasDown = 0, hasLeft = 0, hasRight = 0;
        // Starts with the farthest row and stops at the first hit, since noise in a point tilts a
        // long offset less than a short one.
        for (int rows = NORMAL_ALONG_ROWS; rows >= 1 && !hasUp; rows--) {
          int q = onBoundary(p.row + rows, p.x, rows);
          if (q >= 0) {
            up = sub(point(q), m);
            hasUp = 1;
          }
        }
        for (int rows = NORMAL_ALONG_ROWS; rows >= 1 && !hasDown; rows--) {
          int q = onBoundary(p.row - rows, p.x, rows);
          if (q >= 0) {
            down = sub(point(q), m);
            hasDown = 1;
          }
        }
        const V3 sight = sub(m, V3{seen.centre.x, seen.centre.y, seen.centre.z});
        // A neighbour across a depth jump lies nearly along the line of sight.
        auto acrossOk = [&](V3 c) {
          double l = len(c);
          // The absolute value catches jumps both toward and away from the camera. A cosine of 0.9
          // rejects directions within about 26 degrees of the line of sight.
          return l <= NORMAL_ACROSS_MAX && std::fabs(dot(c, sight)) <= NORMAL_JUMP_COSINE * l * len(sight);
        };
        if (j > rowStart[k]) {
          left = sub(point(pix[j - 1].index), m);
          hasLeft = acrossOk(left);
        }
        if (j + 1 < rowStart[k + 1]) {
          right = sub(point(pix[j + 1].index), m);
          hasRight = acrossOk(right);
        }
        // Without a tangent along there is nothing to cross with, so both outputs stay zero.
        if (!(hasUp || hasDown)) continue;
        // With down first and up second, the tangent points toward higher row numbers whichever of
        // them exists.
        const V3 t = tangent(hasDown ? &down : nullptr, hasUp ? &up : nullptr);
        const double tl = len(t);
        if (!(tl > 0)) continue;
        // Stored before the checks on the neighbours across, because normalAcross picks up exactly
        // the points that have this tangent but no normal.
        along[3 * p.index] = (float)(t.x / tl);
        along[3 * p.index + 1] = (float)(t.y / tl);
        along[3 * p.index + 2] = (float)(t.z / tl);
        if (!(hasLeft || hasRight)) continue;
        V3 across = tangent(hasLeft ? &left : nullptr, hasRight ? &right : nullptr);
        V3 n = cross(t, across);
        double l = len(n);
        // The cross product's length is the product of both lengths and the sine, so this is a
        // test of the angle alone (about 11.5 degrees). Written as a negation, it also turns away
        // zero lengths and NaN.
        if (!(l > NORMAL_MIN_SINE * tl * len(across))) continue;
        n = scale(1 / l, n);
        V3 c1 = sub(V3{view1.centre.x, view1.centre.y, view1.centre.z}, m);
        V3 c2 = sub(V3{view2.centre.x, view2.centre.y, view2.centre.z}, m);
        // Unit vectors are added, so a nearer camera does not outweigh the other.
        V3 toCameras = V3{c1.x / len(c1) + c2.x / len(c2), c1.y / len(c1) + c2.y / len(c2),
                          c1.z / len(c1) + c2.z / len(c2)};
        if (dot(n, toCameras) < 0) n = scale(-1, n);
        normals[3 * p.index] = (float)n.x;
        normals[3 * p.index + 1] = (float)n.y;
        normals[3 * p.index + 2] = (float)n.z;
        made++;
      }
    }
    return made;
  } catch (const std::bad_alloc &) {
    return -1;
  }
}

// For each point the nearest neighbour on either side of its boundary is kept, then the normal is
// made as in normalEstimate. Points are skipped, not failed, when no side has a neighbour.
long normalAcross(const float *xyz, float *normals, const float *along, const float *eye, const float *eye2,
                  size_t count) {
  try {
    NearGrid near;
    if (!nearBuild(xyz, count, NORMAL_FILL_RADIUS, &near)) return 0;
    auto at = [](const float *a, size_t i) { return V3{a[3 * i], a[3 * i + 1], a[3 * i + 2]}; };
    long made = 0;
    std::vector<float> result;
    std::vector<size_t> which;
    for (size_t i = 0; i < count; i++) {
      const V3 n0 = at(normals, i), t = at(along, i);
      if (dot(n0, n0) > 0 || !(dot(t, t) > 0)) continue;
      const V3 m = at(xyz, i), sight = sub(m, at(eye, i));
      // Perpendicular to both the boundary and the line of sight, so its sign tells the two sides
      // apart. It vanishes when the camera looks straight along the boundary.
      V3 side = cross(t, sight);
      if (!(len(side) > 0)) continue;
      side = scale(1 / len(side), side);
      const double q[3] = {m.x, m.y, m.z};
      double best[2] = {1e300, 1e300};
      V3 off[2];
      nearVisit(&near, q, NORMAL_FILL_RADIUS, [&](int j, double d2) {
        const V3 o = sub(at(xyz, (size_t)j), m);
        // The lower limit also discards the point itself, which the grid returns at distance 0. As
        // t has unit length, the dot product is the distance along the boundary.
        if (d2 < NORMAL_FILL_MIN * NORMAL_FILL_MIN || std::fabs(dot(o, t)) > NORMAL_FILL_SLAB) return;
        if (std::fabs(dot(o, sight)) > NORMAL_JUMP_COSINE * std::sqrt(d2) * len(sight)) return;
        const int s = dot(o, side) > 0;
        if (d2 < best[s]) {
          best[s] = d2;
          off[s] = o;
        }
      });
      const int hasLeft = best[0] < 1e300, hasRight = best[1] < 1e300;
      if (!hasLeft && !hasRight) continue;
      const V3 across = tangent(hasLeft ? &off[0] : nullptr, hasRight ? &off[1] : nullptr);
      V3 n = cross(t, across);
      const double l = len(n);
      // The tangent along already has unit length, so its length is missing here, unlike in
      // normalEstimate.
      if (!(l > NORMAL_MIN_SINE * len(across))) continue;
      n = scale(1 / l, n);
      const V3 c1 = sub(at(eye, i), m), c2 = sub(at(eye2, i), m);
      const V3 toCameras = V3{c1.x / len(c1) + c2.x / len(c2), c1.y / len(c1) + c2.y / len(c2),
                              c1.z / len(c1) + c2.z / len(c2)};
      if (dot(n, toCameras) < 0) n = scale(-1, n);
      // Written after the search, so that the new normals do not change one another's.
      which.push_back(i);
      result.insert(result.end(), {(float)n.x, (float)n.y, (float)n.z});
      made++;
    }
    for (size_t k = 0; k < which.size(); k++)
      for (int c = 0; c < 3; c++) normals[3 * which[k] + c] = result[3 * k + c];
    return made;
  } catch (const std::bad_alloc &) {
    return -1;
  }
}

// Works in a local frame at each point: u along the boundary, v across, w along the old normal.
// The fitted height at u = v = 0 gives the shift, the slopes give the new normal, and the
// second-order terms give the curvature.
long normalRefine(float *xyz, float *normals, const float *along, const int *pass, size_t count, float *curve) {
  try {
    NearGrid near;
    if (!nearBuild(xyz, count, NORMAL_FIT_RADIUS, &near)) return 0;
    auto at = [](const float *a, size_t i) { return V3{a[3 * i], a[3 * i + 1], a[3 * i + 2]}; };
    const double inv2s2 = 1 / (2 * NORMAL_FIT_SIGMA * NORMAL_FIT_SIGMA);
    // Results wait here while the threads run, since the points still being fitted read their
    // neighbours' old positions and normals. Entries left at zero mark points without a fit.
    std::vector<float> out(NORMAL_CURVE * count, 0), shift(count, 0), refined(3 * count, 0);
    long fitted[SPLIT_THREADS] = {0};
    splitRun((long)count, [&](long from, long to) {
    long &made = fitted[from * SPLIT_THREADS / (long)count];
    for (size_t i = (size_t)from; i < (size_t)to; i++) {
      const V3 n0 = at(normals, i), m = at(xyz, i);
      if (!(dot(n0, n0) > 0)) continue;
      V3 e1 = at(along, i);
      // Takes out the part of the tangent along the normal, so that e1 lies in the tangent plane.
      e1 = sub(e1, scale(dot(e1, n0), n0));
      // The replacement axis is x unless the normal is nearly along x, then y; this keeps the
      // cross product well away from zero length.
      if (!(len(e1) > 0.1)) {
        // No tangent along: any direction across the normal.
        e1 = std::fabs(n0.x) < 0.9 ? cross(n0, V3{1, 0, 0}) : cross(n0, V3{0, 1, 0});
      }
      e1 = scale(1 / len(e1), e1);
      const V3 e2 = cross(n0, e1);
      // Weighted least squares of w = c0 + c1 u + c2 v + c3 u^2 + c4 u v + c5 v^2, first
      // with the point's own angle, then (too narrow across) with every angle.
      double c[6];
      int solved = 0;
      for (int own = 1; own >= 0 && !solved; own--) {
        double A[6][6] = {}, rhs[6] = {}, vv = 0, ws = 0;
        const double q[3] = {m.x, m.y, m.z};
        nearVisit(&near, q, NORMAL_FIT_RADIUS, [&](int j, double d2) {
          if (own && pass[j] != pass[i]) return;
          const V3 nj = at(normals, (size_t)j);
          // A cosine of 0.5 is 60 degrees. This keeps out the far side of a thin part, which lies
          // within the radius but faces the other way.
          if (dot(nj, nj) > 0 && dot(nj, n0) < NORMAL_FIT_AGREE) return;
          const V3 d = sub(at(xyz, (size_t)j), m);
          // With a sigma of 2, a neighbour 2 units away weighs exp(-0.5) = 0.61 and one at the 4
          // unit limit 0.14.
          const double u = dot(d, e1), v = dot(d, e2), w = dot(d, n0), wt = std::exp(-d2 * inv2s2);
          const double f[6] = {1, u, v, u * u, u * v, v * v};
          for (int r = 0; r < 6; r++) {
            rhs[r] += wt * f[r] * w;
            for (int k = 0; k < 6; k++) A[r][k] += wt * f[r] * f[k];
          }
          vv += wt * v * v;
          ws += wt;
        });
        // vv / ws is the weighted mean square of v, so the spread is compared squared (0.64).
        // Points on a single boundary have v near 0 and cannot tell the curvature across; the next
        // round then takes in the other angles.
        if (!(ws > 0) || vv / ws < NORMAL_FIT_SPREAD * NORMAL_FIT_SPREAD) continue;
        // Gaussian elimination with partial pivoting.
        int ok = 1;
        for (int col = 0; col < 6 && ok; col++) {
          int piv = col;
          for (int r = col + 1; r < 6; r++)
            if (std::fabs(A[r][col]) > std::fabs(A[piv][col])) piv = r;
          // A pivot tiny beside the top left entry means the points do not settle all six
          // coefficients, as with fewer than six of them. The attempt is given up before dividing
          // by it.
          if (!(std::fabs(A[piv][col]) > 1e-9 * (A[0][0] + 1e-300))) ok = 0;
          if (!ok) break;
          for (int k = 0; k < 6; k++) std::swap(A[col][k], A[piv][k]);
          std::swap(rhs[col], rhs[piv]);
          for (int r = col + 1; r < 6; r++) {
            double f = A[r][col] / A[col][col];
            for (int k = col; k < 6; k++) A[r][k] -= f * A[col][k];
            rhs[r] -= f * rhs[col];
          }
        }
        if (!ok) continue;
        // Back substitution from the last row up: c[r] needs the later coefficients.
        for (int r = 5; r >= 0; r--) {
          double v = rhs[r];
          for (int k = r + 1; k < 6; k++) v -= A[r][k] * c[k];
          c[r] = v / A[r][r];
        }
        solved = 1;
      }
      if (!solved) continue;
      // The surface w = h(u, v) has the normal (-h_u, -h_v, 1) at the origin, and the slopes there
      // are c[1] and c[2].
      V3 n = sub(n0, V3{c[1] * e1.x + c[2] * e2.x, c[1] * e1.y + c[2] * e2.y, c[1] * e1.z + c[2] * e2.z});
      n = scale(1 / len(n), n);
      if (dot(n, n0) < NORMAL_FIT_AGREE) continue;
      // Made perpendicular to the new normal. That normal is within 60 degrees of n0, so at least
      // half of e1's length remains and the division holds.
      V3 t = sub(e1, scale(dot(e1, n), n));
      t = scale(1 / len(t), t);
      float *o = &out[NORMAL_CURVE * i];
      auto clamp = [](double k) {
        return (float)(k > NORMAL_MAX_CURVATURE ? NORMAL_MAX_CURVATURE : k < -NORMAL_MAX_CURVATURE ? -NORMAL_MAX_CURVATURE : k);
      };
      o[0] = (float)t.x;
      o[1] = (float)t.y;
      o[2] = (float)t.z;
      // The second derivative of c3 u^2 is 2 c3, and the sign is turned to make a ball positive.
      // With radius 5, w is about -u^2 / 10, so c3 = -0.1 gives 0.2 = 1 / 5.
      o[3] = clamp(-2 * c[3]);
      o[4] = clamp(-c[4]);
      o[5] = clamp(-2 * c[5]);
      shift[i] = (float)c[0];
      refined[3 * i] = (float)n.x;
      refined[3 * i + 1] = (float)n.y;
      refined[3 * i + 2] = (float)n.z;
      made++;
    }
    });
    long made = 0;
    for (long f : fitted) made += f;
    for (size_t i = 0; i < count; i++) {
      for (int k = 0; k < NORMAL_CURVE; k++) curve[NORMAL_CURVE * i + k] = out[NORMAL_CURVE * i + k];
      if (refined[3 * i] == 0 && refined[3 * i + 1] == 0 && refined[3 * i + 2] == 0) continue;
      for (int k = 0; k < 3; k++) {
        // The shift was measured along the old normal, so each coordinate moves before that
        // normal's component is replaced on the next line.
        xyz[3 * i + k] += shift[i] * normals[3 * i + k];
        normals[3 * i + k] = refined[3 * i + k];
      }
    }
    return made;
  } catch (const std::bad_alloc &) {
    return -1;
  }
}
