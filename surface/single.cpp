/*
 * Sorts out the points one camera saw alone by comparing them with the points both cameras saw,
 * held in a grid. singleNearPairs works on positions only and writes a reduced copy of the scan,
 * so it can run before there are normals. singleOffPairs needs normalRefine's normals and curves,
 * and rejects a point by zeroing its normal instead of removing it, which keeps indices valid.
 */
#include "surface/single.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "surface/near.h"
#include "surface/normal.h"

// The output vectors are appended to, and the offsets in first come from the size of xyz, so pass
// them in empty.
int singleNearPairs(const SurfaceScan *scan, std::vector<double> *xyz, std::vector<PtsColour> *colours,
                    std::vector<unsigned char> *single, std::vector<size_t> *first) {
  try {
    const CamRig *rig = scan->rig;
    const size_t total = scan->first[rig->angleCount];
    std::vector<float> pair, lone;
    std::vector<size_t> loneIndex;
    for (int i = 0; i < rig->angleCount; i++) {
      const Matrix align = camRigAlignment(rig, camRigAngle(rig, i));
      for (size_t j = scan->first[i]; j < scan->first[i + 1]; j++) {
        const double *p = scan->xyz + 3 * j;
        const Vector q = matTransform(align, vecMake(p[0], p[1], p[2], 1));
        // Only the lone points need their scan index kept, since a pair serves merely as something
        // to measure distance to.
        std::vector<float> &into = scan->single[j] ? lone : pair;
        into.insert(into.end(), {(float)q.x, (float)q.y, (float)q.z});
        if (scan->single[j]) loneIndex.push_back(j);
      }
    }
    std::vector<unsigned char> drop(total, 0);
    // nearVisit needs a radius no larger than the cell, so one grid for both cameras takes the
    // longer reach.
    const double widest = std::max(SINGLE_REACH[0], SINGLE_REACH[1]);
    NearGrid near;
    // nearBuild also gives 0 for no points, so the empty case is tested apart from failure.
    // Without pairs, nearest stays at 1e300 and every lone point is dropped.
    const int built = !pair.empty() && nearBuild(pair.data(), pair.size() / 3, widest, &near);
    if (!pair.empty() && !built) return 0;
    for (size_t k = 0; k < loneIndex.size(); k++) {
      const double q[3] = {lone[3 * k], lone[3 * k + 1], lone[3 * k + 2]};
      const double reach = SINGLE_REACH[scan->single[loneIndex[k]] == 2];
      double nearest = 1e300;
      if (built) nearVisit(&near, q, reach, [&](int, double d2) { nearest = std::fmin(nearest, d2); });
      // For camera 1, a nearest pair at 0.3 is too close (0.09 < 0.25), one at 1.0 keeps the
      // point, and none within 2.5 drops it.
      drop[loneIndex[k]] = nearest > reach * reach || nearest < SINGLE_GAP * SINGLE_GAP;
    }
    first->assign(rig->angleCount + 1, 0);
    for (int i = 0; i < rig->angleCount; i++) {
      for (size_t j = scan->first[i]; j < scan->first[i + 1]; j++) {
        if (drop[j]) continue;
        // Copies the original coordinates in their own angle's frame; the aligned ones served the
        // comparison alone.
        xyz->insert(xyz->end(), scan->xyz + 3 * j, scan->xyz + 3 * j + 3);
        if (scan->colours) colours->push_back(scan->colours[j]);
        single->push_back(scan->single[j]);
      }
      (*first)[i + 1] = xyz->size() / 3;
    }
    return 1;
  } catch (const std::bad_alloc &) {
    return 0;
  }
}

long singleOffPairs(const float *xyz, float *normals, const float *curve, const unsigned char *single,
                    size_t count) {
  try {
    auto hasNormal = [&](size_t j) { return normals[3 * j] || normals[3 * j + 1] || normals[3 * j + 2]; };
    // The two-camera points with a fitted quadric.
    std::vector<float> pairXyz;
    std::vector<size_t> pairIndex;
    for (size_t j = 0; j < count; j++) {
      const float *t = curve + NORMAL_CURVE * j;
      // A zero tangent in curve marks a point without a fit, whose quadric would wrongly read as a
      // flat plane.
      if (single[j] || !hasNormal(j) || !(t[0] || t[1] || t[2])) continue;
      pairXyz.insert(pairXyz.end(), xyz + 3 * j, xyz + 3 * j + 3);
      pairIndex.push_back(j);
    }
    NearGrid near;
    // Must come before nearBuild, whose 0 for no points would otherwise be reported as a memory
    // failure.
    if (pairIndex.empty()) return 0;
    if (!nearBuild(pairXyz.data(), pairIndex.size(), SINGLE_REACH[0], &near)) return -1;
    const double inv2s2 = 1 / (2 * SINGLE_BEND_SIGMA * SINGLE_BEND_SIGMA);
    std::vector<size_t> off;
    for (size_t j = 0; j < count; j++) {
      if (!single[j] || !hasNormal(j)) continue;
      const double q[3] = {xyz[3 * j], xyz[3 * j + 1], xyz[3 * j + 2]};
      double sum = 0, wsum = 0;
      nearVisit(&near, q, SINGLE_REACH[0], [&](int k, double d2) {
        const size_t i = pairIndex[(size_t)k];
        const float *n = normals + 3 * i, *c = curve + NORMAL_CURVE * i, *p = xyz + 3 * i;
        // In the pair's frame: t along its boundary, b = n x t across, n its normal.
        const double b[3] = {n[1] * c[2] - n[2] * c[1], n[2] * c[0] - n[0] * c[2], n[0] * c[1] - n[1] * c[0]};
        const double d[3] = {q[0] - p[0], q[1] - p[1], q[2] - p[2]};
        const double u = d[0] * c[0] + d[1] * c[1] + d[2] * c[2], v = d[0] * b[0] + d[1] * b[1] + d[2] * b[2];
        const double w = d[0] * n[0] + d[1] * n[1] + d[2] * n[2];
        // The quadric bends away from the normal where its curvature is positive.
        const double height = -0.5 * c[3] * u * u - c[4] * u * v - 0.5 * c[5] * v * v;
        const double weight = std::exp(-d2 * inv2s2);
        // Measured along the pair's normal: with curvature 0.2 and u = 1 the quadric is at -0.1,
        // so a point at w = 0.3 counts as 0.4 off.
        sum += weight * std::fabs(w - height);
        wsum += weight;
      });
      // Compares the weighted mean without dividing. A point with no pair in reach has wsum 0 and
      // keeps its normal.
      if (wsum > 0 && sum > SINGLE_BEND * wsum) off.push_back(j);
    }
    for (size_t j : off) normals[3 * j] = normals[3 * j + 1] = normals[3 * j + 2] = 0;
    return (long)off.size();
  } catch (const std::bad_alloc &) {
    return -1;
  }
}
