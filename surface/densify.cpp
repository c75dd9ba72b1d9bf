/*
 * Fills the gaps between neighbouring measured surface points with interpolated ones, then takes
 * back those the measurements contradict or make needless. densifyLinks pairs points that are
 * neighbours on an image row of camera 1, and densifyAdd reads those pairs and lays a curved run
 * of new points along each link that passes its tests. densifyCarve and densifyThin then shrink
 * that same DensifyPoints, whose arrays run in parallel, one entry per added point. All four give
 * a count, or -1 when memory runs out.
 */
#include "surface/densify.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "surface/near.h"
#include "surface/normal.h"

namespace {

struct V3 {
  double x, y, z;
};

V3 add(V3 a, V3 b) { return V3{a.x + b.x, a.y + b.y, a.z + b.z}; }
V3 sub(V3 a, V3 b) { return V3{a.x - b.x, a.y - b.y, a.z - b.z}; }
V3 scale(double s, V3 a) { return V3{s * a.x, s * a.y, s * a.z}; }
double dot(V3 a, V3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
double len(V3 a) { return std::sqrt(dot(a, a)); }
V3 at(const float *a, size_t i) { return V3{a[3 * i], a[3 * i + 1], a[3 * i + 2]}; }

// A point as camera 1 sees it: the row is rounded so that points can be grouped by it, x keeps its
// fraction, and index leads back to the point's coordinates.
struct Pixel {
  int row;
  double x;
  int index;
};

// The tangent at an end of the chord d: d's part in the end's tangent plane, as long as d.
V3 endTangent(V3 d, V3 n) {
  // Dropping the part along n shortens d, so the rest is stretched back: d = (3, 4, 0) with n =
  // (0, 1, 0) gives (3, 0, 0), then (5, 0, 0). A chord parallel to n has no such part and is
  // returned as it is.
  V3 t = sub(d, scale(dot(d, n), n));
  const double l = len(t);
  return l > 0 ? scale(len(d) / l, t) : d;
}

// The normal curvature at a point (curve: normal.h's, n its normal) in the direction of
// d's part in its tangent plane.
double bendAlong(const float *c, V3 n, V3 d) {
  // t and b = n x t span the tangent plane, and c[3], c[4], c[5] are the curvature's quadratic
  // form in them. With 0.1, 0 and 0.02, a direction halfway between t and b gives 0.05 + 0.01 =
  // 0.06. Turning t round turns b too, which leaves the result unchanged.
  const V3 t{c[0], c[1], c[2]};
  const V3 b{n.y * t.z - n.z * t.y, n.z * t.x - n.x * t.z, n.x * t.y - n.y * t.x};
  const V3 e = sub(d, scale(dot(d, n), n));
  const double el = len(e);
  if (!(el > 0)) return 0;
  const double u = dot(e, t) / el, v = dot(e, b) / el;
  return c[3] * u * u + 2 * c[4] * u * v + c[5] * v * v;
}

// Keeps the added points whose drop is 0, in order; gives how many.
size_t keepOnly(DensifyPoints *out, const std::vector<unsigned char> &drop) {
  // kept never passes e, so entries move down in place without overwriting one still to be read.
  // The resizes only shrink, so they need no memory.
  size_t kept = 0;
  for (size_t e = 0; e < drop.size(); e++) {
    if (drop[e]) continue;
    for (int c = 0; c < 3; c++) {
      out->xyz[3 * kept + c] = out->xyz[3 * e + c];
      out->normals[3 * kept + c] = out->normals[3 * e + c];
    }
    for (int c = 0; c < NORMAL_CURVE; c++) out->curve[NORMAL_CURVE * kept + c] = out->curve[NORMAL_CURVE * e + c];
    out->from[kept] = out->from[e];
    out->to[kept] = out->to[e];
    out->at[kept] = out->at[e];
    kept++;
  }
  out->xyz.resize(3 * kept);
  out->normals.resize(3 * kept);
  out->curve.resize(NORMAL_CURVE * kept);
  out->from.resize(kept);
  out->to.resize(kept);
  out->at.resize(kept);
  return kept;
}

// The index takes no part, so densifyCarve can search with a made-up Pixel that holds just a row
// and a column.
bool byRowThenColumn(const Pixel &a, const Pixel &b) { return a.row != b.row ? a.row < b.row : a.x < b.x; }

}  // namespace

long densifyLinks(const double *xyz, size_t count, const CamRig *rig, int *next) {
  try {
    const CamView view1 = camView(rig->camera[0], rig->camera[1], 1);
    const V3 eye{view1.centre.x, view1.centre.y, view1.centre.z};
    std::vector<Pixel> pix;
    pix.reserve(count);
    for (size_t i = 0; i < count; i++) {
      // Set before any test can skip the point, so that every point without a link reads -1.
      next[i] = -1;
      double x, y;
      if (!camProject(view1, vecMake(xyz[3 * i], xyz[3 * i + 1], xyz[3 * i + 2], 1), &x, &y)) continue;
      const int row = (int)std::lround(y);
      if (((row % DENSIFY_ROW_STEP) + DENSIFY_ROW_STEP) % DENSIFY_ROW_STEP) continue;
      pix.push_back(Pixel{row, x, (int)i});
    }
    std::sort(pix.begin(), pix.end(), byRowThenColumn);
    auto point = [&](int i) { return V3{xyz[3 * i], xyz[3 * i + 1], xyz[3 * i + 2]}; };
    long links = 0;
    // Only direct neighbours in the sorted row are joined, so a point starts at most one link and
    // ends at most one. Writing j + 1 < size also keeps an empty list from wrapping round.
    for (size_t j = 0; j + 1 < pix.size(); j++) {
      if (pix[j + 1].row != pix[j].row) continue;
      const V3 m = point(pix[j].index), c = sub(point(pix[j + 1].index), m), sight = sub(m, eye);
      const double l = len(c);
      if (!(l <= DENSIFY_MAX_GAP) || l > NORMAL_ACROSS_MAX) continue;
      // The dot product is l times the sight's length times the cosine between them. A link
      // running nearly along the line of sight is more likely a jump in depth than a piece of
      // surface.
      if (std::fabs(dot(c, sight)) > NORMAL_JUMP_COSINE * l * len(sight)) continue;
      next[pix[j].index] = pix[j + 1].index;
      links++;
    }
    return links;
  } catch (const std::bad_alloc &) {
    return -1;
  }
}

long densifyAdd(const float *xyz, const float *normals, const float *curve, const int *next, size_t count,
                DensifyPoints *out) {
  try {
    *out = DensifyPoints{};
    // A normal of length zero stands for no normal.
    auto hasNormal = [&](size_t i) { return dot(at(normals, i), at(normals, i)) > 0; };
    for (size_t i = 0; i < count; i++) {
      if (next[i] < 0) continue;
      const size_t j = (size_t)next[i];
      if (!hasNormal(i) || !hasNormal(j)) continue;
      const V3 p1 = at(xyz, i), p2 = at(xyz, j), n1 = at(normals, i), n2 = at(normals, j);
      if (dot(n1, n2) < DENSIFY_AGREE) continue;
      const V3 d = sub(p2, p1);
      const double l = len(d);
      // A link of 2.5 spacings gets 3 steps and so 2 inner points, at s = 1/3 and 2/3. Fewer than
      // 2 steps leave nothing to add, which also disposes of links of length zero.
      const int steps = (int)std::ceil(l / DENSIFY_SPACING);
      if (steps < 2) continue;
      // On a circular arc the chord leans equally out of both tangent planes with opposite signs,
      // so the two dot products cancel. A large sum means that the normals do not fit one simple
      // bend.
      if (std::fabs(dot(d, n1) + dot(d, n2)) > DENSIFY_SYMMETRY * l) continue;
      const float *c1 = curve + NORMAL_CURVE * i, *c2 = curve + NORMAL_CURVE * j;
      const int curved = (c1[0] || c1[1] || c1[2]) && (c2[0] || c2[1] || c2[2]);
      // Without both ends' curvatures the normals are not to be trusted (measured: every
      // added point more than 1 unit off joined such ends).
      if (!curved) continue;
      // The turn between the normals (positive where the surface bends away from them)
      // against the one the curvatures predict.
      const double predicted = 0.5 * (bendAlong(c1, n1, d) + bendAlong(c2, n2, d)) * l;
      const double turn = std::acos(std::max(-1.0, std::min(1.0, dot(n1, n2))));
      if (std::fabs((dot(sub(n2, n1), d) < 0 ? -turn : turn) - predicted) > DENSIFY_TURN) continue;
      // Tangents of an arc's length: the chord over cos^2 of a quarter of the turn.
      const double q = std::cos(turn / 4), grow = 1 / (q * q);
      // For a turn of 60 degrees, q is cos 15 = 0.966 and the tangents are about 1.072 times the
      // chord.
      const V3 m1 = scale(grow, endTangent(d, n1)), m2 = scale(grow, endTangent(d, n2));
      const V3 t1 = at(c1, 0), t2raw = at(c2, 0);
      // A tangent and its opposite describe the same line, and blending two opposed ones would
      // cancel them out. The curvatures need no change of sign with it.
      const V3 t2 = dot(t1, t2raw) < 0 ? scale(-1, t2raw) : t2raw;
      for (int k = 1; k < steps; k++) {
        const double s = (double)k / steps, s2 = s * s, s3 = s2 * s;
        // Cubic Hermite from p1 (tangent m1) to p2 (tangent m2), and its derivative.
        V3 p = add(add(scale(2 * s3 - 3 * s2 + 1, p1), scale(s3 - 2 * s2 + s, m1)),
                   add(scale(-2 * s3 + 3 * s2, p2), scale(s3 - s2, m2)));
        V3 dp = add(add(scale(6 * s2 - 6 * s, p1), scale(3 * s2 - 4 * s + 1, m1)),
                    add(scale(-6 * s2 + 6 * s, p2), scale(3 * s2 - 2 * s, m2)));
        V3 n = add(scale(1 - s, n1), scale(s, n2));
        const double dl = len(dp);
        // Takes out the part along the curve, so that the blended normal stands square to the path
        // at this point.
        if (dl > 0) n = sub(n, scale(dot(n, dp) / (dl * dl), dp));
        const double nl = len(n);
        if (!(nl > 0)) continue;
        n = scale(1 / nl, n);
        out->xyz.insert(out->xyz.end(), {(float)p.x, (float)p.y, (float)p.z});
        out->normals.insert(out->normals.end(), {(float)n.x, (float)n.y, (float)n.z});
        // The tangent along the boundary and the curvatures, blended (none when the
        // blended tangent is too short to say where it goes).
        float c[NORMAL_CURVE] = {0, 0, 0, 0, 0, 0};
        V3 t = add(scale(1 - s, t1), scale(s, t2));
        t = sub(t, scale(dot(t, n), n));
        const double tl = len(t);
        if (tl > 0.1) {
          t = scale(1 / tl, t);
          c[0] = (float)t.x;
          c[1] = (float)t.y;
          c[2] = (float)t.z;
          for (int q = 3; q < NORMAL_CURVE; q++) c[q] = (float)((1 - s) * c1[q] + s * c2[q]);
        }
        out->curve.insert(out->curve.end(), c, c + NORMAL_CURVE);
        out->from.push_back(i);
        out->to.push_back(j);
        out->at.push_back((float)s);
      }
    }
    return (long)out->at.size();
  } catch (const std::bad_alloc &) {
    // The arrays may differ in length after a failure part-way, so out must not be used then.
    return -1;
  }
}

long densifyCarve(DensifyPoints *out, const double *xyz, const size_t *first, const unsigned char *skip,
                  const CamRig *rig) {
  try {
    const CamView view1 = camView(rig->camera[0], rig->camera[1], 1);
    const V3 eye{view1.centre.x, view1.centre.y, view1.centre.z};
    const size_t added = out->at.size();
    // One flag per added point, kept across the passes: a single pass that contradicts a point is
    // enough.
    std::vector<unsigned char> carved(added, 0);
    std::vector<Pixel> pix;
    std::vector<double> depth;
    for (int k = 0; k < rig->angleCount; k++) {
      pix.clear();
      for (size_t i = first[k]; i < first[k + 1]; i++) {
        if (skip && skip[i]) continue;
        double x, y;
        if (!camProject(view1, vecMake(xyz[3 * i], xyz[3 * i + 1], xyz[3 * i + 2], 1), &x, &y)) continue;
        pix.push_back(Pixel{(int)std::lround(y), x, (int)i});
      }
      if (pix.empty()) continue;
      std::sort(pix.begin(), pix.end(), byRowThenColumn);
      // Filled after the sort, so that depth[j] belongs to pix[j].
      depth.resize(pix.size());
      for (size_t j = 0; j < pix.size(); j++) {
        const double *p = xyz + 3 * (size_t)pix[j].index;
        depth[j] = len(sub(V3{p[0], p[1], p[2]}, eye));
      }
      // Into pass k's own frame.
      const Matrix back = matInverse(camRigAlignment(rig, camRigAngle(rig, k)));
      for (size_t e = 0; e < added; e++) {
        if (carved[e]) continue;
        const float *p = &out->xyz[3 * e];
        const Vector q = matTransform(back, vecMake(p[0], p[1], p[2], 1));
        double x, y;
        if (!camProject(view1, q, &x, &y)) continue;
        const double d = len(sub(V3{q.x, q.y, q.z}, eye));
        // Measured rows are whole numbers, so both rows around y are searched: 10.3 looks in 10
        // and 11, exactly 10 only in 10.
        for (int row = (int)std::floor(y); row <= (int)std::ceil(y) && !carved[e]; row++) {
          auto lo = std::lower_bound(pix.begin(), pix.end(), Pixel{row, x - DENSIFY_CARVE_PIXELS, 0}, byRowThenColumn);
          // The row test matters when the search lands in a later row. A measured point clearly
          // farther away at nearly the same pixel means camera 1 saw past the place where the
          // added point would stand.
          for (auto it = lo; it != pix.end() && it->row == row && it->x <= x + DENSIFY_CARVE_PIXELS; ++it)
            if (depth[(size_t)(it - pix.begin())] > d + DENSIFY_CARVE_MARGIN) carved[e] = 1;
        }
      }
    }
    // A link with one point carved goes whole.
    std::vector<unsigned char> dropFrom;
    for (size_t e = 0; e < added; e++)
      if (carved[e]) {
        // The start point alone names the link, since densifyAdd makes at most one from each. The
        // table grows only as far as the highest start that was carved.
        if (dropFrom.size() <= out->from[e]) dropFrom.resize(out->from[e] + 1, 0);
        dropFrom[out->from[e]] = 1;
      }
    std::vector<unsigned char> drop(added, 0);
    for (size_t e = 0; e < added; e++) drop[e] = out->from[e] < dropFrom.size() && dropFrom[out->from[e]];
    const size_t kept = keepOnly(out, drop);
    return (long)(added - kept);
  } catch (const std::bad_alloc &) {
    return -1;
  }
}

long densifyThin(DensifyPoints *out, const float *xyz, size_t count) {
  try {
    NearGrid near;
    // Cells wider than the reach, so that a scene with a kept turntable stays a small grid.
    if (!nearBuild(xyz, count, 4 * DENSIFY_NEAR, &near)) return 0;
    const size_t added = out->at.size();
    std::vector<unsigned char> drop(added, 0);
    for (size_t e = 0; e < added; e++) {
      const double q[3] = {out->xyz[3 * e], out->xyz[3 * e + 1], out->xyz[3 * e + 2]};
      // One given point within reach is enough to drop the added one; which it is and how near do
      // not matter.
      nearVisit(&near, q, DENSIFY_NEAR, [&](int, double) { drop[e] = 1; });
    }
    return (long)(added - keepOnly(out, drop));
  } catch (const std::bad_alloc &) {
    return -1;
  }
}
