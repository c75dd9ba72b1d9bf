/*
 * Tries both directions of the rig's axis in turn: each try bins the heights of the points facing
 * that way, refines the fullest bin to a median and tests that height, and the first direction to
 * pass fills the plane.
 */
#include "surface/turntable.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

int turntableFind(const float *xyz, const float *normals, size_t count, const CamRig *rig,
                  TurntablePlane *plane) {
  *plane = TurntablePlane{};
  try {
    Vector a = vecNormalize(rig->axisDirection);
    // Either way along the axis: the side facing the object is decided by the points.
    for (int side = 1; side >= -1; side -= 2) {
      const double up[3] = {side * a.x, side * a.y, side * a.z};
      std::vector<double> heights;
      double lo = 1e300, hi = -1e300;
      for (size_t i = 0; i < count; i++) {
        const float *n = normals + 3 * i, *p = xyz + 3 * i;
        // A zero normal gives 0 here, so points without one never vote.
        if (n[0] * up[0] + n[1] * up[1] + n[2] * up[2] < TURNTABLE_FACING) continue;
        double h = p[0] * up[0] + p[1] * up[1] + p[2] * up[2];
        heights.push_back(h);
        lo = std::min(lo, h);
        hi = std::max(hi, h);
      }
      if ((long)heights.size() < TURNTABLE_MIN_POINTS) continue;
      // The +1 gives the highest point a bin: a span of 10 makes 41 bins. Heights past the cap
      // share the last one.
      const size_t bins = (size_t)std::min(1e6, std::floor((hi - lo) / TURNTABLE_BIN) + 1);
      std::vector<long> histogram(bins, 0);
      for (double h : heights) histogram[std::min(bins - 1, (size_t)((h - lo) / TURNTABLE_BIN))]++;
      size_t peak = (size_t)(std::max_element(histogram.begin(), histogram.end()) - histogram.begin());
      const double guess = lo + (peak + 0.5) * TURNTABLE_BIN;
      std::vector<double> band;
      // One bin wider than the final band, since the guess is only a bin's centre.
      for (double h : heights)
        if (std::fabs(h - guess) <= TURNTABLE_BAND + TURNTABLE_BIN) band.push_back(h);
      std::nth_element(band.begin(), band.begin() + band.size() / 2, band.end());
      const double height = band[band.size() / 2];
      long support = 0;
      for (double h : heights) support += std::fabs(h - height) <= TURNTABLE_BAND;
      long below = 0, over = 0, under = 0;
      for (double h : heights) below += h < height - TURNTABLE_BAND;
      // Unlike below, these counts take every point whatever its normal, so a lid with the object
      // beneath it is rejected.
      for (size_t i = 0; i < count; i++) {
        const float *p = xyz + 3 * i;
        const double h = p[0] * up[0] + p[1] * up[1] + p[2] * up[2];
        over += h > height + TURNTABLE_BAND;
        under += h < height - TURNTABLE_BAND;
      }
      // With 10000 points the share asks for 300; under about 6667 the fixed 200 decides.
      if (support < TURNTABLE_MIN_POINTS || support < TURNTABLE_MIN_SHARE * (double)count ||
          below > TURNTABLE_MAX_BELOW * (double)heights.size() || over <= under)
        continue;
      plane->found = 1;
      for (int k = 0; k < 3; k++) plane->up[k] = up[k];
      plane->height = height;
      plane->support = support;
      return 1;
    }
    // Finding no plane is still success; found stays 0 from the reset.
    return 1;
  } catch (const std::bad_alloc &) {
    return 0;
  }
}
