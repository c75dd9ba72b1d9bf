// lumisim: renders the turntable data set that lumistrip reads, and grades what
// lumistrip made of it against the true surface.
#include <getopt.h>

#include <algorithm>
#include <cctype>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <unistd.h>

#include "simulate/analyse.h"
#include "formats/quote.h"
#include "simulate/calphotos.h"
#include "simulate/grade.h"
#include "simulate/meshgrade.h"
#include "reconstruct/num.h"
#include "simulate/render.h"
#include "reconstruct/rig.h"
#include "simulate/scene.h"

static const char *const STAMP_NAME = "%s/cavalo/lumisim.txt";
// Written into the stamp only for the complete default data set; scripts look for it.
static const char *const STAMP_DEFAULT = "default data set";
static const char *const DEFAULT_SCENE = "horse";
// Buffers of the names made under --out.
static const int PATH_SIZE = 4096;

static const char *const USAGE =
    "Usage: lumisim [options]              render the data set into DIR/cavalo\n"
    "       lumisim --evaluate DIR [--log FILE] [--dense]   grade DIR/pontos_*.txt and DIR/pontos.txt\n"
    "                                       (--dense: a lumistrip --dense run, recall per boundary place)\n"
    "       lumisim --compare DIR1 DIR2     grade the default run in DIR1 and the dense run in DIR2\n"
    "                                       side by side\n"
    "       lumisim --evaluate-mesh FILE    grade a PLY mesh (lumistrip --mesh) against the true surface\n"
    "       lumisim --truth                 print, per angle, where the cast crossings land\n"
    "       lumisim --analyse DIR           decode DIR/cavalo as lumistrip does and tell, stage by\n"
    "                                       stage, where crossings are lost and outliers come from\n"
    "       lumisim --calibration [--rig FILE] [--out DIR]   render chessboard photographs for lumicalib\n"
    "                                       into DIR, with the true rig beside them\n"
    "       lumisim --compare-rig TRUE ESTIMATED   how far a calibrated rig lies from the true one\n"
    "Options:\n"
    "  --scene horse|sphere   object on the turntable (default horse)\n"
    "  --out DIR              folder that receives cavalo/ (default .)\n"
    "  --rig FILE             cameras, lenses, turntable axis and angles of lumistrip's rig file\n"
    "                         (default: the built-in rig); --evaluate and --truth follow it too\n"
    "                         (--evaluate: by default the rig the data set was rendered with)\n"
    "  --angles A,B,...       turntable angles, multiples of 30 in 0..330 (default all twelve;\n"
    "                         with --rig, the rig's)\n"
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
    "  --poses N              --calibration: poses of the board in front of the cameras (default 20)\n"
    "  --board COLSxROWS      --calibration: the board's inner corners (default 9x6)\n"
    "  --square SIZE          --calibration: side of a square (default: to suit the rig)\n"
    "  --log FILE             lumistrip's console output, for the too-far count of --evaluate\n"
    "  --version              the rendering model's version, as the data set's stamp records it\n"
    "  --help                 this text\n";

struct Options {
  std::string scene;
  int sceneGiven;
  std::string out;
  std::vector<int> angles;
  std::string anglesText;  // checked against the rig once it is known
  std::string rigFile;     // empty: the built-in rig
  CamRig rig;
  RenderSettings settings;
  int isDefault;   // settings untouched
  int threads;
  std::string evaluate, log, analyse, compare[2];
  std::string evaluateMesh;
  int truth;
  int dense;
  int calibration, poses, boardCols, boardRows;
  double square;  // 0: to suit the rig
  std::string compareRig[2];
};

static int fail(const char *fmt, const char *what) {
  std::fprintf(stderr, "lumisim: ");
  std::fprintf(stderr, fmt, what);
  std::fprintf(stderr, "\n(lumisim --help lists the options)\n");
  return 0;
}

// One number option within [lo, hi]; gives 1, or 0 after one line naming the option and
// the value.
static int parseNumber(const char *opt, const char *text, double lo, double hi, int whole, double *out) {
  double v;
  if (numParse(text, whole, &v) && v >= lo && v <= hi) {
    *out = v;
    return 1;
  }
  if (whole)
    std::fprintf(stderr, "lumisim: %s needs a whole number from %.0f to %.0f, not \"%s\"\n", opt, lo, hi, text);
  else
    std::fprintf(stderr, "lumisim: %s needs a number from %g to %g, not \"%s\"\n", opt, lo, hi, text);
  return 0;
}

// Whether every name made under the folder dir fits its buffer: a photograph's is the
// longest, whatever the angle (written with three digits).
static int outFits(const std::string &dir) {
  char name[PATH_SIZE];
  size_t longest = (size_t)std::snprintf(nullptr, 0, STAMP_NAME, "");
  for (int camera = 1; camera <= 2; camera++) {
    for (int p = 0; p < RENDER_PHOTOS; p++) {
      renderPhotoName(name, sizeof name, "", 0, camera, p);
      longest = std::max(longest, std::strlen(name));
    }
  }
  return dir.size() + longest < (size_t)PATH_SIZE;
}

// Every option, in the one table the parser reads. No short option but -h: "-x" and
// clusters such as "-hx" are stray arguments, as they have always been.
enum OptionCode {
  OPT_HELP = 'h',
  OPT_VERSION = 256,
  OPT_IDEAL,
  OPT_BAYER,
  OPT_TRUTH,
  OPT_DENSE,
  OPT_COMPARE,  // takes its two folders itself
  OPT_SCENE,
  OPT_OUT,
  OPT_ANGLES,
  OPT_RIG,
  OPT_SEED,
  OPT_NOISE,
  OPT_BLUR,
  OPT_DEFOCUS,
  OPT_AMBIENT,
  OPT_CROSSTALK,
  OPT_SUPERSAMPLE,
  OPT_THREADS,
  OPT_EVALUATE,
  OPT_EVALUATE_MESH,
  OPT_ANALYSE,
  OPT_LOG,
  OPT_CALIBRATION,
  OPT_COMPARE_RIG,  // takes its two rig files itself
  OPT_POSES,
  OPT_BOARD,
  OPT_SQUARE,
};
static const char *const SHORT_OPTIONS = "-h";  // '-': other arguments come back in order, as 1
static const struct option LONG_OPTIONS[] = {
    {"help", no_argument, nullptr, OPT_HELP},
    {"version", no_argument, nullptr, OPT_VERSION},
    {"ideal", no_argument, nullptr, OPT_IDEAL},
    {"bayer", no_argument, nullptr, OPT_BAYER},
    {"truth", no_argument, nullptr, OPT_TRUTH},
    {"dense", no_argument, nullptr, OPT_DENSE},
    {"compare", no_argument, nullptr, OPT_COMPARE},
    {"scene", required_argument, nullptr, OPT_SCENE},
    {"out", required_argument, nullptr, OPT_OUT},
    {"angles", required_argument, nullptr, OPT_ANGLES},
    {"rig", required_argument, nullptr, OPT_RIG},
    {"seed", required_argument, nullptr, OPT_SEED},
    {"noise", required_argument, nullptr, OPT_NOISE},
    {"blur", required_argument, nullptr, OPT_BLUR},
    {"defocus", required_argument, nullptr, OPT_DEFOCUS},
    {"ambient", required_argument, nullptr, OPT_AMBIENT},
    {"crosstalk", required_argument, nullptr, OPT_CROSSTALK},
    {"supersample", required_argument, nullptr, OPT_SUPERSAMPLE},
    {"threads", required_argument, nullptr, OPT_THREADS},
    {"evaluate", required_argument, nullptr, OPT_EVALUATE},
    {"evaluate-mesh", required_argument, nullptr, OPT_EVALUATE_MESH},
    {"analyse", required_argument, nullptr, OPT_ANALYSE},
    {"log", required_argument, nullptr, OPT_LOG},
    {"calibration", no_argument, nullptr, OPT_CALIBRATION},
    {"compare-rig", no_argument, nullptr, OPT_COMPARE_RIG},
    {"poses", required_argument, nullptr, OPT_POSES},
    {"board", required_argument, nullptr, OPT_BOARD},
    {"square", required_argument, nullptr, OPT_SQUARE},
    {nullptr, 0, nullptr, 0},
};

// Options that set one number of the rendering model, with their ranges.
struct ModelOption {
  int code;
  double lo, hi;
  double RenderSettings::*field;
};
static const ModelOption MODEL_OPTIONS[] = {
    {OPT_NOISE, 0, 100, &RenderSettings::noise},
    {OPT_BLUR, 0, 10, &RenderSettings::blurSigma},
    {OPT_DEFOCUS, 0, 10, &RenderSettings::defocus},
    {OPT_AMBIENT, 0, 10, &RenderSettings::ambient},
    {OPT_CROSSTALK, 0, 5, &RenderSettings::crosstalk},
};

static const ModelOption *modelOption(int code) {
  for (const ModelOption &m : MODEL_OPTIONS)
    if (code == m.code) return &m;
  return nullptr;
}

// Options whose value is kept as given, to be checked once the command line is read.
struct TextOption {
  int code;
  std::string Options::*field;
};
static const TextOption TEXT_OPTIONS[] = {
    {OPT_ANGLES, &Options::anglesText}, {OPT_RIG, &Options::rigFile}, {OPT_EVALUATE, &Options::evaluate},
    {OPT_EVALUATE_MESH, &Options::evaluateMesh}, {OPT_ANALYSE, &Options::analyse}, {OPT_LOG, &Options::log},
};

static const TextOption *textOption(int code) {
  for (const TextOption &t : TEXT_OPTIONS)
    if (code == t.code) return &t;
  return nullptr;
}

// An argument the table does not take, told as it always was: anything not starting
// with "--" is stray; an unknown "--name" (also an abbreviation or "--name=value")
// needs a value when it is the last argument, and is unknown otherwise.
static void badArgument(const char *arg, int last) {
  if (std::strncmp(arg, "--", 2) != 0)
    fail("unexpected argument \"%s\"", arg);
  else if (last)
    fail("%s needs a value", arg);
  else
    fail("unknown option \"%s\"", arg);
}

static int parseAngles(const char *text, const CamRig *rig, std::vector<int> *angles) {
  const int first = rig->firstAngle, step = rig->angleStep, last = camRigAngle(rig, rig->angleCount - 1);
  angles->clear();
  std::string s(text);
  size_t at = 0;
  while (at <= s.size()) {
    size_t comma = s.find(',', at);
    std::string item = s.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
    double a;
    if (!numParse(item.c_str(), 1, &a) || a < first || a > last || ((int)a - first) % step) {
      std::fprintf(stderr, "lumisim: --angles takes multiples of %d from %d to %d, not \"%s\"\n", step, first, last,
                   item.c_str());
      return 0;
    }
    angles->push_back((int)a);
    if (comma == std::string::npos) break;
    at = comma + 1;
  }
  return 1;
}

// Reads the rig file at path into o; gives 1, or 0 after a message naming the file.
static int useRig(Options *o, const std::string &path) {
  char why[512];
  o->rigFile = path;
  if (!rigRead(path.c_str(), &o->rig, why, sizeof why)) {
    std::fprintf(stderr, "lumisim: rig file \"%s\": %s\n", Quoted(path.c_str()).c_str(), why);
    return 0;
  }
  if (!o->analyse.empty()) return fail("%s", "--analyse decodes with the built-in rig only");
  // The whole picture of the rig's cameras, whatever their size.
  o->settings.x1 = o->settings.y1 = RIG_MAX_IMAGE_SIDE;
  return 1;
}

// What the command line asks for, once it has been read.
enum Request { REQUEST_FAILED, REQUEST_RUN, REQUEST_HELP, REQUEST_VERSION };

// Reads the command line into o, left to right; the first fault ends the reading with
// its message, and --help or --version ends it at once.
static Request parseOptions(int argc, char **argv, Options *o) {
  o->scene = DEFAULT_SCENE;
  o->sceneGiven = 0;
  o->out = ".";
  o->rig = camBuiltInRig();
  o->settings = renderDefaults();
  o->isDefault = 1;
  o->threads = (int)std::thread::hardware_concurrency();
  if (o->threads < 1) o->threads = 1;
  o->truth = 0;
  o->dense = 0;
  o->calibration = 0;
  o->poses = CALPHOTOS_DEFAULT_POSES;
  o->boardCols = CALPHOTOS_DEFAULT_COLS;
  o->boardRows = CALPHOTOS_DEFAULT_ROWS;
  o->square = 0;
  opterr = 0;  // the texts are ours
  optind = 0;  // a fresh scan
  for (;;) {
    const int at = optind < 1 ? 1 : optind;  // the argument getopt_long reads next
    int index = -1;
    const int code = getopt_long(argc, argv, SHORT_OPTIONS, LONG_OPTIONS, &index);
    if (code == -1) {
      // The end, or a bare "--", which is no end of the options here.
      if (at < argc) {
        badArgument(argv[at], at + 1 >= argc);
        return REQUEST_FAILED;
      }
      break;
    }
    const char *arg = argv[at];
    // Only whole names: getopt_long also takes abbreviations, "--name=value" and "-hx".
    const int whole = index >= 0 ? !std::strncmp(arg, "--", 2) && !std::strcmp(arg + 2, LONG_OPTIONS[index].name)
                                 : !std::strcmp(arg, "-h");
    if (code == 1 || code == '?' || code == ':' || !whole) {
      badArgument(arg, at + 1 >= argc);
      return REQUEST_FAILED;
    }
    const char *val = optarg;
    double v;
    RenderSettings &s = o->settings;
    int ok = 1;
    switch (code) {
      case OPT_HELP:
        return REQUEST_HELP;
      case OPT_VERSION:
        return REQUEST_VERSION;
      case OPT_IDEAL:
        o->settings = renderIdeal();
        o->isDefault = 0;
        break;
      case OPT_BAYER:
        s.bayer = 1;
        o->isDefault = 0;
        break;
      case OPT_TRUTH:
        o->truth = 1;
        break;
      case OPT_DENSE:
        o->dense = 1;
        break;
      case OPT_COMPARE:
        if (optind + 1 >= argc) {
          fail("%s needs two folders", arg);
          return REQUEST_FAILED;
        }
        o->compare[0] = argv[optind++];
        o->compare[1] = argv[optind++];
        break;
      case OPT_SCENE: {
        Scene probe;
        if (!sceneByName(val, &probe)) {
          fail("unknown scene \"%s\" (horse or sphere)", val);
          return REQUEST_FAILED;
        }
        o->scene = val;
        o->sceneGiven = 1;
        break;
      }
      case OPT_OUT:
        // An empty name would put the data set under /cavalo.
        if (!*val) {
          fail("--out needs a folder name, not \"%s\"", val);
          return REQUEST_FAILED;
        }
        if (!outFits(val)) {
          std::fprintf(stderr, "lumisim: --out is too long: the names of the photographs in it would not fit in %d bytes\n",
                       PATH_SIZE);
          return REQUEST_FAILED;
        }
        o->out = val;
        break;
      case OPT_SEED:
        ok = parseNumber(arg, val, 0, 4e9, 1, &v);
        if (ok) s.seed = (unsigned long long)v;
        o->isDefault = 0;
        break;
      case OPT_SUPERSAMPLE:
        ok = parseNumber(arg, val, 1, 16, 1, &v);
        if (ok) s.supersample = (int)v;
        o->isDefault = 0;
        break;
      case OPT_THREADS:
        ok = parseNumber(arg, val, 1, 256, 1, &v);
        if (ok) o->threads = (int)v;
        break;
      case OPT_CALIBRATION:
        o->calibration = 1;
        break;
      case OPT_COMPARE_RIG:
        if (optind + 1 >= argc) {
          fail("%s needs two rig files", arg);
          return REQUEST_FAILED;
        }
        o->compareRig[0] = argv[optind++];
        o->compareRig[1] = argv[optind++];
        break;
      case OPT_POSES:
        ok = parseNumber(arg, val, 1, 99, 1, &v);
        if (ok) o->poses = (int)v;
        break;
      case OPT_BOARD: {
        int cols = 0, rows = 0, used = 0;
        ok = std::sscanf(val, "%dx%d%n", &cols, &rows, &used) == 2 && !val[used] && std::isdigit((unsigned char)val[0]) &&
             cols >= 3 && rows >= 3 && cols <= 50 && rows <= 50;
        if (!ok) fail("--board needs COLSxROWS inner corners, 3 to 50 each, not \"%s\"", val);
        o->boardCols = cols;
        o->boardRows = rows;
        break;
      }
      case OPT_SQUARE:
        ok = parseNumber(arg, val, 1e-6, 1e6, 0, &o->square);
        break;
      default:
        if (const TextOption *t = textOption(code)) {
          o->*(t->field) = val;
        } else {
          const ModelOption *m = modelOption(code);
          ok = m && parseNumber(arg, val, m->lo, m->hi, 0, &(s.*(m->field)));
          o->isDefault = 0;
        }
        break;
    }
    if (!ok) return REQUEST_FAILED;
  }
  if (!o->rigFile.empty() && !useRig(o, o->rigFile)) return REQUEST_FAILED;
  if (!o->anglesText.empty() && !parseAngles(o->anglesText.c_str(), &o->rig, &o->angles)) return REQUEST_FAILED;
  if (!o->anglesText.empty()) return REQUEST_RUN;
  for (int i = 0; i < o->rig.angleCount; i++) o->angles.push_back(camRigAngle(&o->rig, i));
  return REQUEST_RUN;
}

// ---- Rendering the data set ----

struct Job {
  int angle, camera;
};

static void renderJobs(const Scene *sc, const Options *o, const std::vector<Job> *jobs, std::atomic<int> *next,
                       std::atomic<int> *failed) {
  char path[PATH_SIZE];
  for (int j; (j = next->fetch_add(1)) < (int)jobs->size() && !failed->load();) {
    const Job &job = (*jobs)[j];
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
  char stamp[PATH_SIZE];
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
  // A thread that cannot be started leaves its share to the others.
  try {
    for (int t = 1; t < o->threads && t < (int)jobs.size(); t++) {
      workers.emplace_back(renderJobs, sc, o, &jobs, &next, &failed);
    }
  } catch (const std::system_error &) {
  } catch (const std::bad_alloc &) {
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
  // Where --evaluate finds the rig again, from any folder.
  if (!o->rigFile.empty()) std::fprintf(f, "rig %s\n", std::filesystem::absolute(o->rigFile, ec).c_str());
  std::vector<int> all;
  const CamRig builtIn = camBuiltInRig();
  for (int i = 0; i < builtIn.angleCount; i++) all.push_back(camRigAngle(&builtIn, i));
  if (o->isDefault && o->scene == DEFAULT_SCENE && o->angles == all && o->rigFile.empty())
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
    std::fprintf(stderr, "lumisim: cannot write \"%s\": %s\n", stamp, std::strerror(err ? err : EIO));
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
  std::snprintf(stamp, sizeof stamp, STAMP_NAME, dir.c_str());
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
  switch (parseOptions(argc, argv, &o)) {
    case REQUEST_FAILED:
      return 2;
    case REQUEST_HELP:
      std::fputs(USAGE, stdout);
      return 0;
    case REQUEST_VERSION:
      std::printf("lumisim, rendering model %d\n", RENDER_MODEL_VERSION);
      return 0;
    case REQUEST_RUN:
      break;
  }
  if (!o.compareRig[0].empty()) return calphotosCompare(o.compareRig[0].c_str(), o.compareRig[1].c_str(), stdout);
  if (o.calibration) {
    ChessBoard board = {o.boardCols, o.boardRows, o.square};
    if (board.square <= 0) board.square = chessDefaultSquare(&o.rig, board.cols);
    return calphotosWrite(&o.rig, board, o.poses, &o.settings, o.threads, o.out.c_str());
  }
  const std::string &data = !o.evaluate.empty() ? o.evaluate : !o.analyse.empty() ? o.analyse : o.compare[0];
  if (!data.empty() && !o.sceneGiven) {
    std::string scene = stamped(data, "scene");
    if (!scene.empty()) o.scene = scene;
  }
  // A data set rendered with a rig is graded with it unless another is given.
  if (!data.empty() && o.rigFile.empty()) {
    std::string rig = stamped(data, "rig");
    if (!rig.empty() && !useRig(&o, rig)) return 2;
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
  if (!o.evaluateMesh.empty()) return meshgradeRun(&sc, &o.rig, o.evaluateMesh.c_str(), stdout);
  if (!o.analyse.empty()) return analyseRun(&sc, o.analyse.c_str(), stdout);
  if (!o.compare[0].empty()) return gradeCompare(&sc, o.compare[0].c_str(), o.compare[1].c_str(), stdout, &o.rig);
  if (!o.evaluate.empty())
    return gradeRun(&sc, o.evaluate.c_str(), o.log.empty() ? nullptr : o.log.c_str(), o.dense, stdout, nullptr,
                    &o.rig);
  return simulate(&sc, &o);
}
