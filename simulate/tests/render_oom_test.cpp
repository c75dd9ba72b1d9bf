// A pass that runs out of memory says so (renderPass gives 0) and leaves nothing behind,
// wherever the allocation fails: every allocation of the pass is made to fail in turn.
// Its own executable, since it replaces the global operator new.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

#include "simulate/render.h"

// The number of allocations to let through before one fails; -1: none fails.
static long allowedAllocations = -1;

void *operator new(std::size_t size) {
  if (allowedAllocations == 0) throw std::bad_alloc();
  if (allowedAllocations > 0) allowedAllocations--;
  if (void *p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void *p) noexcept { std::free(p); }
void operator delete(void *p, std::size_t) noexcept { std::free(p); }

TEST(RenderOomTest, EveryFailingAllocationOfAPassIsReported) {
  const Scene sc = sceneHorse();
  // A small window with blur and the single-chip sensor, so that every buffer is made.
  RenderSettings s = renderDefaults();
  s.x0 = 500;
  s.y0 = 380;
  s.x1 = 540;
  s.y1 = 400;
  int failures[2] = {0, 0};
  for (int bayer = 0; bayer <= 1; bayer++) {
    s.bayer = bayer;
    for (long allowed = 0;; allowed++) {
      SCOPED_TRACE(allowed);
      Image *out[RENDER_PHOTOS];
      allowedAllocations = allowed;
      const int ok = renderPass(&sc, 0, 1, &s, out);
      allowedAllocations = -1;
      if (ok) {
        for (Image *img : out) imgDestroy(img);
        break;
      }
      for (Image *img : out) EXPECT_EQ(img, nullptr);
      ASSERT_LT(++failures[bayer], 1000);
    }
  }
  // The mosaic's raw channels are allocations of their own, and failed too.
  EXPECT_GT(failures[0], 0);
  EXPECT_GT(failures[1], failures[0]);
}
