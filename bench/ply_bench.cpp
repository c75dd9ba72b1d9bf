// PLY files: the viewer's load of a binary PLY against its load of the same points as a
// text list, both through pointsetLoad (the load that appLoadPath makes: the reader
// chosen by content, the statistics, the printed report, the packed set), and lumistrip's
// binary writer against its text lines. Files go to a fresh folder under /tmp and are
// removed at the end; bench/run.sh prints the ratios.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "viewer/app.h"
#include "bench/benchkit.h"
#include "viewer/pointset.h"
#include "formats/ply.h"
#include "formats/pointlist.h"
#include "reconstruct/pts.h"

namespace {

const int BIG = 1000000;
const int SMALL = 50000;  // the largest sparse scan's size, for a second figure

struct Data {
  std::string dir;
  std::vector<double> xyz;
  std::vector<PtsColour> colours;
};

Data &data() {
  static Data d;
  if (d.dir.empty()) {
    char name[] = "/tmp/ply_bench_XXXXXX";
    if (!mkdtemp(name)) abort();
    d.dir = name;
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> coord(-250.0, 250.0), colour(0.0, 255.0);
    for (int i = 0; i < BIG; i++) {
      for (int k = 0; k < 3; k++) d.xyz.push_back(coord(rng));
      d.colours.push_back({(float)colour(rng), (float)colour(rng), (float)colour(rng)});
    }
  }
  return d;
}

std::string path(const char *kind, int n) {
  return data().dir + "/" + kind + std::to_string(n) + (kind[0] == 'p' ? ".ply" : ".txt");
}

// The first n points as lumistrip writes them: binary PLY, or "%f %f %f\n" lines.
int writePly(const std::string &name, int n) {
  FILE *f = fopen(name.c_str(), "wb");
  if (!f) return 0;
  int ok = plyWriteHeader(f, n) &&
           ptsWritePlyPoints(f, data().xyz.data(), data().colours.data(), n, 1.0f, nullptr);
  return fclose(f) == 0 && ok;
}

int writeText(const std::string &name, int n) {
  FILE *f = fopen(name.c_str(), "w");
  if (!f) return 0;
  int ok = 1;
  const double *p = data().xyz.data();
  for (int i = 0; i < n && ok; i++) ok = pointlistWriteLine(f, p[3 * i], p[3 * i + 1], p[3 * i + 2]);
  return fclose(f) == 0 && ok;
}

const std::string &file(const char *kind, int n) {
  static std::string made[2][2];
  std::string &s = made[kind[0] == 'p'][n == BIG];
  if (s.empty()) {
    s = path(kind, n);
    if (!(kind[0] == 'p' ? writePly(s, n) : writeText(s, n))) abort();
  }
  return s;
}

PointSet loaded = benchEmptySet();

// One load per iteration; the points kept, as a counter, tell that the whole file was read.
void loadEach(benchmark::State &state, const char *kind) {
  const int n = (int)state.range(0);
  const std::string &name = file(kind, n);
  for (auto _ : state) {
    PointsetReport report;
    if (!pointsetLoad(name.c_str(), &loaded, &report)) {
      state.SkipWithError("the load failed");
      break;
    }
    benchmark::DoNotOptimize(loaded.xyz);
  }
  state.counters["points"] = (double)loaded.count;
  if (loaded.count != (size_t)n) state.SkipWithError("not every point was kept");
  pointsetClear(&loaded);
}

void BM_PlyRead(benchmark::State &state) { loadEach(state, "ply"); }
void BM_TextRead(benchmark::State &state) { loadEach(state, "txt"); }

void BM_PlyWrite(benchmark::State &state) {
  const int n = (int)state.range(0);
  const std::string name = path("out", n) + ".ply";
  for (auto _ : state)
    if (!writePly(name, n)) state.SkipWithError("write failed");
}

void BM_TextWrite(benchmark::State &state) {
  const int n = (int)state.range(0);
  const std::string name = path("out", n);
  for (auto _ : state)
    if (!writeText(name, n)) state.SkipWithError("write failed");
}

BENCHMARK(BM_PlyRead)->Arg(BIG)->Arg(SMALL)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TextRead)->Arg(BIG)->Arg(SMALL)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlyWrite)->Arg(BIG)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TextWrite)->Arg(BIG)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) {
#ifdef __GLIBC__
  // The heap as orbiscope sets it up: the large arrays of every load are mapped afresh
  // and fault in again, as in the viewer, rather than reused from the last iteration.
  mallopt(M_TRIM_THRESHOLD, APP_HEAP_TRIM_THRESHOLD);
#endif
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (!data().dir.empty()) {
    std::string rm = "rm -rf '" + data().dir + "'";
    if (system(rm.c_str()) != 0) return 1;
  }
  return 0;
}
