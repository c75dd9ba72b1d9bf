// lumicalib: a rig file for lumistrip from photographs of a printed chessboard.
#include <getopt.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <new>
#include <string>

#include <opencv2/core/utils/logger.hpp>

#include "calibrate/calib.h"
#include "formats/quote.h"
#include "reconstruct/outfile.h"
#include "scanner/num.h"
#include "scanner/rig.h"

static const char *const USAGE =
    "Usage: lumicalib [options]\n"
    "Calibrates the two cameras and the turntable of a rig from photographs of a printed\n"
    "chessboard and writes the rig file that lumistrip --rig reads.\n"
    "Photographs (EXT: png, bmp, jpg or tif):\n"
    "  \"Camera 1 Pose 01.EXT\", \"Camera 2 Pose 01.EXT\", ...  the board held in front of both\n"
    "                       cameras, pose by pose (pairs by number)\n"
    "  \"Camera 1 Rotacao 000.EXT\", ... (and camera 2's)     the board lying on the turntable\n"
    "                       at each turntable angle (none: a rig of the cameras only)\n"
    "Options:\n"
    "  --in DIR             the folder of the photographs (default .)\n"
    "  --rig FILE           hold the cameras of this rig file and find the turntable alone\n"
    "  --board COLSxROWS    the board's inner corners, where four squares meet (default 9x6)\n"
    "  --square SIZE        the side of a square, in the unit the point lists should have\n"
    "                       (default 1)\n"
    "  --out FILE           write the rig file (replaced only by a complete new one)\n"
    "  --angles FIRST,STEP,COUNT  the scan's turntable angles, whole degrees (default: from\n"
    "                       the turntable photographs' names)\n"
    "  --drop-worst         leave out the poses whose error is far beyond the others' and\n"
    "                       calibrate again\n"
    "  --lens MODEL         standard (k1, k2, p1, p2, k3; default) or rational (k1 .. k6,\n"
    "                       p1, p2: for wide lenses)\n"
    "  --threads N          threads that find the corners (default: all cores)\n"
    "  --help               this text\n";
static const char *const USAGE_HINT = "(lumicalib --help lists the options)\n";

constexpr int EXIT_WRITE = 1;
constexpr int EXIT_USAGE = 2;  // also a calibration that cannot be made
constexpr int MAX_BOARD_SIDE = 100;
constexpr int MAX_THREADS = 64;
// The square's side: the point lists print six decimals, and coordinates stay far within
// the rig file's bounds.
constexpr double MIN_SQUARE = 1e-3, MAX_SQUARE = 1e5;

enum {
  OPT_HELP = 'h',
  OPT_IN = 256,
  OPT_BOARD,
  OPT_SQUARE,
  OPT_OUT,
  OPT_ANGLES,
  OPT_THREADS,
  OPT_RIG,
  OPT_DROP_WORST,
  OPT_LENS
};

static int usage(const char *fmt, const char *value) {
  std::fprintf(stderr, "lumicalib: ");
  std::fprintf(stderr, fmt, Quoted(value).c_str());
  std::fprintf(stderr, " %s", USAGE_HINT);
  return 0;
}

// "FIRST,STEP,COUNT" of whole numbers naming angles 0 .. RIG_MAX_ANGLE.
static int parseAngles(const char *text, CalibOptions *o) {
  std::string s(text);
  double v[3];
  size_t at = 0;
  for (int i = 0; i < 3; i++) {
    size_t comma = s.find(',', at);
    if ((i < 2) != (comma != std::string::npos)) return 0;
    std::string item = s.substr(at, i < 2 ? comma - at : std::string::npos);
    if (!numParse(item.c_str(), 1, &v[i])) return 0;
    at = comma + 1;
  }
  if (v[0] < 0 || v[1] < 1 || v[2] < 1 || v[0] + v[1] * (v[2] - 1) > RIG_MAX_ANGLE) return 0;
  o->anglesGiven = 1;
  o->first = (int)v[0];
  o->step = (int)v[1];
  o->count = (int)v[2];
  return 1;
}

// A whole number of at most a few digits, all digits: no sign, no spaces, no wrap-around.
static int parseSide(const char *s, const char *end, int *out) {
  if (s == end || end - s > 3) return 0;
  int v = 0;
  for (const char *p = s; p < end; p++) {
    if (!std::isdigit((unsigned char)*p)) return 0;
    v = v * 10 + (*p - '0');
  }
  *out = v;
  return 1;
}

// "COLSxROWS", each 2 .. MAX_BOARD_SIDE.
static int parseBoard(const char *text, CalibOptions *o) {
  const char *x = std::strchr(text, 'x');
  int cols, rows;
  if (!x || !parseSide(text, x, &cols) || !parseSide(x + 1, x + std::strlen(x), &rows)) return 0;
  if (cols < 2 || rows < 2 || cols > MAX_BOARD_SIDE || rows > MAX_BOARD_SIDE) return 0;
  o->cols = cols;
  o->rows = rows;
  return 1;
}

// Gives 1 to run, 0 to stop with *status.
static int parseOptions(int argc, char **argv, CalibOptions *o, std::string *out, int *status) {
  static const struct option LONG_OPTIONS[] = {
      {"help", no_argument, nullptr, OPT_HELP},       {"in", required_argument, nullptr, OPT_IN},
      {"board", required_argument, nullptr, OPT_BOARD}, {"square", required_argument, nullptr, OPT_SQUARE},
      {"out", required_argument, nullptr, OPT_OUT},   {"angles", required_argument, nullptr, OPT_ANGLES},
      {"threads", required_argument, nullptr, OPT_THREADS}, {"rig", required_argument, nullptr, OPT_RIG},
      {"drop-worst", no_argument, nullptr, OPT_DROP_WORST},   {"lens", required_argument, nullptr, OPT_LENS},
      {nullptr, 0, nullptr, 0}};
  *o = calibDefaults();
  *status = EXIT_USAGE;
  opterr = 0;
  optind = 1;
  int c;
  double v;
  while ((c = getopt_long(argc, argv, "", LONG_OPTIONS, nullptr)) != -1) {
    switch (c) {
      case OPT_HELP:
        std::fputs(USAGE, stdout);
        *status = 0;
        return 0;
      case OPT_IN:
        if (!*optarg) return usage("--in needs a folder name%s", "");
        o->in = optarg;
        break;
      case OPT_BOARD:
        if (!parseBoard(optarg, o))
          return usage("--board takes COLSxROWS inner corners, 2 to 100 each, not \"%s\"", optarg);
        break;
      case OPT_SQUARE:
        if (!numParse(optarg, 0, &v) || !(v >= MIN_SQUARE && v <= MAX_SQUARE))
          return usage("--square takes a size from 0.001 to 100000, not \"%s\"", optarg);
        o->square = v;
        break;
      case OPT_RIG:
        if (!*optarg) return usage("--rig needs a file name%s", "");
        o->rig = optarg;
        break;
      case OPT_DROP_WORST:
        o->dropWorst = 1;
        break;
      case OPT_LENS:
        if (std::strcmp(optarg, "standard") == 0)
          o->lens = CALIB_LENS_STANDARD;
        else if (std::strcmp(optarg, "rational") == 0)
          o->lens = CALIB_LENS_RATIONAL;
        else
          return usage("--lens takes standard or rational, not \"%s\"", optarg);
        break;
      case OPT_OUT:
        if (!*optarg) return usage("--out needs a file name%s", "");
        *out = optarg;
        break;
      case OPT_ANGLES:
        if (!parseAngles(optarg, o))
          return usage("--angles takes FIRST,STEP,COUNT, whole degrees within 0 .. 999, not \"%s\"", optarg);
        break;
      case OPT_THREADS:
        if (!numParse(optarg, 1, &v) || v < 1 || v > MAX_THREADS)
          return usage("--threads takes a whole number from 1 to 64, not \"%s\"", optarg);
        o->threads = (int)v;
        break;
      case ':':
        return usage("%s needs a value", argv[optind - 1]);
      case '?':
        // An option getopt did not know, or one that takes no value given one.
        return usage("unknown option \"%s\"", argv[optind - 1]);
      default:
        return usage("unknown option \"%s\"", argv[optind - 1]);
    }
  }
  if (optind < argc) return usage("unexpected argument \"%s\"", argv[optind]);
  return 1;
}

// Writes text to path as lumistrip writes its lists (reconstruct/outfile.h): through a
// temporary beside the file a link leads to, renamed into place; a device is written in
// place. Gives 1, or 0 after a message.
static int writeRig(const std::string &path, const std::string &text) {
  OutFile file;
  const int named = path.size() < (size_t)OUT_PATH_SIZE;
  int ok = outOpen(&file, path.c_str(), named);
  if (ok) {
    ok = std::fwrite(text.data(), 1, text.size(), file.f) == text.size() && std::fflush(file.f) == 0;
    // On disk before it replaces the earlier file (a device has no such step).
    if (ok && file.temp[0] && fsync(fileno(file.f)) != 0) ok = 0;
    if (!ok) {
      file.failure = OUT_FAILED_WRITE;
      file.error = errno;
      outDiscard(&file);
    } else {
      ok = outCommit(&file);
    }
  }
  if (!ok)
    std::fprintf(stderr, "lumicalib: cannot write \"%s\": %s\n", Quoted(path.c_str()).c_str(),
                 std::strerror(file.error ? file.error : EIO));
  return ok;
}

static int run(int argc, char **argv) {
  CalibOptions o;
  std::string out;
  int status;
  if (!parseOptions(argc, argv, &o, &out, &status)) return status;
  const auto start = std::chrono::steady_clock::now();
  CalibResult r;
  std::string next;
  const Status s = calibRun(&o, &r, &next);
  if (!s.ok) {
    // A refusal at the turntable: the cameras' figures first.
    if (r.camerasDone) calibReport(&r, stdout);
    std::fflush(stdout);
    std::fprintf(stderr, "lumicalib: %s\n", s.message.c_str());
    if (!next.empty()) std::fprintf(stderr, "lumicalib: next: %s\n", next.c_str());
    return EXIT_USAGE;
  }
  calibReport(&r, stdout);
  const std::string text = calibRigText(&r);
  // The rig as lumistrip will read it: what cannot be read is not written.
  CamRig rig;
  char reason[512];
  if (!rigParse(text.data(), text.size(), &rig, reason, sizeof reason)) {
    std::fflush(stdout);
    std::fprintf(stderr, "lumicalib: the calibrated rig is not usable: %s\n", reason);
    return EXIT_USAGE;
  }
  if (!r.turntable)
    std::printf("no turntable photographs: the rig has the cameras only (lumicalib --rig FILE --in DIR adds the "
                "turntable from its photographs)\n");
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("time: %.2f s\n", seconds);
  if (out.empty()) return std::fflush(stdout) == 0 ? 0 : EXIT_WRITE;
  if (!writeRig(out, text)) return EXIT_WRITE;
  std::printf("rig file: %s\n", Quoted(out.c_str()).c_str());
  if (std::fflush(stdout) != 0) return EXIT_WRITE;
  return 0;
}

int main(int argc, char **argv) {
  // OpenCV's own words never reach the terminal: its log is silenced, and its decoders'
  // lines on the C++ error stream (which names files unescaped) go nowhere; its failures
  // come back as our messages.
  cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
  std::cerr.rdbuf(nullptr);
  // SIGINT and SIGTERM remove the rig file's temporary before the process ends.
  outCatchSignals(1);
  try {
    return run(argc, argv);
  } catch (const std::bad_alloc &) {
    std::fprintf(stderr, "lumicalib: not enough memory\n");
    return EXIT_WRITE;
  }
}
