// pointset_kit: point sets read through formats/pointlist.h and compared bit for bit, for
// the tests of the point list reader and of the viewer's loads.
#ifndef FORMATS_TESTS_POINTSET_KIT_H
#define FORMATS_TESTS_POINTSET_KIT_H

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "formats/pointlist.h"

struct Point {
  double x, y, z;
};

inline bool sameDouble(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Every coordinate the same to the bit (so -0 differs from 0 and a NaN equals itself).
inline void expectSameSet(const std::vector<Point> &want, const std::vector<Point> &got) {
  ASSERT_EQ(want.size(), got.size());
  for (size_t i = 0; i < want.size(); i++) {
    EXPECT_TRUE(sameDouble(want[i].x, got[i].x) && sameDouble(want[i].y, got[i].y) && sameDouble(want[i].z, got[i].z))
        << "point " << i << ": want (" << want[i].x << ", " << want[i].y << ", " << want[i].z << "), got ("
        << got[i].x << ", " << got[i].y << ", " << got[i].z << ")";
  }
}

// The points pointlistRead gives for the stream f with policy; *result (may be null) is
// its return. The count is preset to garbage, so the reader must set it.
inline std::vector<Point> readPoints(FILE *f, int policy, PointListReport *report, int *result = nullptr) {
  std::vector<Point> pts;
  double *xyz = nullptr;
  size_t n = 99;
  const int r = pointlistRead(f, policy, &xyz, &n, report);
  if (result) *result = r;
  EXPECT_EQ(n == 0, xyz == nullptr);
  for (size_t i = 0; i < n; i++) pts.push_back({xyz[3 * i], xyz[3 * i + 1], xyz[3 * i + 2]});
  std::free(xyz);
  return pts;
}

#endif
