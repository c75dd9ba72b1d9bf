// benchkit: what the viewer's load benchmarks share.
#ifndef BENCH_BENCHKIT_H
#define BENCH_BENCHKIT_H

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "viewer/pointset.h"

// The set that every load replaces, as the viewer keeps one.
inline PointSet benchEmptySet() {
  return PointSet{nullptr, nullptr, 0, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
}

// A load prints its report; it goes to /dev/null while a timed loop runs (it is still
// formatted).
struct QuietStdout {
  int saved;
  QuietStdout() {
    fflush(stdout);
    saved = dup(1);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    close(null);
  }
  ~QuietStdout() {
    fflush(stdout);
    dup2(saved, 1);
    close(saved);
  }
};

#endif
