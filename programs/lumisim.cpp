// lumisim: renders the turntable data set that lumistrip reads, and grades what
// lumistrip made of it against the true surface. Its command line is read in options.cpp;
// here are the rendering run and the dispatch to the grades.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <unistd.h>

#include "base/parallel.h"
#include "formats/quote.h"
#include "simulate/analyse.h"
#include "simulate/calphotos.h"
#include "simulate/grade.h"
#include "simulate/meshgrade.h"
#include "simulate/options.h"
#include "simulate/render.h"
#include "simulate/scene.h"

// Written into the stamp only for the complete default data set; scripts look for it.
static const char *const STAMP_DEFAULT = "default data set";

// ---- Rendering the data set ----

struct Job {
  int angle, camera;
};

// One camera's photographs at one angle; a failure stops the other jobs.
static void renderJob(const Scene *sc, const Options *o, const Job &job, std::atomic<int> *failed) {
  char path[OPTIONS_PATH_SIZE];
  Image *photos[RENDER_PHOTOS];
  if (!renderPass(sc, job.angle, job.camera, &o->settings, photos, &o->rig)) {
    std::fprintf(stderr, "lumisim: not enough memory for the photographs of angle %d\n", job.angle);
    failed->store(1);
    return;
  }
  int written = 0;
  for (int p = 0; p < RENDER_PHOTOS; p++) {
    renderPhotoName(path, sizeof path, o->out.c_str(), job.angle, job.camera, p);
    written += imgWriteBMP(photos[p], path);
    imgDestroy(photos[p]);
  }
  if (written < RENDER_PHOTOS) {
    failed->store(1);
    return;
  }
  std::printf("lumisim: angle %3d, camera %d: %d photographs\n", job.angle, job.camera, RENDER_PHOTOS);
  std::fflush(stdout);
}

// What one rendering thread holds at its peak, per pixel of its camera: the eight
// photographs in floats, the edge signatures, the blur's copy and the mosaic's raw plane.
static const double RENDER_BYTES_PER_PIXEL = RENDER_PHOTOS * 3 * sizeof(float) + 4 + 3 * sizeof(float) + sizeof(float);

// Whether the threads' photographs fit in the machine's memory; gives 1, or 0 after a
// message. A rig may ask for pictures up to 65535 pixels a side.
static int fitsInMemory(const Options *o, int threads) {
  double pixels = 0;
  for (const CameraModel &cam : o->rig.camera) pixels = std::max(pixels, (double)cam.width * cam.height);
  const double need = pixels * RENDER_BYTES_PER_PIXEL * threads;
  const long pages = sysconf(_SC_PHYS_PAGES), pageSize = sysconf(_SC_PAGESIZE);
  if (pages <= 0 || pageSize <= 0) return 1;  // unknown: the allocation will tell
  const double have = (double)pages * pageSize;
  if (need <= have) return 1;
  std::fprintf(stderr,
               "lumisim: the photographs of %d thread(s) at %.0f pixels a camera take %.1f GB, more than the "
               "machine's %.1f GB of memory (a smaller image_size, or fewer --threads)\n",
               threads, pixels, need / 1e9, have / 1e9);
  return 0;
}

static int simulate(const Scene *sc, const Options *o) {
  // Before anything is written.
  if (!fitsInMemory(o, std::min(o->threads, 2 * (int)o->angles.size()))) return 2;
  char stamp[OPTIONS_PATH_SIZE];
  std::snprintf(stamp, sizeof stamp, OPTIONS_STAMP_NAME, o->out.c_str());
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(o->out) / "cavalo", ec);
  if (ec) {
    std::fprintf(stderr, "lumisim: cannot create the folder \"%s/cavalo\": %s\n", Quoted(o->out.c_str()).c_str(), ec.message().c_str());
    return 1;
  }
  // An interrupted run must not look complete.
  std::remove(stamp);
  std::vector<Job> jobs;
  for (int a : o->angles) {
    jobs.push_back(Job{a, 1});
    jobs.push_back(Job{a, 2});
  }
  std::printf("lumisim: rendering %zu photographs of the %s into %s/cavalo with %d thread(s)\n",
              jobs.size() * RENDER_PHOTOS, sc->name, Quoted(o->out.c_str()).c_str(), o->threads);
  std::fflush(stdout);
  std::atomic<int> failed(0);
  parallelFor((int)jobs.size(), o->threads, [&](int j) { renderJob(sc, o, jobs[j], &failed); }, &failed);
  if (failed.load()) {
    std::fprintf(stderr, "lumisim: the data set in %s/cavalo is incomplete\n", Quoted(o->out.c_str()).c_str());
    return 1;
  }

  FILE *f = std::fopen(stamp, "w");
  if (!f) {
    std::fprintf(stderr, "lumisim: cannot write \"%s\": %s\n", Quoted(stamp).c_str(), std::strerror(errno));
    return 1;
  }
  const RenderSettings &s = o->settings;
  std::fprintf(f, "model %d\nscene %s\nangles", RENDER_MODEL_VERSION, sc->name);
  for (size_t i = 0; i < o->angles.size(); i++) std::fprintf(f, "%s%d", i ? "," : " ", o->angles[i]);
  std::fprintf(f, "\nseed %llu\nnoise %g\nblur %g\ndefocus %g\nambient %g\ncrosstalk %g\nsupersample %d\nleak %g\nbayer %d\n",
               s.seed, s.noise, s.blurSigma, s.defocus, s.ambient, s.crosstalk, s.supersample, s.leak, s.bayer);
  // Where --evaluate finds the rig again, from any folder.
  if (!o->rigFile.empty()) std::fprintf(f, "rig %s\n", std::filesystem::absolute(o->rigFile, ec).c_str());
  std::vector<int> all;
  const CamRig builtIn = camBuiltInRig();
  for (int i = 0; i < builtIn.angleCount; i++) all.push_back(camRigAngle(&builtIn, i));
  if (o->isDefault && o->scene == OPTIONS_DEFAULT_SCENE && o->angles == all && o->rigFile.empty())
    std::fprintf(f, "%s\n", STAMP_DEFAULT);
  errno = 0;
  int ok = std::fflush(f) == 0 && !std::ferror(f);
  int err = errno;
  if (std::fclose(f) != 0 && ok) {
    ok = 0;
    err = errno;
  }
  if (!ok) {
    // A stamp cut short must not vouch for the data set.
    std::fprintf(stderr, "lumisim: cannot write \"%s\": %s\n", Quoted(stamp).c_str(), std::strerror(err ? err : EIO));
    std::remove(stamp);
    return 1;
  }
  std::printf("lumisim: done\n");
  return 0;
}

// A value the data set's stamp records ("key value" lines), or empty: the scene it was
// rendered with, and its rig file.
static std::string stamped(const std::string &dir, const char *key) {
  char stamp[4096], line[4096];
  std::snprintf(stamp, sizeof stamp, OPTIONS_STAMP_NAME, dir.c_str());
  FILE *f = std::fopen(stamp, "r");
  if (!f) return "";
  std::string value;
  const size_t n = std::strlen(key);
  while (std::fgets(line, sizeof line, f)) {
    if (std::strncmp(line, key, n) != 0 || line[n] != ' ') continue;
    value = line + n + 1;
    if (!value.empty() && value.back() == '\n') value.pop_back();
  }
  std::fclose(f);
  return value;
}

int main(int argc, char **argv) {
  Options o;
  std::string message;
  switch (optionsParse(argc, argv, &o, &message)) {
    case OPTIONS_FAILED:
      std::fputs(message.c_str(), stderr);
      return 2;
    case OPTIONS_HELP:
      std::fputs(OPTIONS_USAGE, stdout);
      return 0;
    case OPTIONS_VERSION:
      std::printf("lumisim, rendering model %d\n", RENDER_MODEL_VERSION);
      return 0;
    case OPTIONS_RUN:
      break;
  }
  if (!o.compareRig[0].empty()) return calphotosCompare(o.compareRig[0].c_str(), o.compareRig[1].c_str(), stdout);
  if (o.calibration) {
    ChessBoard board = {o.boardCols, o.boardRows, o.square};
    if (board.square <= 0) board.square = chessDefaultSquare(&o.rig, board.cols);
    return calphotosWrite(&o.rig, board, o.standTilt, o.poses, &o.settings, o.threads, o.out.c_str());
  }
  const std::string &data = !o.evaluate.empty() ? o.evaluate : !o.analyse.empty() ? o.analyse : o.compare[0];
  if (!data.empty() && !o.sceneGiven) {
    std::string scene = stamped(data, "scene");
    if (!scene.empty()) o.scene = scene;
  }
  // A data set rendered with a rig is graded with it unless another is given.
  if (!data.empty() && o.rigFile.empty()) {
    std::string rig = stamped(data, "rig");
    if (!rig.empty() && !optionsUseRig(&o, rig, &message)) {
      std::fputs(message.c_str(), stderr);
      return 2;
    }
  }
  Scene sc;
  if (!sceneByName(o.scene.c_str(), &sc)) {
    std::fprintf(stderr, "lumisim: unknown scene \"%s\"\n", o.scene.c_str());
    return 2;
  }
  if (o.truth) {
    GradeTruth *t = new GradeTruth;
    for (int a : o.angles) {
      gradeTruth(&sc, a, t, &o.rig);
      gradePrintTruth(t, a, stdout);
    }
    delete t;
    return 0;
  }
  if (!o.evaluateMesh.empty())
    return meshgradeRun(&sc, &o.rig, o.evaluateMesh.c_str(), o.scannedMesh.empty() ? nullptr : o.scannedMesh.c_str(),
                        stdout);
  if (!o.analyse.empty()) return analyseRun(&sc, o.analyse.c_str(), stdout);
  if (!o.compare[0].empty()) return gradeCompare(&sc, o.compare[0].c_str(), o.compare[1].c_str(), stdout, &o.rig);
  if (!o.evaluate.empty())
    return gradeRun(&sc, o.evaluate.c_str(), o.log.empty() ? nullptr : o.log.c_str(), o.dense, stdout, nullptr,
                    &o.rig);
  return simulate(&sc, &o);
}
