// lumicalib: a rig file for lumistrip from photographs of a printed chessboard.
#include <getopt.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "calibrate/calib.h"
#include "formats/quote.h"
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
    "                       at each turntable angle\n"
    "Options:\n"
    "  --in DIR             the folder of the photographs (default .)\n"
    "  --board COLSxROWS    the board's inner corners, where four squares meet (default 9x6)\n"
    "  --square SIZE        the side of a square, in the unit the point lists should have\n"
    "                       (default 1)\n"
    "  --out FILE           write the rig file (replaced only by a complete new one)\n"
    "  --angles FIRST,STEP,COUNT  the scan's turntable angles, whole degrees (default: from\n"
    "                       the turntable photographs' names)\n"
    "  --threads N          threads that find the corners (default: all cores)\n"
    "  --help               this text\n";
static const char *const USAGE_HINT = "(lumicalib --help lists the options)\n";

constexpr int EXIT_WRITE = 1;
constexpr int EXIT_USAGE = 2;  // also a calibration that cannot be made
constexpr int MAX_BOARD_SIDE = 100;
constexpr int MAX_THREADS = 64;

enum { OPT_HELP = 'h', OPT_IN = 256, OPT_BOARD, OPT_SQUARE, OPT_OUT, OPT_ANGLES, OPT_THREADS };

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

// Gives 1 to run, 0 to stop with *status.
static int parseOptions(int argc, char **argv, CalibOptions *o, std::string *out, int *status) {
  static const struct option LONG_OPTIONS[] = {
      {"help", no_argument, nullptr, OPT_HELP},       {"in", required_argument, nullptr, OPT_IN},
      {"board", required_argument, nullptr, OPT_BOARD}, {"square", required_argument, nullptr, OPT_SQUARE},
      {"out", required_argument, nullptr, OPT_OUT},   {"angles", required_argument, nullptr, OPT_ANGLES},
      {"threads", required_argument, nullptr, OPT_THREADS}, {nullptr, 0, nullptr, 0}};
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
      case OPT_BOARD: {
        int cols = 0, rows = 0, used = 0;
        if (std::sscanf(optarg, "%dx%d%n", &cols, &rows, &used) != 2 || optarg[used] || cols < 2 || rows < 2 ||
            cols > MAX_BOARD_SIDE || rows > MAX_BOARD_SIDE || !std::isdigit((unsigned char)optarg[0]))
          return usage("--board takes COLSxROWS inner corners, 2 to 100 each, not \"%s\"", optarg);
        o->cols = cols;
        o->rows = rows;
        break;
      }
      case OPT_SQUARE:
        if (!numParse(optarg, 0, &v) || !(v > 0 && v <= 1e6))
          return usage("--square takes a size above 0, not \"%s\"", optarg);
        o->square = v;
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
      default:
        return usage("unknown option \"%s\"", argv[optind - 1]);
    }
  }
  if (optind < argc) return usage("unexpected argument \"%s\"", argv[optind]);
  return 1;
}

// Writes text to path through a temporary beside it, so that an existing file is replaced
// only by a complete new one. Gives 1, or 0 after a message.
static int writeAtomically(const std::string &path, const std::string &text) {
  const std::string tmp = path + ".tmp." + std::to_string((long)getpid());
  FILE *f = std::fopen(tmp.c_str(), "w");
  if (!f) {
    std::fprintf(stderr, "lumicalib: cannot write \"%s\": %s\n", Quoted(tmp.c_str()).c_str(), std::strerror(errno));
    return 0;
  }
  errno = 0;
  int ok = std::fwrite(text.data(), 1, text.size(), f) == text.size() && std::fflush(f) == 0 && fsync(fileno(f)) == 0;
  int err = errno;
  if (std::fclose(f) != 0 && ok) {
    ok = 0;
    err = errno;
  }
  if (ok && std::rename(tmp.c_str(), path.c_str()) != 0) {
    ok = 0;
    err = errno;
  }
  if (!ok) {
    std::fprintf(stderr, "lumicalib: cannot write \"%s\": %s\n", Quoted(path.c_str()).c_str(), std::strerror(err ? err : EIO));
    std::remove(tmp.c_str());
  }
  return ok;
}

int main(int argc, char **argv) {
  CalibOptions o;
  std::string out;
  int status;
  if (!parseOptions(argc, argv, &o, &out, &status)) return status;
  const auto start = std::chrono::steady_clock::now();
  CalibResult r;
  std::string why, next;
  if (!calibRun(&o, &r, &why, &next)) {
    std::fprintf(stderr, "lumicalib: %s\n", why.c_str());
    if (!next.empty()) std::fprintf(stderr, "lumicalib: next: %s\n", next.c_str());
    return EXIT_USAGE;
  }
  calibReport(&r, stdout);
  const std::string text = calibRigText(&r);
  // The rig as lumistrip will read it: what cannot be read is not written.
  CamRig rig;
  char reason[512];
  if (!rigParse(text.data(), text.size(), &rig, reason, sizeof reason)) {
    std::fprintf(stderr, "lumicalib: the calibrated rig is not usable: %s\n", reason);
    return EXIT_USAGE;
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("time: %.2f s\n", seconds);
  if (out.empty()) return 0;
  if (!writeAtomically(out, text)) return EXIT_WRITE;
  std::printf("rig file: %s\n", Quoted(out.c_str()).c_str());
  if (std::fflush(stdout) != 0) return EXIT_WRITE;
  return 0;
}
