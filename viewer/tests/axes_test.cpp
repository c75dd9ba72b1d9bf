// The order of the axes: the six tests of axesSortDescending3 tried in order.
#include <gtest/gtest.h>

#include <cmath>

#include "viewer/axes.h"

namespace {

TEST(SortDescending3, TriesTheTestsInOrder) {
  struct Case {
    const char *name;
    double d[3];
    int want[3];
  };
  // Each want lists indices from the largest value to the smallest: {3, 1, 2} gives 0, 2, 1. The
  // rows with ties fix which test wins: {1, 1, 2} must give 2, 1, 0, although 2, 0, 1 is
  // descending too.
  const Case cases[] = {
      {"descending", {3, 2, 1}, {0, 1, 2}},
      {"0 2 1", {3, 1, 2}, {0, 2, 1}},
      {"1 0 2", {2, 3, 1}, {1, 0, 2}},
      {"1 2 0", {1, 3, 2}, {1, 2, 0}},
      {"ascending", {1, 2, 3}, {2, 1, 0}},
      {"2 0 1", {2, 1, 3}, {2, 0, 1}},
      {"all equal", {5, 5, 5}, {0, 1, 2}},
      {"d0 = d1 < d2", {1, 1, 2}, {2, 1, 0}},
      {"d0 < d1 = d2", {1, 2, 2}, {1, 2, 0}},
      {"d0 = d2 > d1", {2, 1, 2}, {0, 2, 1}},
      {"NaN first", {NAN, 1, 2}, {0, 1, 2}},
      {"NaN in the middle", {3, NAN, 2}, {0, 1, 2}},
      {"all NaN", {NAN, NAN, NAN}, {0, 1, 2}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // No index is -1, so an output left unset fails the comparison.
    int got[3] = {-1, -1, -1};
    axesSortDescending3(c.d, &got[0], &got[1], &got[2]);
    EXPECT_EQ(c.want[0], got[0]);
    EXPECT_EQ(c.want[1], got[1]);
    EXPECT_EQ(c.want[2], got[2]);
  }
}

}  // namespace
