// split: a range of work cut in equal parts, one thread each.
//
// Functions:
//   splitRun   body(lo, hi) on SPLIT_THREADS threads over [0, count)
//
// The parts must not write to the same memory; the calling thread does the first part.
// A thread that cannot start leaves its part to the calling thread.
#ifndef SURFACE_SPLIT_H
#define SURFACE_SPLIT_H

#include <system_error>
#include <thread>
#include <vector>

constexpr int SPLIT_THREADS = 2;  // the machines this runs on have two cores

template <class Body>
void splitRun(long count, Body body) {
  std::vector<std::thread> others;
  std::vector<long> leftover;
  for (int t = 1; t < SPLIT_THREADS; t++) {
    const long lo = count * t / SPLIT_THREADS, hi = count * (t + 1) / SPLIT_THREADS;
    try {
      others.emplace_back([=]() { body(lo, hi); });
    } catch (const std::system_error &) {
      leftover.push_back(t);
    }
  }
  body(0, count / SPLIT_THREADS);
  for (long t : leftover) body(count * t / SPLIT_THREADS, count * (t + 1) / SPLIT_THREADS);
  for (std::thread &th : others) th.join();
}

#endif
