// lumisim: renders the turntable data set that lumistrip reads, and grades what
// lumistrip made of it against the true surface.
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "analyse.h"
#include "grade.h"
#include "render.h"
#include "scene.h"

static const char *const STAMP_NAME = "%s/cavalo/lumisim.txt";
// Written into the stamp only for the complete default data set; scripts look for it.
static const char *const STAMP_DEFAULT = "default data set";
static const char *const DEFAULT_SCENE = "horse";

static const char *const USAGE =
    "Usage: lumisim [options]              render the data set into DIR/cavalo\n"
    "       lumisim --evaluate DIR [--log FILE] [--dense]   grade DIR/pontos_*.txt and DIR/pontos.txt\n"
    "                                       (--dense: a lumistrip --dense run, recall per boundary place)\n"
    "       lumisim --compare DIR1 DIR2     grade the default run in DIR1 and the dense run in DIR2\n"
    "                                       side by side\n"
    "       lumisim --truth                 print, per angle, where the cast crossings land\n"
    "       lumisim --analyse DIR           decode DIR/cavalo as lumistrip does and tell, stage by\n"
    "                                       stage, where crossings are lost and outliers come from\n"
    "Options:\n"
    "  --scene horse|sphere   object on the turntable (default horse)\n"
    "  --out DIR              folder that receives cavalo/ (default .)\n"
    "  --angles A,B,...       turntable angles, multiples of 30 in 0..330 (default all twelve)\n"
    "  --seed N               sensor noise seed (default 1)\n"
    "  --noise X              scale of the sensor noise, 0 for none (default 1)\n"
    "  --blur SIGMA           camera blur in pixels, 0 for none (default 0.6)\n"
    "  --defocus X            scale of the projector's blur, 0 for sharp stripes (default 1)\n"
    "  --ambient A            room light relative to one projector primary (default 0.015)\n"
    "  --crosstalk X          scale of the camera colour crosstalk (default 1)\n"
    "  --supersample N        samples per pixel side (default 3)\n"
    "  --bayer                a single-chip camera: RGGB mosaic, colours interpolated (default off)\n"
    "  --ideal                no noise, blur, defocus, ambient light, crosstalk or projector leak\n"
    "  --threads N            rendering threads (default: all cores)\n"
    "  --log FILE             lumistrip's console output, for the too-far count of --evaluate\n"
    "  --version              the rendering model's version, as the data set's stamp records it\n"
    "  --help                 this text\n";

struct Options {
  std::string scene;
  int sceneGiven;
  std::string out;
  std::vector<int> angles;
  RenderSettings settings;
  int isDefault;   // settings untouched
  int threads;
  std::string evaluate, log, analyse, compare[2];
  int truth;
  int dense;
};

static int fail(const char *fmt, const char *what) {
  std::fprintf(stderr, "lumisim: ");
  std::fprintf(stderr, fmt, what);
  std::fprintf(stderr, "\n(lumisim --help lists the options)\n");
  return 0;
}

static int parseNumber(const char *opt, const char *text, double lo, double hi, double *out) {
  char *end;
  errno = 0;
  double v = std::strtod(text, &end);
  if (errno || end == text || *end || !(v >= lo && v <= hi)) {
    std::fprintf(stderr, "lumisim: %s needs a number from %g to %g, not \"%s\"\n", opt, lo, hi, text);
    return 0;
  }
  *out = v;
  return 1;
}

// Options that set one number of the rendering model, with their ranges.
struct ModelOption {
  const char *name;
  double lo, hi;
  double RenderSettings::*field;
};
static const ModelOption MODEL_OPTIONS[] = {
    {"--noise", 0, 100, &RenderSettings::noise},
    {"--blur", 0, 10, &RenderSettings::blurSigma},
    {"--defocus", 0, 10, &RenderSettings::defocus},
    {"--ambient", 0, 10, &RenderSettings::ambient},
    {"--crosstalk", 0, 5, &RenderSettings::crosstalk},
};

static const ModelOption *modelOption(const std::string &name) {
  for (const ModelOption &m : MODEL_OPTIONS)
    if (name == m.name) return &m;
  return nullptr;
}

static int parseAngles(const char *text, std::vector<int> *angles) {
  angles->clear();
  std::string s(text);
  size_t at = 0;
  while (at <= s.size()) {
    size_t comma = s.find(',', at);
    std::string item = s.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
    char *end;
    long a = std::strtol(item.c_str(), &end, 10);
    if (item.empty() || *end || a < DRV_FIRST_ANGLE || a > DRV_LAST_ANGLE || a % DRV_ANGLE_STEP) {
      std::fprintf(stderr, "lumisim: --angles takes multiples of 30 from 0 to 330, not \"%s\"\n", item.c_str());
      return 0;
    }
    angles->push_back((int)a);
    if (comma == std::string::npos) break;
    at = comma + 1;
  }
  return 1;
}

static int parseOptions(int argc, char **argv, Options *o) {
  o->scene = DEFAULT_SCENE;
  o->sceneGiven = 0;
  o->out = ".";
  for (int a = DRV_FIRST_ANGLE; a <= DRV_LAST_ANGLE; a += DRV_ANGLE_STEP) o->angles.push_back(a);
  o->settings = renderDefaults();
  o->isDefault = 1;
  o->threads = (int)std::thread::hardware_concurrency();
  if (o->threads < 1) o->threads = 1;
  o->truth = 0;
  o->dense = 0;
  for (int i = 1; i < argc; i++) {
    std::string opt = argv[i];
    if (opt == "--help" || opt == "-h") {
      std::fputs(USAGE, stdout);
      std::exit(0);
    }
    if (opt == "--version") {
      std::printf("lumisim, rendering model %d\n", RENDER_MODEL_VERSION);
      std::exit(0);
    }
    if (opt == "--ideal") {
      o->settings = renderIdeal();
      o->isDefault = 0;
      continue;
    }
    if (opt == "--bayer") {
      o->settings.bayer = 1;
      o->isDefault = 0;
      continue;
    }
    if (opt == "--truth") {
      o->truth = 1;
      continue;
    }
    if (opt == "--dense") {
      o->dense = 1;
      continue;
    }
    if (opt == "--compare") {
      if (i + 2 >= argc) return fail("%s needs two folders", argv[i]);
      o->compare[0] = argv[++i];
      o->compare[1] = argv[++i];
      continue;
    }
    if (opt.rfind("--", 0) != 0) return fail("unexpected argument \"%s\"", argv[i]);
    if (i + 1 >= argc) return fail("%s needs a value", argv[i]);
    const char *val = argv[++i];
    double v;
    RenderSettings &s = o->settings;
    if (opt == "--scene") {
      Scene probe;
      if (!sceneByName(val, &probe)) return fail("unknown scene \"%s\" (horse or sphere)", val);
      o->scene = val;
      o->sceneGiven = 1;
    } else if (opt == "--out") {
      o->out = val;
    } else if (opt == "--angles") {
      if (!parseAngles(val, &o->angles)) return 0;
    } else if (opt == "--seed") {
      if (!parseNumber(argv[i - 1], val, 0, 4e9, &v)) return 0;
      s.seed = (unsigned long long)v;
      o->isDefault = 0;
    } else if (const ModelOption *m = modelOption(opt)) {
      if (!parseNumber(argv[i - 1], val, m->lo, m->hi, &(s.*(m->field)))) return 0;
      o->isDefault = 0;
    } else if (opt == "--supersample") {
      if (!parseNumber(argv[i - 1], val, 1, 16, &v) || v != (int)v) return fail("--supersample takes a whole number, not \"%s\"", val);
      s.supersample = (int)v;
      o->isDefault = 0;
    } else if (opt == "--threads") {
      if (!parseNumber(argv[i - 1], val, 1, 256, &v)) return 0;
      o->threads = (int)v;
    } else if (opt == "--evaluate") {
      o->evaluate = val;
    } else if (opt == "--analyse") {
      o->analyse = val;
    } else if (opt == "--log") {
      o->log = val;
    } else {
      return fail("unknown option \"%s\"", argv[i - 1]);
    }
  }
  return 1;
}

// ---- Rendering the data set ----

struct Job {
  int angle, camera;
};

static void renderJobs(const Scene *sc, const Options *o, const std::vector<Job> *jobs, std::atomic<int> *next,
                       std::atomic<int> *failed) {
  char path[4096];
  for (int j; (j = next->fetch_add(1)) < (int)jobs->size() && !failed->load();) {
    const Job &job = (*jobs)[j];
    Image *photos[RENDER_PHOTOS];
    if (!renderPass(sc, job.angle, job.camera, &o->settings, photos)) {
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
}

static int simulate(const Scene *sc, const Options *o) {
  char stamp[4096];
  std::snprintf(stamp, sizeof stamp, STAMP_NAME, o->out.c_str());
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(o->out) / "cavalo", ec);
  if (ec) {
    std::fprintf(stderr, "lumisim: cannot create the folder \"%s/cavalo\": %s\n", o->out.c_str(), ec.message().c_str());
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
              jobs.size() * RENDER_PHOTOS, sc->name, o->out.c_str(), o->threads);
  std::fflush(stdout);
  std::atomic<int> next(0), failed(0);
  std::vector<std::thread> workers;
  for (int t = 1; t < o->threads && t < (int)jobs.size(); t++) {
    workers.emplace_back(renderJobs, sc, o, &jobs, &next, &failed);
  }
  renderJobs(sc, o, &jobs, &next, &failed);
  for (std::thread &w : workers) w.join();
  if (failed.load()) {
    std::fprintf(stderr, "lumisim: the data set in %s/cavalo is incomplete\n", o->out.c_str());
    return 1;
  }

  FILE *f = std::fopen(stamp, "w");
  if (!f) {
    std::fprintf(stderr, "lumisim: cannot write \"%s\": %s\n", stamp, std::strerror(errno));
    return 1;
  }
  const RenderSettings &s = o->settings;
  std::fprintf(f, "model %d\nscene %s\nangles", RENDER_MODEL_VERSION, sc->name);
  for (size_t i = 0; i < o->angles.size(); i++) std::fprintf(f, "%s%d", i ? "," : " ", o->angles[i]);
  std::fprintf(f, "\nseed %llu\nnoise %g\nblur %g\ndefocus %g\nambient %g\ncrosstalk %g\nsupersample %d\nleak %g\nbayer %d\n",
               s.seed, s.noise, s.blurSigma, s.defocus, s.ambient, s.crosstalk, s.supersample, s.leak, s.bayer);
  std::vector<int> all;
  for (int a = DRV_FIRST_ANGLE; a <= DRV_LAST_ANGLE; a += DRV_ANGLE_STEP) all.push_back(a);
  if (o->isDefault && o->scene == DEFAULT_SCENE && o->angles == all) std::fprintf(f, "%s\n", STAMP_DEFAULT);
  std::fclose(f);
  std::printf("lumisim: done\n");
  return 0;
}

// The scene a data set was rendered with, from its stamp; empty when there is none.
static std::string stampedScene(const std::string &dir) {
  char stamp[4096], line[256], name[64];
  std::snprintf(stamp, sizeof stamp, STAMP_NAME, dir.c_str());
  FILE *f = std::fopen(stamp, "r");
  if (!f) return "";
  std::string scene;
  while (std::fgets(line, sizeof line, f)) {
    if (std::sscanf(line, "scene %63s", name) == 1) scene = name;
  }
  std::fclose(f);
  return scene;
}

int main(int argc, char **argv) {
  Options o;
  if (!parseOptions(argc, argv, &o)) return 2;
  const std::string &data = !o.evaluate.empty() ? o.evaluate : !o.analyse.empty() ? o.analyse : o.compare[0];
  if (!data.empty() && !o.sceneGiven) {
    std::string stamped = stampedScene(data);
    if (!stamped.empty()) o.scene = stamped;
  }
  Scene sc;
  if (!sceneByName(o.scene.c_str(), &sc)) {
    std::fprintf(stderr, "lumisim: unknown scene \"%s\"\n", o.scene.c_str());
    return 2;
  }
  if (o.truth) {
    GradeTruth *t = new GradeTruth;
    for (int a : o.angles) {
      gradeTruth(&sc, a, t);
      gradePrintTruth(t, a, stdout);
    }
    delete t;
    return 0;
  }
  if (!o.analyse.empty()) return analyseRun(&sc, o.analyse.c_str(), stdout);
  if (!o.compare[0].empty()) return gradeCompare(&sc, o.compare[0].c_str(), o.compare[1].c_str(), stdout);
  if (!o.evaluate.empty())
    return gradeRun(&sc, o.evaluate.c_str(), o.log.empty() ? nullptr : o.log.c_str(), o.dense, stdout);
  return simulate(&sc, &o);
}
