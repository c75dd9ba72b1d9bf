// lumistrip: reconstructs the point lists of the turntable data set in the working
// directory. Without options it runs exactly the fixed job it always has.
#include <getopt.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "reconstruct/driver.h"
#include "formats/quote.h"
#include "scanner/num.h"
#include "scanner/rig.h"
#include "surface/meshstage.h"

// A printf format: the defaults are filled in from their constants.
static const char *const USAGE =
    "Usage: lumistrip [options]\n"
    "Reads the photographs in cavalo/ and writes pontos_%%d.txt per angle and pontos.txt.\n"
    "Options:\n"
    "  --in DIR             the folder of the photographs (default cavalo)\n"
    "  --out DIR            the folder of the point lists, created when missing (default .)\n"
    "  --rig FILE           the cameras, turntable and angles of the scan (JSON rig file;\n"
    "                       default: the built-in rig)\n"
    "  --ply                also write a binary PLY file beside each list (pontos_30.ply,\n"
    "                       pontos.ply, ...): the same points, coloured from the photographs\n"
    "  --mesh               also write malha.ply beside the lists: one triangle mesh of the\n"
    "                       object in the frame of the first angle, with normals and colours\n"
    "                       (made for --dense); a summary goes to the error stream\n"
    "  --stl                also write the mesh as malha.stl (binary STL; implies --mesh)\n"
    "  --watertight         a closed mesh, the unseen parts filled smoothly (implies --mesh)\n"
    "  --keep-turntable     keep the turntable's top in the mesh (implies --mesh)\n"
    "  --print-rig          write the built-in rig as a rig file and stop\n"
    "  --dense              a point on every stripe boundary of every image row, placed\n"
    "                       between pixels, false matches rejected; one line per angle on\n"
    "                       the error stream counts the points kept and the rejections\n"
    "  --threads N          decoding threads, 1 to %d (default %d); the lists are the same\n"
    "Options of --dense (each within the range where its filter works):\n"
    "  --margin DN          how far (%g..%g) a colour's positive-negative difference must\n"
    "                       beat the other two for a pixel to count (default %d)\n"
    "  --slide-tolerance PX how far apart (%g..%g) the two slides may place one boundary\n"
    "                       (default %g)\n"
    "  --ray-gap UNITS      how far apart (%g..%g) two matched rays may pass (default %g)\n"
    "  --plane-distance UNITS  how far (%g..%g) a point may lie off its stripe's light plane\n"
    "                       (default %g)\n"
    "  --help               this text\n";
static const char *const USAGE_HINT = "(lumistrip --help lists the options)\n";

// The ranges of the tuning options of --dense, where each filter works, measured on
// lumisim's horse (recall 97 % at the defaults): a plane distance below 0.1 breaks the
// planes' robust fit (37 % recall at 0.05; at 1e-6 and below the fit gave up and the
// filter was silently off) and above 10 lets the strays through; no slide tolerance
// rejects every boundary (0.1: 64 % recall, 0.3: 97 %); no ray gap rejects every match;
// a margin above 60 DN leaves less than 70 % of the boundaries.
struct TuningRange {
  double lo, hi;
};
constexpr TuningRange RANGE_MARGIN = {0, 60};
constexpr TuningRange RANGE_SLIDE_TOLERANCE = {0.3, 10};
constexpr TuningRange RANGE_RAY_GAP = {0.001, 10};
constexpr TuningRange RANGE_PLANE_DISTANCE = {0.1, 10};

// Exit statuses of the command line itself.
constexpr int EXIT_USAGE = 2;

enum {
  OPT_HELP = 'h',
  OPT_IN = 256, OPT_OUT, OPT_RIG, OPT_PRINT_RIG,
  OPT_DENSE, OPT_THREADS, OPT_MARGIN, OPT_SLIDES, OPT_RAY_GAP, OPT_PLANE, OPT_PLY,
  OPT_MESH, OPT_STL, OPT_WATERTIGHT, OPT_KEEP_TURNTABLE
};

// The mesh stage's options, alive for the whole run (DrvStage.context points here).
static MeshStageOptions meshOptions;

// A number for an option, within [lo, hi] and whole if asked; gives 1, or 0 after a usage
// line.
static int optionNumber(const char *name, const char *text, double lo, double hi, int whole,
                        double *out) {
  double v;
  if (!numParse(text, whole, &v) || !(v >= lo && v <= hi)) {
    fprintf(stderr, "lumistrip: %s takes %s from %g to %g, not \"%s\" %s", name,
            whole ? "a whole number" : "a number", lo, hi, text, USAGE_HINT);
    return 0;
  }
  *out = v;
  return 1;
}

static int usageError(int *status) {
  *status = EXIT_USAGE;
  return 0;
}

// A rig file that cannot be used: its name and the reason, before anything is written. What
// a killed run left in the output folder is settled all the same, as any run does first.
static int badRig(const DrvOptions *o, const char *path, const char *why, int *status) {
  drvTidy(o);
  fprintf(stderr, "lumistrip: rig file \"%s\": %s\n", Quoted(path).c_str(), why);
  *status = EXIT_USAGE;
  return 0;
}

static int folderOption(const char *name, const char *value, const char **field, int *status) {
  // Room for the photographs' own names after the folder.
  if (value[0] == '\0' || strlen(value) > RUN_PATH_SIZE / 2) {
    fprintf(stderr, "lumistrip: %s needs a folder name of 1 to %d characters %s", name,
            RUN_PATH_SIZE / 2, USAGE_HINT);
    *status = EXIT_USAGE;
    return 0;
  }
  *field = value;
  return 1;
}

// Gives 1 to run, 0 to stop with *status (after --help, --print-rig, or a usage error);
// *rigFile is the rig file read, or null.
static int parseOptions(int argc, char **argv, DrvOptions *o, const char **rigFile, int *status) {
  static const struct option LONG_OPTIONS[] = {
      {"help", no_argument, nullptr, OPT_HELP},
      {"in", required_argument, nullptr, OPT_IN},
      {"out", required_argument, nullptr, OPT_OUT},
      {"rig", required_argument, nullptr, OPT_RIG},
      {"print-rig", no_argument, nullptr, OPT_PRINT_RIG},
      {"ply", no_argument, nullptr, OPT_PLY},
      {"dense", no_argument, nullptr, OPT_DENSE},
      {"threads", required_argument, nullptr, OPT_THREADS},
      {"margin", required_argument, nullptr, OPT_MARGIN},
      {"slide-tolerance", required_argument, nullptr, OPT_SLIDES},
      {"ray-gap", required_argument, nullptr, OPT_RAY_GAP},
      {"plane-distance", required_argument, nullptr, OPT_PLANE},
      {"mesh", no_argument, nullptr, OPT_MESH},
      {"stl", no_argument, nullptr, OPT_STL},
      {"watertight", no_argument, nullptr, OPT_WATERTIGHT},
      {"keep-turntable", no_argument, nullptr, OPT_KEEP_TURNTABLE},
      {nullptr, 0, nullptr, 0}};
  *o = drvDefaultOptions();
  meshOptions = MeshStageOptions{surfaceDefaults(), 0};
  int mesh = 0;
  *rigFile = nullptr;
  int printRig = 0;
  opterr = 0;
  optind = 1;
  int c;
  double v;
  while ((c = getopt_long(argc, argv, "", LONG_OPTIONS, nullptr)) != -1) {
    switch (c) {
      case OPT_DENSE:
        o->dense = 1;
        continue;
      case OPT_THREADS:
        if (!optionNumber("--threads", optarg, 1, DRV_MAX_THREADS, 1, &v)) return usageError(status);
        o->threads = (int)v;
        continue;
      case OPT_MARGIN:
        if (!optionNumber("--margin", optarg, RANGE_MARGIN.lo, RANGE_MARGIN.hi, 1, &v)) return usageError(status);
        o->edge.margin = (int)v;
        continue;
      case OPT_SLIDES:
        if (!optionNumber("--slide-tolerance", optarg, RANGE_SLIDE_TOLERANCE.lo, RANGE_SLIDE_TOLERANCE.hi, 0, &v))
          return usageError(status);
        o->edge.slideTolerance = v;
        continue;
      case OPT_RAY_GAP:
        if (!optionNumber("--ray-gap", optarg, RANGE_RAY_GAP.lo, RANGE_RAY_GAP.hi, 0, &v)) return usageError(status);
        o->match.rayGap = v;
        continue;
      case OPT_PLANE:
        if (!optionNumber("--plane-distance", optarg, RANGE_PLANE_DISTANCE.lo, RANGE_PLANE_DISTANCE.hi, 0, &v))
          return usageError(status);
        o->match.planeDistance = v;
        continue;
      case OPT_HELP:
        printf(USAGE, DRV_MAX_THREADS, DRV_MAX_THREADS, RANGE_MARGIN.lo, RANGE_MARGIN.hi, EDGE_MARGIN_DN,
               RANGE_SLIDE_TOLERANCE.lo, RANGE_SLIDE_TOLERANCE.hi, EDGE_SLIDE_TOLERANCE, RANGE_RAY_GAP.lo,
               RANGE_RAY_GAP.hi, MATCH_RAY_GAP, RANGE_PLANE_DISTANCE.lo, RANGE_PLANE_DISTANCE.hi,
               MATCH_PLANE_DISTANCE);
        *status = 0;
        return 0;
      case OPT_IN:
        if (!folderOption("--in", optarg, &o->inputFolder, status)) return 0;
        break;
      case OPT_OUT:
        if (!folderOption("--out", optarg, &o->outputFolder, status)) return 0;
        break;
      case OPT_RIG:
        *rigFile = optarg;
        break;
      case OPT_PRINT_RIG:
        printRig = 1;
        break;
      case OPT_PLY:
        o->ply = 1;
        break;
      case OPT_MESH:
        mesh = 1;
        break;
      case OPT_STL:
        mesh = meshOptions.stl = 1;
        break;
      case OPT_WATERTIGHT:
        mesh = meshOptions.surface.watertight = 1;
        break;
      case OPT_KEEP_TURNTABLE:
        mesh = meshOptions.surface.keepTurntable = 1;
        break;
      default:
        // getopt_long's own words are turned off: one line, naming the option.
        fprintf(stderr, "lumistrip: unknown or incomplete option \"%s\" %s",
                argv[optind - 1], USAGE_HINT);
        *status = EXIT_USAGE;
        return 0;
    }
  }
  if (optind < argc) {
    fprintf(stderr, "lumistrip: unexpected argument \"%s\" %s", argv[optind], USAGE_HINT);
    *status = EXIT_USAGE;
    return 0;
  }
  if (printRig) {
    const CamRig builtIn = camBuiltInRig();
    *status = rigWrite(stdout, &builtIn) && fflush(stdout) == 0 ? 0 : 1;
    return 0;
  }
  if (mesh) o->stage = DrvStage{meshstageRun, &meshOptions, 1};
  char why[512];
  if (*rigFile && !rigRead(*rigFile, &o->rig, why, sizeof why)) return badRig(o, *rigFile, why, status);
  return 1;
}

// A rig whose angles outrun the photographs is the rig file's fault: named before any
// list is written. Left to the run when the folder itself is missing.
// A rig of the cameras only scans the one angle its photographs have; more of them need the
// turntable, and that is named.
static int checkAngles(DrvOptions *o, const char *rigFile, int *status) {
  struct stat st;
  if (stat(o->inputFolder, &st) != 0 || !S_ISDIR(st.st_mode)) return 1;
  RunNames *names = (RunNames *)malloc(sizeof(RunNames));
  if (!names) return 1;  // the run names the shortage
  if (!o->rig.turntable) {
    int angles[3];
    const int n = runNames(o->inputFolder, o->outputFolder, names) ? runAnglesPresent(names, angles, 3) : 0;
    free(names);
    if (n == 1) o->rig.firstAngle = angles[0];
    if (n <= 1) return 1;
    std::string list;
    for (int i = 0; i < n && i < 3; i++) list += (i ? ", " : "") + std::to_string(angles[i]);
    const std::string why = "no \"turntable\" (a rig of the cameras only scans one angle), but \"" +
                            std::string(Quoted(o->inputFolder).c_str()) + "\" holds photographs of " +
                            std::to_string(n) + " angles (" + list + (n > 3 ? ", ..." : "") +
                            "); lumicalib --rig with the turntable's photographs adds the turntable";
    return badRig(o, rigFile, why.c_str(), status);
  }
  int missing = runNames(o->inputFolder, o->outputFolder, names) ? runMissingAngle(names, &o->rig) : -1;
  free(names);
  if (missing < 0) return 1;
  // Built whole: an escaped folder name can be four times its path's length.
  std::string why = "field \"angles.count\": " + std::to_string(o->rig.angleCount) +
                    " angles, but no photograph of angle " + std::to_string(missing) + " in \"" +
                    Quoted(o->inputFolder).c_str() + "\"";
  return badRig(o, rigFile, why.c_str(), status);
}

// The program; gives the exit status.
static int run(int argc, char **argv) {
  DrvOptions options;
  const char *rigFile;
  int status = 0;
  if (!parseOptions(argc, argv, &options, &rigFile, &status)) return status;
  if (rigFile && !checkAngles(&options, rigFile, &status)) return status;
#ifdef __GLIBC__
  // Every pass allocates and releases sixteen photographs of 2.4 MB. Kept in the heap
  // (not mapped and unmapped one by one) the same pages serve every photograph, instead
  // of each faulting in 600 fresh zeroed pages; the heap stays the size of what is alive
  // at once.
  mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
  mallopt(M_TRIM_THRESHOLD, 128 * 1024 * 1024);
#endif
  return drvRun(&options);
}

int main(int argc, char **argv) {
  try {
    return run(argc, argv);
  } catch (const std::bad_alloc &) {
    // Reading the options or the rig file ran out of memory (the run catches its own).
    runNoMemory(camBuiltInRig().firstAngle);
    return 1;
  }
}
