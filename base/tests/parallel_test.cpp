#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <vector>

#include "base/parallel.h"

// Every item exactly once, whatever the number of threads and items.
TEST(ParallelFor, EveryItemOnceForAnyThreadCount) {
  const struct {
    int count, threads;
  } rows[] = {{0, 4}, {1, 4}, {7, 1}, {7, 3}, {1000, 2}, {5, 64}};
  for (const auto &r : rows) {
    SCOPED_TRACE(std::to_string(r.count) + " items, " + std::to_string(r.threads) + " threads");
    std::vector<std::atomic<int>> seen(r.count);
    const int used = parallelFor(r.count, r.threads, [&](int i) { seen[i]++; });
    EXPECT_GE(used, 1);
    EXPECT_LE(used, std::max(1, std::min(r.count, r.threads)));
    for (int i = 0; i < r.count; i++) EXPECT_EQ(seen[i].load(), 1) << i;
  }
}

TEST(ParallelFor, StopEndsTheLoopEarly) {
  std::atomic<int> stop(0), done(0);
  parallelFor(100000, 2, [&](int i) {
    done++;
    if (i == 10) stop = 1;
  }, &stop);
  EXPECT_LT(done.load(), 100000);
}

// When no thread can be started, the caller does all the work alone. A child process
// that may start no more processes (a user of its own, since root is never refused)
// shows it.
TEST(ParallelFor, NoThreadToStartLeavesTheCallerToDoItAll) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (getuid() == 0 && setuid(65534) != 0) _exit(3);
    struct rlimit none = {0, 0};
    if (setrlimit(RLIMIT_NPROC, &none) != 0) _exit(4);
    std::atomic<int> sum(0);
    const int used = parallelFor(50, 4, [&](int i) { sum += i; });
    _exit(sum.load() == 50 * 49 / 2 && used == 1 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}
