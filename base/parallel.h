// parallel: one loop over independent items, spread over a few threads.
//
// Functions:
//   parallelFor   work(i) for every i in [0, count), each exactly once
//
// Contract: items are handed out one at a time from a shared counter, so uneven items
// balance; the calling thread works too, so the loop finishes even when no other thread
// can be started (a thread that fails to start is simply not there). work must not throw;
// it sets its own flags, and an item may ask the others to stop through *stop (checked
// before each item is taken). Gives the number of threads that worked, at least 1.
#ifndef BASE_PARALLEL_H
#define BASE_PARALLEL_H

#include <atomic>
#include <functional>

int parallelFor(int count, int threads, const std::function<void(int)> &work, std::atomic<int> *stop = nullptr);

#endif
