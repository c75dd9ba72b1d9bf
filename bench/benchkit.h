// benchkit: what the viewer's load benchmarks share.
#ifndef BENCH_BENCHKIT_H
#define BENCH_BENCHKIT_H

#include "viewer/pointset.h"

// The set that every load replaces, as the viewer keeps one.
inline PointSet benchEmptySet() {
  return PointSet{nullptr, nullptr, 0, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, nullptr, 0, nullptr};
}

#endif
