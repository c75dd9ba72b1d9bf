/*
 * Turns the command line into an Options record and a request: run, show help or version, or stop
 * with a message. Defaults are set first, then one pass over the arguments fills the record, plain
 * options through small tables and the rest in a switch. The rig file and the angles are kept as
 * text and resolved after that pass, rig first, so their order on the command line does not
 * matter. Messages are appended to a string for the caller instead of being printed. The pass runs
 * on getopt's global state, so two parses must not overlap.
 */
#include "simulate/options.h"

#include <getopt.h>

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "formats/quote.h"
#include "scanner/num.h"
#include "scanner/rig.h"
#include "simulate/calphotos.h"
#include "simulate/scene.h"

// Ranges and defaults are written out here as plain text, so a change to a table or a case below
// has to be repeated in it.
const char *const OPTIONS_USAGE =
    "Usage: lumisim [options]              render the data set into DIR/cavalo\n"
    "       lumisim --evaluate DIR [--log FILE] [--dense]   grade DIR/pontos_*.txt and DIR/pontos.txt\n"
    "                                       (--dense: a lumistrip --dense run, recall per boundary place)\n"
    "       lumisim --compare DIR1 DIR2     grade the default run in DIR1 and the dense run in DIR2\n"
    "                                       side by side\n"
    "       lumisim --evaluate-mesh FILE [--scanned OPEN]   grade a PLY mesh (lumistrip --mesh) against\n"
    "                                       the true surface (--scanned: also where OPEN, the open mesh of\n"
    "                                       the same scan, lies: a --watertight mesh's scanned part)\n"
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
    "  --poses N              --calibration: poses of the board in front of the cameras (default 20;\n"
    "                         0: the turntable's photographs alone)\n"
    "  --board COLSxROWS      --calibration: the board's inner corners (default 9x6)\n"
    "  --square SIZE          --calibration: side of a square (default: to suit the rig)\n"
    "  --stand-tilt DEG       --calibration: the turntable's board on a stand tilted DEG degrees\n"
    "                         towards the cameras, 0 to 90 (default 0: lying flat)\n"
    "  --log FILE             lumistrip's console output, for the too-far count of --evaluate\n"
    "  --version              the rendering model's version, as the data set's stamp records it\n"
    "  --help                 this text\n";

// Appends printf-style text to *m.
static void say(std::string *m, const char *fmt, ...) {
  va_list args, again;
  va_start(args, fmt);
  // The first vsnprintf uses up args, so the second, which writes the text, needs a copy of its
  // own.
  va_copy(again, args);
  // With no buffer, vsnprintf only reports the length; a negative result is a formatting error,
  // and nothing is appended.
  const int n = std::vsnprintf(nullptr, 0, fmt, args);
  va_end(args);
  if (n > 0) {
    // One character more for the terminating zero, which append then leaves out.
    std::vector<char> text((size_t)n + 1);
    std::vsnprintf(text.data(), text.size(), fmt, again);
    m->append(text.data(), (size_t)n);
  }
  va_end(again);
}

// One fault of the command line, with the pointer to --help; gives 0.
static int fail(std::string *m, const char *fmt, const char *what) {
  *m += "lumisim: ";
  // fmt must hold exactly one %s, filled by what.
  say(m, fmt, what);
  *m += "\n(lumisim --help lists the options)\n";
  // The constant 0 lets callers fail and leave in one statement, or assign it to ok.
  return 0;
}

// One number option within [lo, hi]; gives 1, or 0 with one line naming the option and
// the value in *m.
static int parseNumber(const char *opt, const char *text, double lo, double hi, int whole, double *out,
                       std::string *m) {
  double v;
  // Both ends of the range are allowed. *out is written only on success, so a refused value leaves
  // the setting as it was.
  if (numParse(text, whole, &v) && v >= lo && v <= hi) {
    *out = v;
    return 1;
  }
  // Whole limits are printed with %.0f because %g would show 4e9 as 4e+09.
  if (whole)
    say(m, "lumisim: %s needs a whole number from %.0f to %.0f, not \"%s\"\n", opt, lo, hi, text);
  else
    say(m, "lumisim: %s needs a number from %g to %g, not \"%s\"\n", opt, lo, hi, text);
  return 0;
}

// Whether every name made under the folder dir fits its buffer: a photograph's is the
// longest, whatever the angle (written with three digits).
static int outFits(const std::string &dir) {
  char name[OPTIONS_PATH_SIZE];
  // Measured with an empty folder, so that the folder's own length can simply be added at the end.
  size_t longest = (size_t)std::snprintf(nullptr, 0, OPTIONS_STAMP_NAME, "");
  for (int camera = 1; camera <= 2; camera++) {
    for (int p = 0; p < RENDER_PHOTOS; p++) {
      renderPhotoName(name, sizeof name, "", 0, camera, p);
      longest = std::max(longest, std::strlen(name));
    }
  }
  // Strictly less, to leave room for the terminating zero: with a buffer of 100 and a longest name
  // of 30, a folder of 69 characters fits and one of 70 does not.
  return dir.size() + longest < (size_t)OPTIONS_PATH_SIZE;
}

// Every option, in the one table the parser reads. No short option but -h: "-x" and
// clusters such as "-hx" are stray arguments, as they have always been.
enum OptionCode {
  // The same code as the short option's letter, so -h and --help end in one case.
  OPT_HELP = 'h',
  // Starts above every character code, so no long option can be mistaken for 'h', '?', ':' or the
  // 1 that marks a plain argument.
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
  OPT_SCANNED,
  OPT_ANALYSE,
  OPT_LOG,
  OPT_CALIBRATION,
  OPT_COMPARE_RIG,  // takes its two rig files itself
  OPT_POSES,
  OPT_BOARD,
  OPT_SQUARE,
  OPT_STAND_TILT,
};
static const char *const SHORT_OPTIONS = "-h";  // '-': other arguments come back in order, as 1
// The null flag pointers make getopt_long return the code in the last column, and the row of zeros
// ends the table. A new option needs a code, a row here, and either a case in optionsParse or a
// row in one of the three tables below; with neither, the parse stops without a message.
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
    {"scanned", required_argument, nullptr, OPT_SCANNED},
    {"analyse", required_argument, nullptr, OPT_ANALYSE},
    {"log", required_argument, nullptr, OPT_LOG},
    {"calibration", no_argument, nullptr, OPT_CALIBRATION},
    {"compare-rig", no_argument, nullptr, OPT_COMPARE_RIG},
    {"poses", required_argument, nullptr, OPT_POSES},
    {"board", required_argument, nullptr, OPT_BOARD},
    {"square", required_argument, nullptr, OPT_SQUARE},
    {"stand-tilt", required_argument, nullptr, OPT_STAND_TILT},
    {nullptr, 0, nullptr, 0},
};

// The row of a table of options (MODEL_, TEXT_, FLAG_OPTIONS) for a code, or null.
template <typename Row, size_t N>
static const Row *byCode(const Row (&table)[N], int code) {
  // A linear search; the array's size is deduced, so rows can be added without keeping a count.
  for (const Row &row : table)
    if (code == row.code) return &row;
  return nullptr;
}

// Options that set one number of the rendering model, with their ranges.
struct ModelOption {
  int code;
  // Both limits are allowed values.
  double lo, hi;
  // A pointer to member, so one line in the parser can store any of these settings.
  double RenderSettings::*field;
};
static const ModelOption MODEL_OPTIONS[] = {
    {OPT_NOISE, 0, 100, &RenderSettings::noise},
    {OPT_BLUR, 0, 10, &RenderSettings::blurSigma},
    {OPT_DEFOCUS, 0, 10, &RenderSettings::defocus},
    {OPT_AMBIENT, 0, 10, &RenderSettings::ambient},
    {OPT_CROSSTALK, 0, 5, &RenderSettings::crosstalk},
};

// Options whose value is kept as given, to be checked once the command line is read.
struct TextOption {
  int code;
  // A repeated option replaces the earlier text. Later checks take an empty text for an option not
  // given.
  std::string Options::*field;
};
static const TextOption TEXT_OPTIONS[] = {
    {OPT_ANGLES, &Options::anglesText}, {OPT_RIG, &Options::rigFile}, {OPT_EVALUATE, &Options::evaluate},
    {OPT_EVALUATE_MESH, &Options::evaluateMesh}, {OPT_ANALYSE, &Options::analyse}, {OPT_LOG, &Options::log},
    {OPT_SCANNED, &Options::scannedMesh},
};

// Options that only switch something on.
struct FlagOption {
  int code;
  // Set to 1 when the option appears; the defaults in optionsParse clear it.
  int Options::*field;
};
static const FlagOption FLAG_OPTIONS[] = {
    {OPT_TRUTH, &Options::truth}, {OPT_DENSE, &Options::dense}, {OPT_CALIBRATION, &Options::calibration}};

// An argument the table does not take, told as it always was: anything not starting
// with "--" is stray; an unknown "--name" (also an abbreviation or "--name=value")
// needs a value when it is the last argument, and is unknown otherwise.
static void badArgument(const char *arg, int last, std::string *m) {
  // By these rules \"-x\" is unexpected anywhere, \"--seed\" at the very end needs a value, and
  // \"--nois\" followed by \"2\" is unknown.
  if (std::strncmp(arg, "--", 2) != 0)
    fail(m, "unexpected argument \"%s\"", arg);
  else if (last)
    fail(m, "%s needs a value", arg);
  else
    fail(m, "unknown option \"%s\"", arg);
}

// The two arguments after an option that takes them itself (--compare, --compare-rig);
// gives 1, or 0 with "OPTION needs two WHAT" in *m.
static int takeTwo(int argc, char **argv, const char *arg, const char *what, std::string two[2], std::string *m) {
  // optind already points past the option, so two more entries must exist from there on.
  if (optind + 1 >= argc) {
    // The text becomes a format in which %s stands for the option, so what must not contain a
    // percent sign.
    const std::string format = std::string("%s needs two ") + what;
    return fail(m, format.c_str(), arg);
  }
  // Moving optind past both keeps getopt_long from returning them as stray arguments. They are
  // taken as they stand, even when they begin with \"--\".
  two[0] = argv[optind++];
  two[1] = argv[optind++];
  return 1;
}

static int parseAngles(const char *text, const CamRig *rig, std::vector<int> *angles, std::string *m) {
  // The limits come from the rig, so it has to be the final one by the time this is called.
  const int first = rig->firstAngle, step = rig->angleStep, last = camRigAngle(rig, rig->angleCount - 1);
  angles->clear();
  std::string s(text);
  size_t at = 0;
  // Less or equal, so that the empty item after a trailing comma is still checked and not dropped:
  // in \"30,\" the second item starts at 3, the length of the text.
  while (at <= s.size()) {
    size_t comma = s.find(',', at);
    std::string item = s.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
    double a;
    // The range is tested before the cast, so the value fits an int. Steps are counted from the
    // first angle: with first 0 and step 30, 90 leaves 0 and passes, while 100 leaves 10 and is
    // refused.
    if (!numParse(item.c_str(), 1, &a) || a < first || a > last || ((int)a - first) % step) {
      say(m, "lumisim: --angles takes multiples of %d from %d to %d, not \"%s\"\n", step, first, last,
                   item.c_str());
      return 0;
    }
    // Kept in the order given, repeats included.
    angles->push_back((int)a);
    if (comma == std::string::npos) break;
    at = comma + 1;
  }
  return 1;
}

// Makes the rig file at path the one in use and widens the picture to suit. It does not touch the
// list of angles: optionsParse builds that afterwards, and a caller that comes later keeps the
// list it has.
int optionsUseRig(Options *o, const std::string &path, std::string *m) {
  char why[512];
  // optionsParse passes this very string as path; assigning it to itself leaves it unchanged.
  o->rigFile = path;
  if (!rigRead(path.c_str(), &o->rig, why, sizeof why)) {
    say(m, "lumisim: rig file \"%s\": %s\n", Quoted(path.c_str()).c_str(), why);
    return 0;
  }
  // Tested here and not in the argument loop, so it holds whichever of the two options came first.
  // The rig has already been replaced by then, but the caller is told to stop.
  if (!o->analyse.empty()) return fail(m, "%s", "--analyse decodes with the built-in rig only");
  // The whole picture of the rig's cameras, whatever their size.
  o->settings.x1 = o->settings.y1 = RIG_MAX_IMAGE_SIDE;
  return 1;
}

// Expects a fresh Options: the text fields are not cleared here, and the rig's angles are appended
// to whatever list is there.
OptionsRequest optionsParse(int argc, char **argv, Options *o, std::string *m) {
  o->scene = OPTIONS_DEFAULT_SCENE;
  o->sceneGiven = 0;
  o->out = ".";
  o->rig = camBuiltInRig();
  o->settings = renderDefaults();
  // Turned off by any option that touches the rendering settings, even one that repeats the
  // default, such as --seed 1.
  o->isDefault = 1;
  o->threads = (int)std::thread::hardware_concurrency();
  // hardware_concurrency may give 0 when the number of cores is not known.
  if (o->threads < 1) o->threads = 1;
  o->truth = 0;
  o->dense = 0;
  o->calibration = 0;
  o->poses = CALPHOTOS_DEFAULT_POSES;
  o->boardCols = CALPHOTOS_DEFAULT_COLS;
  o->boardRows = CALPHOTOS_DEFAULT_ROWS;
  // Zero stands for no size given; --square itself accepts nothing below 1e-6, so the two cannot
  // be confused.
  o->square = 0;
  o->standTilt = 0;
  opterr = 0;  // the texts are ours
  optind = 0;  // a fresh scan
  for (;;) {
    // Remembered before the call, because getopt_long moves optind on, past the value too. This
    // relies on the arguments staying in place, which the leading '-' in SHORT_OPTIONS ensures.
    // The first round has optind at 0 and so begins at argument 1.
    const int at = optind < 1 ? 1 : optind;  // the argument getopt_long reads next
    // Stays -1 unless a long option is matched, which is how -h is told apart below.
    int index = -1;
    const int code = getopt_long(argc, argv, SHORT_OPTIONS, LONG_OPTIONS, &index);
    if (code == -1) {
      // The end, or a bare "--", which is no end of the options here.
      if (at < argc) {
        badArgument(argv[at], at + 1 >= argc, m);
        return OPTIONS_FAILED;
      }
      break;
    }
    const char *arg = argv[at];
    // Only whole names: getopt_long also takes abbreviations, "--name=value" and "-hx".
    const int whole = index >= 0 ? !std::strncmp(arg, "--", 2) && !std::strcmp(arg + 2, LONG_OPTIONS[index].name)
                                 : !std::strcmp(arg, "-h");
    // The 1 is a plain argument, '?' an unknown name or a missing value. A name that getopt_long
    // accepted but that was not written in full ends here too: \"--seed=5\" is compared as
    // \"seed=5\" and differs from \"seed\".
    if (code == 1 || code == '?' || code == ':' || !whole) {
      badArgument(arg, at + 1 >= argc, m);
      return OPTIONS_FAILED;
    }
    // Null for options declared without an argument, so only cases whose row says
    // required_argument may read it.
    const char *val = optarg;
    double v;
    RenderSettings &s = o->settings;
    int ok = 1;
    switch (code) {
      case OPT_HELP:
        // Ends the parse at once: a fault after --help goes unnoticed, while one before it has
        // already been reported.
        return OPTIONS_HELP;
      case OPT_VERSION:
        return OPTIONS_VERSION;
      case OPT_IDEAL:
        // Replaces all settings, so rendering options placed before --ideal are lost, while those
        // after it still apply: \"--ideal --noise 1\" has noise, \"--noise 1 --ideal\" does not.
        // The reference s stays valid, as the object is assigned in place.
        o->settings = renderIdeal();
        o->isDefault = 0;
        break;
      case OPT_BAYER:
        s.bayer = 1;
        o->isDefault = 0;
        break;
      case OPT_COMPARE:
        ok = takeTwo(argc, argv, arg, "folders", o->compare, m);
        break;
      case OPT_SCENE: {
        // Filled only to find out whether the name is known; the name itself is what is kept.
        Scene probe;
        if (!sceneByName(val, &probe)) {
          fail(m, "unknown scene \"%s\" (horse or sphere)", val);
          return OPTIONS_FAILED;
        }
        o->scene = val;
        // Lets the caller tell a scene that was asked for from the default of the same name.
        o->sceneGiven = 1;
        break;
      }
      case OPT_OUT:
        // An empty name would put the data set under /cavalo.
        if (!*val) {
          fail(m, "--out needs a folder name, not \"%s\"", val);
          return OPTIONS_FAILED;
        }
        // Checked before the folder is stored, so later code can build file names without meeting
        // one too long.
        if (!outFits(val)) {
          say(m, "lumisim: --out is too long: the names of the photographs in it would not fit in %d bytes\n",
              OPTIONS_PATH_SIZE);
          return OPTIONS_FAILED;
        }
        o->out = val;
        break;
      case OPT_SEED:
        ok = parseNumber(arg, val, 0, 4e9, 1, &v, m);
        // A double holds whole numbers up to 4e9 exactly, so no seed is rounded on the way.
        if (ok) s.seed = (unsigned long long)v;
        o->isDefault = 0;
        break;
      case OPT_SUPERSAMPLE:
        ok = parseNumber(arg, val, 1, 16, 1, &v, m);
        if (ok) s.supersample = (int)v;
        o->isDefault = 0;
        break;
      case OPT_THREADS:
        ok = parseNumber(arg, val, 1, 256, 1, &v, m);
        if (ok) o->threads = (int)v;
        break;
      case OPT_COMPARE_RIG:
        ok = takeTwo(argc, argv, arg, "rig files", o->compareRig, m);
        break;
      case OPT_POSES:
        ok = parseNumber(arg, val, 0, 99, 1, &v, m);
        if (ok) o->poses = (int)v;
        break;
      case OPT_BOARD: {
        int cols = 0, rows = 0, used = 0;
        // %n stores how many characters were read and does not count towards the 2. For \"9x6\" it
        // gives 3, where the text ends; \"9x6cm\" also gives 3, but a 'c' stands there and it is
        // refused. sscanf would skip a leading space or accept a sign, hence the test for a digit.
        // The comparison with 2 comes first because used is set only after both numbers were read.
        ok = std::sscanf(val, "%dx%d%n", &cols, &rows, &used) == 2 && !val[used] && std::isdigit((unsigned char)val[0]) &&
             cols >= 3 && rows >= 3 && cols <= 50 && rows <= 50;
        if (!ok) fail(m, "--board needs COLSxROWS inner corners, 3 to 50 each, not \"%s\"", val);
        o->boardCols = cols;
        o->boardRows = rows;
        break;
      }
      case OPT_SQUARE:
        // Written straight into the option, which keeps its earlier value if the number is
        // refused.
        ok = parseNumber(arg, val, 1e-6, 1e6, 0, &o->square, m);
        break;
      case OPT_STAND_TILT:
        ok = parseNumber(arg, val, 0, CHESS_MAX_STAND_TILT, 0, &o->standTilt, m);
        break;
      default:
        // The tables are tried in turn, and a code belongs to one of them at most. What is left
        // should be a number of the rendering model, with its range taken from the row.
        if (const TextOption *t = byCode(TEXT_OPTIONS, code)) {
          o->*(t->field) = val;
        } else if (const FlagOption *f = byCode(FLAG_OPTIONS, code)) {
          o->*(f->field) = 1;
        } else {
          const ModelOption *model = byCode(MODEL_OPTIONS, code);
          ok = model && parseNumber(arg, val, model->lo, model->hi, 0, &(s.*(model->field)), m);
          o->isDefault = 0;
        }
        break;
    }
    // Whatever set ok to 0 through a parser or fail has already put its message in *m.
    if (!ok) return OPTIONS_FAILED;
  }
  // Checked after the loop, so --scanned may stand before --evaluate-mesh.
  if (!o->scannedMesh.empty() && o->evaluateMesh.empty()) {
    fail(m, "%s goes with --evaluate-mesh", "--scanned");
    return OPTIONS_FAILED;
  }
  // The rig must be read before the angles are checked, since their limits and step come from it.
  if (!o->rigFile.empty() && !optionsUseRig(o, o->rigFile, m)) return OPTIONS_FAILED;
  if (!o->anglesText.empty() && !parseAngles(o->anglesText.c_str(), &o->rig, &o->angles, m)) return OPTIONS_FAILED;
  if (!o->anglesText.empty()) return OPTIONS_RUN;
  // Without --angles, all of the rig's angles are used, in its own order.
  for (int i = 0; i < o->rig.angleCount; i++) o->angles.push_back(camRigAngle(&o->rig, i));
  return OPTIONS_RUN;
}
