/*
 * Runs a counted loop on the calling thread and a few helpers, which draw their indices from one
 * shared atomic counter.
 */
#include "base/parallel.h"

#include <system_error>
#include <thread>
#include <vector>

namespace {

void drain(int count, const std::function<void(int)> &work, std::atomic<int> *next, std::atomic<int> *stop) {
  // stop is tested before fetch_add, so a stopped worker takes no index that it would then drop.
  for (int i; !(stop && stop->load()) && (i = next->fetch_add(1)) < count;) work(i);
}

}  // namespace

int parallelFor(int count, int threads, const std::function<void(int)> &work, std::atomic<int> *stop) {
  std::atomic<int> next(0);
  std::vector<std::thread> pool;
  // Starts at 1 because the caller is a worker too: threads = 8 and count = 3 start two helpers.
  for (int t = 1; t < threads && t < count; t++) {
    try {
      pool.emplace_back(drain, count, std::cref(work), &next, stop);
    } catch (const std::system_error &) {
      break;  // fewer threads: the others, and this one, take the rest
    } catch (const std::bad_alloc &) {
      break;
    }
  }
  drain(count, work, &next, stop);
  // The helpers hold references to next and work, so they must finish before this frame goes away.
  for (std::thread &t : pool) t.join();
  return 1 + (int)pool.size();
}
