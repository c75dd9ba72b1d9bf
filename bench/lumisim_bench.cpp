// lumisim's parts, one turntable pass at a time: the eight photographs of one camera
// (the data set is 24 of these) and the truth of one angle.
#include <benchmark/benchmark.h>

#include "simulate/grade.h"
#include "simulate/render.h"

static void BM_RenderPass(benchmark::State &state) {
  Scene sc = sceneHorse();
  RenderSettings s = renderDefaults();
  for (auto _ : state) {
    Image *photos[RENDER_PHOTOS];
    if (!renderPass(&sc, 30, 1, &s, photos)) state.SkipWithError("out of memory");
    for (Image *p : photos) imgDestroy(p);
  }
}
BENCHMARK(BM_RenderPass)->Unit(benchmark::kMillisecond)->MinTime(2.0);

static void BM_GradeTruth(benchmark::State &state) {
  Scene sc = sceneHorse();
  GradeTruth *t = new GradeTruth;
  for (auto _ : state) gradeTruth(&sc, 30, t);
  delete t;
}
BENCHMARK(BM_GradeTruth)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
