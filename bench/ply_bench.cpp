// PLY files: the viewer's reader on a binary PLY against readPointFile on the same points
// as a text list, and lumistrip's binary writer against its text lines. Files go to a
// fresh folder under /tmp and are removed at the end; bench/run.sh prints the ratios.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "ply.h"
#include "pointset.h"
#include "pts.h"

namespace {

const int BIG = 1000000;
const int SMALL = 50000;  // what readPointFile has kept so far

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
  int ok = ptsWritePlyHeader(f, n) &&
           ptsWritePlyPoints(f, data().xyz.data(), data().colours.data(), n, 1.0f, nullptr);
  return fclose(f) == 0 && ok;
}

int writeText(const std::string &name, int n) {
  FILE *f = fopen(name.c_str(), "w");
  if (!f) return 0;
  int ok = 1;
  const double *p = data().xyz.data();
  for (int i = 0; i < n && ok; i++) ok = ptsWriteLine(f, vecMake(p[3 * i], p[3 * i + 1], p[3 * i + 2], 1));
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

// readPointFile's report goes to a file; its first line tells how many points it kept.
struct CapturedStdout {
  int saved, fd;
  CapturedStdout() {
    fflush(stdout);
    saved = dup(1);
    std::string name = data().dir + "/stdout.txt";
    fd = open(name.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    dup2(fd, 1);
  }
  long firstNumber() {
    fflush(stdout);
    char buf[32] = {0};
    ssize_t got = pread(fd, buf, sizeof buf - 1, 0);
    if (ftruncate(fd, 0) != 0 || lseek(1, 0, SEEK_SET) < 0) return -1;
    return got > 0 ? atol(buf) : -1;
  }
  ~CapturedStdout() {
    fflush(stdout);
    dup2(saved, 1);
    close(saved);
    close(fd);
  }
};

void BM_PlyRead(benchmark::State &state) {
  const int n = (int)state.range(0);
  const std::string &name = file("ply", n);
  char message[PLY_MESSAGE_SIZE];
  size_t count = 0;
  for (auto _ : state) {
    PlyCloud *c = plyRead(name.c_str(), 0, message, sizeof message);
    if (!c) {
      state.SkipWithError(message);
      break;
    }
    count = c->count;
    benchmark::DoNotOptimize(c->xyz[3 * count - 1]);
    plyDestroy(c);
  }
  state.counters["points"] = (double)count;
}

void BM_TextRead(benchmark::State &state) {
  const int n = (int)state.range(0);
  const std::string &name = file("txt", n);
  long kept = 0;
  CapturedStdout out;
  for (auto _ : state) {
    double x, y, z, radius;
    readPointFile(name.c_str(), &x, &y, &z, &radius);
    state.PauseTiming();
    kept = out.firstNumber();
    state.ResumeTiming();
  }
  state.counters["points"] = (double)kept;
}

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
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (!data().dir.empty()) {
    std::string rm = "rm -rf '" + data().dir + "'";
    if (system(rm.c_str()) != 0) return 1;
  }
  return 0;
}
