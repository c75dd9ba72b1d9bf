// orbiscope's numerics: loading a point list of 50,000 and of 1,000,000 points, against
// the plain ways of reading the same numbers, and the 3 x 3 decomposition behind the
// principal axes. Before the timings, one load of the 1,000,000-point list in a fresh
// process gives the memory it adds ("memory: ..." line).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "viewer/dense.h"
#include "bench/benchkit.h"
#include "viewer/pointset.h"

namespace {

const int BENCH_POINTS = 50000;
const int BIG_POINTS = 1000000;

// A random point list as lumistrip writes it: one "%f %f %f\n" line per point.
std::string writePointList(int count) {
  char name[] = "/tmp/orbiscope_bench_XXXXXX";
  int fd = mkstemp(name);
  if (fd < 0) abort();
  FILE *f = fdopen(fd, "w");
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> coord(-250.0, 250.0);
  for (int i = 0; i < count; i++) fprintf(f, "%f %f %f\n", coord(rng), coord(rng), coord(rng));
  fclose(f);
  return name;
}

const std::string &pointListPath() {
  static std::string path = writePointList(BENCH_POINTS);
  return path;
}

const std::string &bigListPath() {
  static std::string path = writePointList(BIG_POINTS);
  return path;
}

PointSet loaded = benchEmptySet();

// One load: reading and axes (the report is computed; printing it is the caller's).
void readInto(benchmark::State &state, const std::string &path, int count) {
  for (auto _ : state) {
    PointsetReport report;
    pointsetLoadList(path.c_str(), &loaded, &report);
    benchmark::DoNotOptimize(loaded.xyz);
  }
  if (loaded.count != (size_t)count) state.SkipWithError("wrong point count");
  state.counters["points"] = (double)loaded.count;
}

void BM_ReadPointFile(benchmark::State &state) { readInto(state, pointListPath(), BENCH_POINTS); }
BENCHMARK(BM_ReadPointFile)->Unit(benchmark::kMillisecond);

void BM_ReadPointFile1M(benchmark::State &state) { readInto(state, bigListPath(), BIG_POINTS); }
BENCHMARK(BM_ReadPointFile1M)->Unit(benchmark::kMillisecond);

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

// Resident and peak resident memory of this process, in kB (-1 when unknown).
void residentKb(long *now, long *peak) {
  *now = *peak = -1;
  FILE *f = fopen("/proc/self/status", "r");
  if (!f) return;
  char line[256];
  while (fgets(line, sizeof line, f)) {
    sscanf(line, "VmRSS: %ld", now);
    sscanf(line, "VmHWM: %ld", peak);
  }
  fclose(f);
}

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  // The memory one load adds: resident memory after it and at its peak, against before.
  const std::string &big = bigListPath();
  long before, peakBefore, after, peak;
  residentKb(&before, &peakBefore);
  {
    PointsetReport report;
    pointsetLoadList(big.c_str(), &loaded, &report);
  }
  residentKb(&after, &peak);
  printf("memory: load of %zu points adds %.1f MB resident (%.1f MB at its peak)\n", loaded.count,
         (after - before) / 1024.0, (peak - before) / 1024.0);
  fflush(stdout);
  pointsetClear(&loaded);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  unlink(pointListPath().c_str());
  unlink(bigListPath().c_str());
  return 0;
}
