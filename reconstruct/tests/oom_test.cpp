// Out of memory is a message, never an abort. The operator new of this test fails, once
// armed, from its N-th allocation on (the memory stays exhausted, as it would), so every
// std::vector, std::string and std::thread of the reconstruction meets a std::bad_alloc at
// each point in turn.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <string>

#include <gtest/gtest.h>

#include "reconstruct/decode.h"
#include "reconstruct/driver.h"
#include "reconstruct/edge.h"
#include "reconstruct/match.h"
#include "reconstruct/photo.h"
#include "reconstruct/tests/testkit.h"

namespace {

std::atomic<long> allocationsLeft{-1};  // -1: never fail
std::atomic<long> failures{0};
std::atomic<long> allocations{0};

void *allocate(size_t n) {
  allocations++;
  long left = allocationsLeft.load();
  while (left > 0 && !allocationsLeft.compare_exchange_weak(left, left - 1)) {
  }
  if (left == 0) {
    failures++;
    throw std::bad_alloc();
  }
  void *p = std::malloc(n ? n : 1);
  if (!p) throw std::bad_alloc();
  return p;
}

// Fails every allocation by new from the n-th (0: the first) until the scope ends.
struct FailAfter {
  explicit FailAfter(long n) {
    failures = 0;
    allocationsLeft = n;
  }
  ~FailAfter() { allocationsLeft = -1; }
  bool failed() const { return failures > 0; }
};

}  // namespace

void *operator new(size_t n) { return allocate(n); }
void *operator new[](size_t n) { return allocate(n); }
void operator delete(void *p) noexcept { std::free(p); }
void operator delete[](void *p) noexcept { std::free(p); }
void operator delete(void *p, size_t) noexcept { std::free(p); }
void operator delete[](void *p, size_t) noexcept { std::free(p); }

namespace {

using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

const long SWEEP_LIMIT = 100000;  // allocations tried at most, far above what one call makes

// Both cameras' photographs of angle 30 of the small data set.
struct Photos {
  TempDir dir;
  ScopedCwd cwd{dir.path};
  ImageBytes *cam[2][DS_CAMERA_PHOTOS];
  Photos() {
    writeDataSet(dir.path);
    const CamRig rig = camBuiltInRig();
    for (int c = 0; c < 2; c++)
      EXPECT_EQ(1, photoReadCamera(DS_INPUT_PATTERNS[c], 30, photoSizeOf(&rig.camera[c]), cam[c]));
  }
  ~Photos() {
    for (int c = 0; c < 2; c++) photoReleaseCamera(cam[c]);
  }
};

// Every allocation of the dense decoding, then of the matching, failed in turn: the
// decoding gives null and the matching 0, with nothing left (the sanitizer build checks
// for leaks); once nothing fails, both succeed.
TEST(OutOfMemory, DenseDecodingAndMatchingGiveNullOrZeroAtEveryAllocation) {
  Photos photos;
  const EdgeParams ep = edgeDefaults();
  long n = 0;
  EdgeSet *sets[2] = {nullptr, nullptr};
  for (; n < SWEEP_LIMIT; n++) {
    bool failed;
    {
      FailAfter fail(n);
      sets[0] = edgeDecodeCamera(photos.cam[0], &ep);
      failed = fail.failed();
    }
    EXPECT_EQ(failed, sets[0] == nullptr) << "allocation " << n;
    if (!failed) break;
  }
  ASSERT_LT(n, SWEEP_LIMIT);
  ASSERT_GT(n, 0) << "the decoding allocates";
  sets[1] = edgeDecodeCamera(photos.cam[1], &ep);
  ASSERT_NE(nullptr, sets[0]);
  ASSERT_NE(nullptr, sets[1]);

  const MatchParams mp = matchDefaults();
  const CameraModel m1 = camModel1(), m2 = camModel2();
  for (n = 0; n < SWEEP_LIMIT; n++) {
    MatchResult r;
    int matched;
    bool failed;
    {
      FailAfter fail(n);
      matched = matchCameras(sets[0], sets[1], camView(m1, m2, 1), camView(m1, m2, 2), &mp, &r);
      failed = fail.failed();
    }
    EXPECT_EQ(failed ? 0 : 1, matched) << "allocation " << n;
    if (matched) matchResultDestroy(&r);
    else EXPECT_EQ(nullptr, r.points);
    if (!failed) break;
  }
  ASSERT_LT(n, SWEEP_LIMIT);
  ASSERT_GT(n, 0) << "the matching allocates";
  edgeSetDestroy(sets[0]);
  edgeSetDestroy(sets[1]);
}

struct RunOutput {
  int status;
  std::string out, err;
  long allocations;  // made by the run
};

RunOutput runIn(const std::string &dir, DrvOptions options, long failAt) {
  ScopedCwd cwd(dir);
  RunOutput r;
  CaptureStdout();
  CaptureStderr();
  {
    FailAfter fail(failAt);
    const long before = allocations;
    r.status = drvRun(&options);
    r.allocations = allocations - before;
  }
  r.err = GetCapturedStderr();
  r.out = GetCapturedStdout();
  return r;
}

// A whole run whose memory runs out at some point: the run's line, status 1, no list
// replaced, never an abort. Without a second thread the sparse run decodes on one and
// gives exactly the run it always gives.
TEST(OutOfMemory, RunsSayMemoryRanOutAndEndWithStatusOne) {
  TempDir data;
  writeDataSet(data.path);
  DrvOptions sparse = drvDefaultOptions();
  const RunOutput clean = runIn(data.path, sparse, -1);
  ASSERT_EQ(0, clean.status) << clean.err;
  const std::string lists = readText(data / "pontos.txt");
  const RunOutput noThread = runIn(data.path, sparse, 0);
  EXPECT_EQ(0, noThread.status);
  EXPECT_EQ(clean.out, noThread.out);
  EXPECT_EQ(clean.err, noThread.err);
  EXPECT_EQ(lists, readText(data / "pontos.txt"));

  DrvOptions dense = drvDefaultOptions();
  dense.dense = 1;
  TempDir probe;
  copyDataSet(data.path, probe.path + "/d");
  const long denseAllocations = runIn(probe.path + "/d", dense, -1).allocations;
  ASSERT_GT(denseAllocations, 100);
  // Memory stays short once it has run out: every pass from there on fails. A run in which
  // every pass failed replaces no list; one with a pass that worked does, as always.
  const struct {
    const char *name;
    long failAt;
    bool keepsLists;
  } cases[] = {{"the first allocation", 0, true},
               {"inside the first pass", denseAllocations / 50, true},
               {"in the last pass", denseAllocations - denseAllocations / 20, false}};
  const std::string line = "ERRO: memoria insuficiente (angulo ";
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    TempDir copy;
    copyDataSet(data.path, copy.path + "/d");
    const RunOutput r = runIn(copy.path + "/d", dense, c.failAt);
    EXPECT_EQ(1, r.status);
    EXPECT_NE(std::string::npos, r.err.find(line)) << r.err;
    EXPECT_EQ(c.keepsLists, lists == readText(copy.path + "/d/pontos.txt"));
  }
}

// The tools' decoding of a camera in another folder: its names are strings.
TEST(OutOfMemory, DecodingInAnotherFolderSaysSo) {
  TempDir data;
  writeDataSet(data.path);
  CrossingTable t;
  Image *v = nullptr, *h = nullptr;
  CaptureStderr();
  int ok;
  {
    FailAfter fail(0);
    ok = decCameraIn(data.path.c_str(), 0, 30, &t, &v, &h);
  }
  EXPECT_EQ(0, ok);
  EXPECT_EQ("ERRO: memoria insuficiente (angulo 30).\n", GetCapturedStderr());
  EXPECT_EQ(nullptr, v);
  EXPECT_EQ(nullptr, h);
}

}  // namespace
