// orbiscope's numerics: loading a full-size point list, against the plain ways of
// reading the same numbers, and the 3 x 3 decomposition behind the principal axes.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "dense.h"
#include "pointset.h"

namespace {

const int BENCH_POINTS = 50000;

// A point list as lumistrip writes it: one "%f %f %f\n" line per point.
const std::string &pointListPath() {
  static std::string path;
  if (path.empty()) {
    char name[] = "/tmp/orbiscope_bench_XXXXXX";
    int fd = mkstemp(name);
    if (fd < 0) abort();
    FILE *f = fdopen(fd, "w");
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> coord(-250.0, 250.0);
    for (int i = 0; i < BENCH_POINTS; i++) fprintf(f, "%f %f %f\n", coord(rng), coord(rng), coord(rng));
    fclose(f);
    path = name;
  }
  return path;
}

// The load prints its report; it goes to /dev/null while the loop runs.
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

void BM_ReadPointFile(benchmark::State &state) {
  const std::string &path = pointListPath();
  QuietStdout quiet;
  for (auto _ : state) {
    double x, y, z, radius;
    readPointFile(path.c_str(), &x, &y, &z, &radius);
    benchmark::DoNotOptimize(pointX[pointCount - 1]);
  }
  if (pointCount != BENCH_POINTS) state.SkipWithError("wrong point count");
  state.counters["points"] = pointCount;
}
BENCHMARK(BM_ReadPointFile)->Unit(benchmark::kMillisecond);

// The plain alternative: the whole file in memory, then strtod number after number.
void BM_StrtodLoop(benchmark::State &state) {
  const std::string &path = pointListPath();
  std::vector<char> text;
  std::vector<double> values(3 * BENCH_POINTS);
  for (auto _ : state) {
    FILE *f = fopen(path.c_str(), "r");
    fseek(f, 0, SEEK_END);
    long size = ftell(f);
    fseek(f, 0, SEEK_SET);
    text.resize(size + 1);
    size_t got = fread(text.data(), 1, size, f);
    fclose(f);
    text[got] = '\0';
    char *p = text.data(), *end;
    size_t n = 0;
    for (double v = strtod(p, &end); end != p && n < values.size(); v = strtod(p, &end)) {
      values[n++] = v;
      p = end;
    }
    benchmark::DoNotOptimize(values.data());
    if (n != values.size()) state.SkipWithError("wrong number count");
  }
}
BENCHMARK(BM_StrtodLoop)->Unit(benchmark::kMillisecond);

// The scan format itself, as the reader's rules are written.
void BM_FscanfLoop(benchmark::State &state) {
  const std::string &path = pointListPath();
  std::vector<double> values(3 * BENCH_POINTS);
  for (auto _ : state) {
    FILE *f = fopen(path.c_str(), "r");
    size_t n = 0;
    while (n < values.size() && fscanf(f, " %lf %lf %lf", &values[n], &values[n + 1], &values[n + 2]) == 3) n += 3;
    fclose(f);
    benchmark::DoNotOptimize(values.data());
    if (n != values.size()) state.SkipWithError("wrong number count");
  }
}
BENCHMARK(BM_FscanfLoop)->Unit(benchmark::kMillisecond);

void BM_DenseSvd3(benchmark::State &state) {
  const double a[9] = {4.1, 1.2, -0.3, 1.2, 2.5, 0.7, -0.3, 0.7, 1.9};
  double u[9], w[3], v[9], work[3];
  for (auto _ : state) {
    benchmark::DoNotOptimize(denseSvd(a, 3, 3, u, w, v, work));
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_DenseSvd3)->Unit(benchmark::kNanosecond);

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  unlink(pointListPath().c_str());
  return 0;
}
