// lumicapture: takes a scan with a projector, two cameras and a turntable, and writes
// the photographs lumistrip reads; also writes the projector's slides, shows one of them,
// and previews the cameras. Options are read here, once; every exit status is decided
// here.
#include <getopt.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "capture/capture.h"
#include "capture/command.h"
#include "capture/grab.h"
#include "capture/preview.h"
#include "capture/projector.h"
#include "capture/slides.h"
#include "capture/turn.h"
#include "formats/quote.h"
#include "scanner/rig.h"

namespace {

// Turns a command line into one of four runs: writing the slides, showing one slide, previewing
// the cameras, or a scan when none of these is asked for. main parses into Options, installs the
// signal handling before a device is opened, then calls one function whose result is the exit
// status. Errors travel as Status values, and each step of a setup runs only while the ones before
// it succeeded. The flag g_stop, set by the signal handler, is handed to the projector, cameras,
// turntable and capture loop. Whoever opens hardware closes it on both the good and the failed way
// out.
const char *const USAGE =
    "Usage: lumicapture --write-slides DIR --projector WxH\n"
    "       lumicapture [--rig RIG] --out DIR [--screen N] --camera A --camera B --turntable T [options]\n"
    "       lumicapture --preview [--rig RIG] [--screen N] --camera A --camera B\n"
    "       lumicapture --show-slide I --screen N\n"
    "Takes a scan for lumistrip: for every angle of the rig file the turntable turns, the projector\n"
    "(screen N of the desktop, full-screen) casts the eight slides, and both cameras photograph\n"
    "each one. The console speaks English (lumistrip's own speaks Portuguese).\n"
    "\n"
    "Files written:\n"
    "  --write-slides DIR: 8-bit RGB PNG at the projector's size, in the order they are cast:\n"
    "    DIR/slide-1-positive-vertical.png, slide-1-negative-vertical.png,\n"
    "    slide-2-positive-vertical.png, slide-2-negative-vertical.png,\n"
    "    slide-1-positive-horizontal.png, slide-1-negative-horizontal.png,\n"
    "    slide-2-positive-horizontal.png, slide-2-negative-horizontal.png\n"
    "  a scan: DIR/cavalo/Cavalo Positivo 1 Camera 1 Rotacao 000 Vertical.png and its siblings,\n"
    "    as lumistrip reads them: {Positivo,Negativo} {1,2} Camera {1,2} Rotacao %03d\n"
    "    {Vertical,Horizontal}.png, sixteen an angle\n"
    "\n"
    "Options:\n"
    "  --write-slides DIR     write the projector's eight slides into DIR (with --projector)\n"
    "  --projector WxH        the projector's size in pixels (e.g. 1920x1080, 1280x800)\n"
    "  --rig FILE             the rig file (lumicalib's); default: lumistrip's built-in rig\n"
    "  --out DIR              the scan's folder; photographs go into DIR/cavalo\n"
    "  --screen N             the projector's screen (0 first); needed unless both cameras are sim;\n"
    "                         none: no window (the slides are cast by other means)\n"
    "  --camera SPEC          twice, camera 1 then camera 2:\n"
    "                           v4l2:/dev/videoN or v4l2:N   a V4L2 camera (OpenCV's VideoCapture)\n"
    "                           gst:PIPELINE                 a GStreamer pipeline ending in appsink\n"
    "                           cmd:COMMAND                  a command that leaves a photograph at\n"
    "                                                        {out} (e.g. gphoto2); also {angle}\n"
    "                           sim                          lumisim's rendering of the rig\n"
    "  --turntable SPEC       serial:DEVICE[:BAUD] (default 115200), cmd:COMMAND ({angle},\n"
    "                         {step}), manual (asks you to turn it), or sim\n"
    "  --turn-command TEXT    what a serial turntable is sent (default \"G{angle}\\n\"; {angle} the\n"
    "                         angle, {step} the turn from the last one; \\n \\r \\t \\\\ escapes)\n"
    "  --turn-reply TEXT      the line it answers when it is there (default OK; for cmd:, a line\n"
    "                         the command must print, none by default)\n"
    "  --turn-timeout S       how long to wait for the turntable (default 60)\n"
    "  --camera-timeout S     how long a cmd: camera's command may take (default 20)\n"
    "  --settle MS            after a slide goes up, video frames dropped for MS ms and a cmd:\n"
    "                         camera waits as long (default 150)\n"
    "  --exposure V, --gain V a V4L2 camera's exposure and gain in its driver's units (default:\n"
    "                         what its automatic chose, then locked)\n"
    "  --resume               keep the angles already complete in DIR and take the rest\n"
    "  --overwrite            take every angle again over an earlier scan in DIR\n"
    "  --strict               stop with status 3 at the first angle whose checks warn\n"
    "  --scene NAME           sim cameras: horse (default) or sphere\n"
    "  --preview              show both cameras live beside the slide (keys: Right/Space, Left,\n"
    "                         b black, q quit), to aim, focus and set the exposure\n"
    "  --show-slide I         cast slide I (1 to 8, in the order above) on --screen until Escape\n"
    "  --help                 this text\n"
    "\n"
    "Exit status: 0 done; 1 a failure during the scan (a camera, the turntable, a write) or\n"
    "Ctrl-C; 2 a bad command line or setup (a camera or screen that cannot be opened, a bad\n"
    "rig, a full folder without --resume); 3 --strict and a check warned. Complete angles are\n"
    "always kept, and never a half-written photograph.\n";
const char *const USAGE_HINT = "(lumicapture --help lists the options)";

// None of these is negative, which leaves -1 free for parse to say that the program should go on.
constexpr int EXIT_FAILED = 1, EXIT_SETUP = 2, EXIT_STRICT = 3;
// --screen: not given, or none (no window: the slides are cast by other means).
constexpr int SCREEN_UNSET = -1, SCREEN_NONE = -2;

// Values from 256 up cannot collide with the characters getopt_long itself returns, such as '?'.
// The 'h' of OPT_HELP is no short option, because the short option string is empty.
enum {
  OPT_HELP = 'h',
  OPT_WRITE_SLIDES = 256, OPT_PROJECTOR, OPT_RIG, OPT_OUT, OPT_SCREEN, OPT_CAMERA, OPT_TURNTABLE,
  OPT_TURN_COMMAND, OPT_TURN_REPLY, OPT_TURN_TIMEOUT, OPT_CAMERA_TIMEOUT, OPT_SETTLE, OPT_EXPOSURE, OPT_GAIN,
  OPT_RESUME, OPT_OVERWRITE, OPT_STRICT, OPT_SCENE, OPT_PREVIEW, OPT_SHOW_SLIDE,
};

// The defaults double as marks for options that were not given: empty strings, SCREEN_UNSET, a
// showSlide of 0 and NAN. Code that reads a field has to test for its mark first.
struct Options {
  std::string writeSlides, projector, rigFile, out, scene = "horse";
  int screen = SCREEN_UNSET, showSlide = 0;
  std::vector<std::string> cameras;
  std::string turntable, turnCommand = TURN_DEFAULT_COMMAND, turnReply;
  // Tells an empty --turn-reply from an absent one: the first asks for no reply, the second leaves
  // the choice to the kind of turntable.
  int turnReplyGiven = 0;
  double turnTimeout = TURN_DEFAULT_TIMEOUT_S, cameraTimeout = GRAB_DEFAULT_TIMEOUT_S;
  int settle = GRAB_DEFAULT_SETTLE_MS;
  // Zero is a value the user may ask for, so NAN marks a setting left alone. Test it with isnan,
  // since NAN compares unequal to itself.
  double exposure = NAN, gain = NAN;
  int resume = 0, overwrite = 0, strict = 0, preview = 0;
};

// ---- The program's one piece of mutable global state: the stop flag of Ctrl-C ----
std::atomic<int> g_stop(0);

// Storing the flag is all that is done here, because printing or closing devices is not allowed
// inside a signal handler. The ordinary code notices the flag and does the cleaning up.
void onSignal(int) { g_stop.store(1); }

void error(const std::string &message) {
  // Standard output may be buffered while standard error is not; flushing first keeps earlier
  // progress lines ahead of the error when both go to one place.
  std::fflush(stdout);
  std::fprintf(stderr, "lumicapture: error: %s\n", message.c_str());
}

// A plain decimal number within [lo, hi]; 0 when the text is not one.
int number(const char *text, double lo, double hi, double *value) {
  // Limits the text to digits and points, since strtod would also take signs, leading spaces,
  // exponents, hexadecimal, "inf" and "nan". So "1e3" and "-1" are refused here.
  if (!*text || std::strspn(text, "0123456789.") != std::strlen(text)) return 0;
  char *end;
  // strtod sets errno on a range error but does not clear it on success, so an old value would
  // look like a failure.
  errno = 0;
  const double v = std::strtod(text, &end);
  // A text such as "1.2.3" passes the character check but stops strtod at the second point, and a
  // lone "." stops it at once; *end catches both. *value is written after this line, so a refused
  // text leaves the caller's default as it was.
  if (*end || errno || !(v >= lo && v <= hi)) return 0;
  *value = v;
  return 1;
}

// Gives -1 to run, else the exit status (after --help or a usage error).
int parse(int argc, char **argv, Options *o) {
  // Every row has a null flag, so getopt_long returns the row's last value, which the switch uses.
  // The row of zeros ends the table and must stay last.
  static const option LONG[] = {
      {"help", no_argument, nullptr, OPT_HELP},
      {"write-slides", required_argument, nullptr, OPT_WRITE_SLIDES},
      {"projector", required_argument, nullptr, OPT_PROJECTOR},
      {"rig", required_argument, nullptr, OPT_RIG},
      {"out", required_argument, nullptr, OPT_OUT},
      {"screen", required_argument, nullptr, OPT_SCREEN},
      {"camera", required_argument, nullptr, OPT_CAMERA},
      {"turntable", required_argument, nullptr, OPT_TURNTABLE},
      {"turn-command", required_argument, nullptr, OPT_TURN_COMMAND},
      {"turn-reply", required_argument, nullptr, OPT_TURN_REPLY},
      {"turn-timeout", required_argument, nullptr, OPT_TURN_TIMEOUT},
      {"camera-timeout", required_argument, nullptr, OPT_CAMERA_TIMEOUT},
      {"settle", required_argument, nullptr, OPT_SETTLE},
      {"exposure", required_argument, nullptr, OPT_EXPOSURE},
      {"gain", required_argument, nullptr, OPT_GAIN},
      {"resume", no_argument, nullptr, OPT_RESUME},
      {"overwrite", no_argument, nullptr, OPT_OVERWRITE},
      {"strict", no_argument, nullptr, OPT_STRICT},
      {"scene", required_argument, nullptr, OPT_SCENE},
      {"preview", no_argument, nullptr, OPT_PREVIEW},
      {"show-slide", required_argument, nullptr, OPT_SHOW_SLIDE},
      {nullptr, 0, nullptr, 0}};
  // Silences getopt's own messages; bad prints one line in this program's form instead.
  opterr = 0;
  int c;
  // Prints the complaint and gives EXIT_SETUP, so a case can leave parse with a single return.
  auto bad = [&](const char *what, const char *value) {
    std::fprintf(stderr, "lumicapture: %s \"%s\" %s\n", what, Quoted(value).c_str(), USAGE_HINT);
    return EXIT_SETUP;
  };
  double v;
  while ((c = getopt_long(argc, argv, "", LONG, nullptr)) != -1) {
    switch (c) {
      case OPT_HELP:
        std::fputs(USAGE, stdout);
        // Help ends parsing at once: words after it are not looked at, while a bad option before
        // it has already been reported.
        return 0;
      case OPT_WRITE_SLIDES: o->writeSlides = optarg; break;
      case OPT_PROJECTOR: o->projector = optarg; break;
      case OPT_RIG: o->rigFile = optarg; break;
      case OPT_OUT: o->out = optarg; break;
      case OPT_SCREEN:
        if (std::strcmp(optarg, "none") == 0) {
          o->screen = SCREEN_NONE;
          break;
        }
        // number accepts fractions, so the comparison with floor is what demands a whole number:
        // "1.5" is refused, "2.0" gives screen 2.
        if (!number(optarg, 0, 63, &v) || v != std::floor(v))
          return bad("--screen: not a screen number (0 to 63) or none:", optarg);
        o->screen = (int)v;
        break;
      case OPT_CAMERA:
        // A third camera is refused here, but too few are left to openCameras, because writing or
        // showing slides needs none. The order on the command line decides which is camera 1.
        if (o->cameras.size() == 2) return bad("--camera: given more than twice:", optarg);
        o->cameras.push_back(optarg);
        break;
      case OPT_TURNTABLE: o->turntable = optarg; break;
      case OPT_TURN_COMMAND: o->turnCommand = optarg; break;
      case OPT_TURN_REPLY:
        o->turnReply = optarg;
        o->turnReplyGiven = 1;
        break;
      case OPT_TURN_TIMEOUT:
        // The value goes straight into the options; it is safe to do so because number writes
        // nothing when it refuses.
        if (!number(optarg, 0.01, 3600, &o->turnTimeout)) return bad("--turn-timeout: not 0.01 to 3600 seconds:", optarg);
        break;
      case OPT_CAMERA_TIMEOUT:
        if (!number(optarg, 0.01, 3600, &o->cameraTimeout)) return bad("--camera-timeout: not 0.01 to 3600 seconds:", optarg);
        break;
      case OPT_SETTLE:
        if (!number(optarg, 0, 10000, &v) || v != std::floor(v)) return bad("--settle: not 0 to 10000 ms:", optarg);
        o->settle = (int)v;
        break;
      case OPT_EXPOSURE:
        if (!number(optarg, 0, 1e9, &o->exposure)) return bad("--exposure: not a number of the driver's units:", optarg);
        break;
      case OPT_GAIN:
        if (!number(optarg, 0, 1e9, &o->gain)) return bad("--gain: not a number of the driver's units:", optarg);
        break;
      case OPT_RESUME: o->resume = 1; break;
      case OPT_OVERWRITE: o->overwrite = 1; break;
      case OPT_STRICT: o->strict = 1; break;
      case OPT_SCENE: o->scene = optarg; break;
      case OPT_PREVIEW: o->preview = 1; break;
      case OPT_SHOW_SLIDE:
        if (!number(optarg, 1, SLIDES_COUNT, &v) || v != std::floor(v)) return bad("--show-slide: not 1 to 8:", optarg);
        o->showSlide = (int)v;
        break;
      default:
        // After an unknown long option, or one missing its value, optind is already past it, so
        // the word to quote is the one before.
        return bad("unknown or incomplete option", argv[optind - 1]);
    }
  }
  // getopt_long moves plain words behind the options, so a leftover word is found here wherever it
  // stood.
  if (optind < argc) return bad("unexpected argument", argv[optind]);
  // Each term is 0 or 1, so the sum counts the modes asked for. Zero is allowed and means a scan.
  const int modes = !o->writeSlides.empty() + o->preview + (o->showSlide > 0);
  if (modes > 1) return bad("choose one of --write-slides, --preview and --show-slide, not", "several");
  // Comparing the two truth values with != is an exclusive or: it holds when one option is given
  // without the other, and the message names the one that was given.
  if (!o->writeSlides.empty() != !o->projector.empty())
    return bad("--write-slides and --projector go together:", o->writeSlides.empty() ? "--projector" : "--write-slides");
  if (o->resume && o->overwrite) return bad("choose --resume or --overwrite, not", "both");
  return -1;
}

int writeSlides(const Options &o) {
  int w, h;
  Status s = slidesParseSize(o.projector.c_str(), &w, &h);
  // The size is parsed first, and w and h are used only once that has succeeded. No projector or
  // camera is needed for this run.
  if (s.ok) s = slidesWrite(o.writeSlides.c_str(), w, h);
  if (!s.ok) {
    error(s.message);
    return EXIT_SETUP;
  }
  std::printf("lumicapture: %d slides of %d x %d written into \"%s\"\n", SLIDES_COUNT, w, h,
              Quoted(o.writeSlides.c_str()).c_str());
  return 0;
}

// The projector, with its slides rendered at its size; or none.
struct Cast {
  // Null means that no window is open; castShow then succeeds without doing anything, so a scan
  // runs the same steps with or without a projector.
  Projector *projector = nullptr;
  // One picture per slide, rendered once at the projector's size, so that changing slides during a
  // scan costs no rendering.
  std::vector<unsigned char> slide[SLIDES_COUNT];
  int width = 0, height = 0, x = 0, y = 0;
};

// The projector must be opened first, because it reports the size at which the slides are
// rendered. The loop stops at the first failure. On failure the projector may already be open in
// cast, so the caller closes it in either case.
Status openCast(int screen, Cast *cast) {
  Status s = projOpen(screen, &g_stop, &cast->projector, &cast->width, &cast->height, &cast->x, &cast->y);
  for (int i = 0; s.ok && i < SLIDES_COUNT; i++) s = slidesRender(i, cast->width, cast->height, &cast->slide[i]);
  if (s.ok) s = projShow(cast->projector, nullptr);
  return s;
}

// Takes indices from 0 to SLIDES_COUNT - 1, or a negative one for no slide, passed on as a null
// picture. There is no check against the upper end.
Status castShow(Cast *cast, int slide) {
  if (!cast->projector) return statusOk();
  return projShow(cast->projector, slide >= 0 ? cast->slide[slide].data() : nullptr);
}

int showSlide(const Options &o) {
  // Both marks, SCREEN_UNSET and SCREEN_NONE, are negative, so this also refuses --screen none,
  // with which there would be nothing to show.
  if (o.screen < 0) {
    error("--show-slide needs --screen");
    return EXIT_SETUP;
  }
  Cast cast;
  Status s = openCast(o.screen, &cast);
  // The option counts from 1 and the arrays from 0: --show-slide 1 shows slide[0] and prints the
  // first of SLIDES_FILE_NAMES.
  if (s.ok) s = castShow(&cast, o.showSlide - 1);
  if (!s.ok) {
    error(s.message);
    projClose(cast.projector);
    return EXIT_SETUP;
  }
  std::printf("lumicapture: showing %s on screen %d (%dx%d at %d,%d); Escape or Ctrl-C ends\n",
              SLIDES_FILE_NAMES[o.showSlide - 1], o.screen, cast.width, cast.height, cast.x, cast.y);
  // The wait may be long, so the line is pushed out before it. The loop ends only through g_stop,
  // whose address openCast gave to the projector, and pumps it in short steps so that the flag is
  // seen soon.
  std::fflush(stdout);
  while (!g_stop.load()) projPump(cast.projector, 0.05);
  projClose(cast.projector);
  return 0;
}

// The rig: the file's, or lumistrip's built-in one.
Status loadRig(const Options &o, CamRig *rig) {
  if (o.rigFile.empty()) {
    *rig = camBuiltInRig();
    return statusOk();
  }
  char why[512];
  if (!rigRead(o.rigFile.c_str(), rig, why, sizeof why))
    return statusFail("rig file \"%s\": %s", Quoted(o.rigFile.c_str()).c_str(), why);
  return statusOk();
}

// The cameras, opened in order; their notes printed as warnings.
Status openCameras(const Options &o, const CamRig &rig, Grabber *cam[2], int *allSim) {
  // Cameras opened before a failure stay in cam and are not closed here. Callers therefore start
  // both entries at null and close both afterwards. *allSim can be relied on only when the result
  // is ok, since an early return leaves it half worked out.
  if (o.cameras.size() != 2) return statusFail("--camera must be given twice, camera 1 then camera 2");
  *allSim = 1;
  for (int k = 0; k < 2; k++) {
    GrabSpec spec;
    Status s = grabParse(o.cameras[k].c_str(), &spec);
    if (!s.ok) return s;
    *allSim &= spec.kind == GRAB_SIM;
    GrabSetup setup;
    setup.camera = k + 1;
    setup.rig = rig;
    setup.scene = o.scene;
    setup.settleMs = o.settle;
    setup.timeoutS = o.cameraTimeout;
    // A preview may come without --out, so the current folder stands in for it.
    setup.workFolder = o.out.empty() ? "." : o.out;
    setup.exposure = o.exposure;
    setup.gain = o.gain;
    // Each camera gets the address of the one stop flag, so a signal can be noticed while a
    // photograph is being waited for.
    setup.stop = &g_stop;
    std::vector<std::string> notes;
    s = grabOpen(spec, setup, &cam[k], &notes);
    if (!s.ok) return s;
    for (const std::string &n : notes) std::fprintf(stderr, "lumicapture: warning: %s\n", n.c_str());
  }
  return statusOk();
}

Status askToTurn(int angle) {
  std::printf("lumicapture: turn the table to %d degrees and press Enter\n", angle);
  std::fflush(stdout);
  char line[256];
  // fgets gives null both when the input ends and when a signal breaks the read. The flag tells
  // them apart, so Ctrl-C is reported as an interruption and not as a missing keyboard. What was
  // typed does not matter.
  if (!std::fgets(line, sizeof line, stdin)) {
    if (g_stop.load()) return statusFail("interrupted");
    return statusFail("no answer: the standard input ended (a manual turntable needs someone at the keyboard)");
  }
  return statusOk();
}

// Checks the command line first, then the rig and the turntable's description, and opens devices
// after that, so a mistyped option is reported before hardware is touched. Failures up to
// captureRun give EXIT_SETUP; afterwards the way the run ended decides.
int scan(const Options &o) {
  if (o.out.empty()) {
    error("a scan needs --out DIR (or --write-slides, --preview, --show-slide)");
    return EXIT_SETUP;
  }
  if (o.turntable.empty()) {
    error("a scan needs --turntable (sim, manual, serial:DEVICE:BAUD or cmd:COMMAND)");
    return EXIT_SETUP;
  }
  CamRig rig;
  Status s = loadRig(o, &rig);
  TurnSpec turnSpec;
  if (s.ok) s = turnParse(o.turntable.c_str(), &turnSpec);
  Grabber *cam[2] = {nullptr, nullptr};
  int allSim = 0;
  if (s.ok) s = openCameras(o, rig, cam, &allSim);
  // This check waits until the cameras are parsed, because allSim is known only then. Two sim
  // cameras may leave out --screen; one real camera beside a sim one may not.
  if (s.ok && o.screen == SCREEN_UNSET && !allSim)
    s = statusFail("--screen N: the projector's screen is needed with real cameras (--screen none: the slides are "
                   "cast by other means)");
  Turntable *table = nullptr;
  if (s.ok) {
    TurnSetup setup;
    setup.command = o.turnCommand;
    // A reply given by the user wins, even an empty one. Otherwise a serial turntable is expected
    // to answer with TURN_DEFAULT_REPLY, and the other kinds are given an empty reply.
    setup.reply = o.turnReplyGiven ? o.turnReply : turnSpec.kind == TURN_SERIAL ? TURN_DEFAULT_REPLY : "";
    setup.timeoutS = o.turnTimeout;
    setup.ask = askToTurn;
    setup.stop = &g_stop;
    s = turnOpen(turnSpec, setup, &table);
  }
  Cast cast;
  // Skipped for both negative marks, which leaves cast.projector null and the scan without a
  // window.
  if (s.ok && o.screen >= 0) s = openCast(o.screen, &cast);
  // Captures by reference, so it closes whatever has been opened by the time it is called. After a
  // failed setup some of these pointers are still null and are passed on as such.
  auto release = [&] {
    projClose(cast.projector);
    turnClose(table);
    grabClose(cam[0]);
    grabClose(cam[1]);
  };
  if (!s.ok) {
    error(s.message);
    release();
    return EXIT_SETUP;
  }
  std::printf("lumicapture: %d angles into \"%s/cavalo\"; cameras %s and %s, turntable %s, projector %s\n",
              rig.angleCount, Quoted(o.out.c_str()).c_str(), grabName(cam[0]).c_str(), grabName(cam[1]).c_str(),
              Quoted(o.turntable.c_str()).c_str(),
              cast.projector ? ("screen " + std::to_string(o.screen)).c_str() : "none");
  std::fflush(stdout);
  CaptureSetup setup;
  setup.rig = rig;
  setup.out = o.out;
  setup.resume = o.resume;
  setup.overwrite = o.overwrite;
  setup.strict = o.strict;
  setup.stop = &g_stop;
  CaptureHardware hw;
  // The lambda refers to the local cast, so cast has to outlive captureRun.
  hw.show = [&](int slide) { return castShow(&cast, slide); };
  hw.camera[0] = cam[0];
  hw.camera[1] = cam[1];
  hw.table = table;
  CaptureReport report;
  report.progress = [](const std::string &line) {
    std::printf("lumicapture: %s\n", line.c_str());
    std::fflush(stdout);
  };
  report.warning = [](const std::string &line) {
    // Flushed first so that a warning appears after the progress lines it belongs to.
    std::fflush(stdout);
    std::fprintf(stderr, "lumicapture: warning: %s\n", line.c_str());
  };
  CaptureResult r = captureRun(setup, hw, report);
  // The devices are closed as soon as the run ends and before its outcome is examined, so the
  // returns below need no cleaning up of their own.
  release();
  const std::string reconstruct = captureReconstructCommand(o.out, o.rigFile);
  if (r.end == CAPTURE_DONE) {
    std::printf("lumicapture: done: %zu angles in \"%s/cavalo\"%s; reconstruct them with:\n  %s\n", r.kept.size(),
                Quoted(o.out.c_str()).c_str(), r.warnings ? ", with warnings" : "", Quoted(reconstruct.c_str()).c_str());
    return 0;
  }
  error(r.status.message);
  // A refusal at setup returns before the count of angles, which is printed for the other failures
  // alone.
  if (r.end == CAPTURE_SETUP) return EXIT_SETUP;
  // With 12 angles kept of 36 this prints "12 of 36 angles complete" and suggests --resume; with
  // none kept the hint is left out.
  std::fprintf(stderr, "lumicapture: %zu of %d angles complete in \"%s/cavalo\"%s\n", r.kept.size(), rig.angleCount,
               Quoted(o.out.c_str()).c_str(), r.kept.empty() ? "" : "; --resume takes the rest");
  return r.end == CAPTURE_STRICT ? EXIT_STRICT : EXIT_FAILED;
}

int preview(const Options &o) {
  CamRig rig;
  Status s = loadRig(o, &rig);
  Grabber *cam[2] = {nullptr, nullptr};
  int allSim = 0;
  if (s.ok) s = openCameras(o, rig, cam, &allSim);
  Cast cast;
  // The projector is optional here even with real cameras: without --screen the preview runs with
  // no slide cast.
  if (s.ok && o.screen >= 0) s = openCast(o.screen, &cast);
  if (s.ok) {
    std::printf("lumicapture: preview; Right/Space the next slide, Left the previous, b black, q quit\n");
    std::fflush(stdout);
    // No turntable is opened, so the preview is given the rig's first angle and stays with it.
    s = previewRun(cam, [&](int slide) { return castShow(&cast, slide); }, camRigAngle(&rig, 0), &g_stop,
                   [](const char *line) {
                     // The probe lines are dropped unless this environment variable is set,
                     // whatever its value.
                     if (std::getenv("LUMICAPTURE_PROBE")) {
                       std::printf("lumicapture: probe: %s\n", line);
                       std::fflush(stdout);
                     }
                   });
    if (!s.ok) error(s.message);
    projClose(cast.projector);
    grabClose(cam[0]);
    grabClose(cam[1]);
    // A failure once the preview is running gives EXIT_FAILED; one while opening the rig, cameras
    // or projector takes the path below and gives EXIT_SETUP.
    return s.ok ? 0 : EXIT_FAILED;
  }
  error(s.message);
  projClose(cast.projector);
  grabClose(cam[0]);
  grabClose(cam[1]);
  return EXIT_SETUP;
}

}  // namespace

int main(int argc, char **argv) {
  Options o;
  const int status = parse(argc, argv, &o);
  if (status >= 0) return status;
  // Ctrl-C and SIGTERM ask the scan to stop between photographs; no SA_RESTART, so that
  // a wait at the keyboard ends too.
  struct sigaction sa;
  // Zeroing the structure also clears sa_flags, which is what keeps SA_RESTART off.
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = onSignal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  // Writing to a pipe whose reader has gone then fails with an error instead of ending the process
  // while devices are open.
  signal(SIGPIPE, SIG_IGN);
  // A file size limit is a full disk: the write fails and is named, the process lives on.
  signal(SIGXFSZ, SIG_IGN);
  // parse lets at most one of these modes through, so the order of the tests does not matter; the
  // scan comes last because it has no option of its own.
  if (!o.writeSlides.empty()) return writeSlides(o);
  if (o.showSlide > 0) return showSlide(o);
  if (o.preview) return preview(o);
  return scan(o);
}
