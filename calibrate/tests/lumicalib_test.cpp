/*
 * Runs the lumicalib program on prepared folders of chessboard photographs and checks its exit
 * status, its messages and the rig file it writes. The photographs are rendered once for the suite
 * into a temporary folder, and the tests build their input folders mainly from symbolic links to
 * them, leaving out, renaming or replacing a few files to bring about one fault at a time. The
 * program is started through the shell with its output sent to files, which are then read back and
 * searched. Besides the table of faults, the tests cover calibrating in two steps, a board moved
 * between the cameras' photographs, and how the output file is put in place.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "calibrate/calset.h"
#include "scanner/rig.h"
#include "simulate/calphotos.h"

namespace fs = std::filesystem;

// A file that cannot be opened gives an empty string, not an error, so a missing file shows up as
// a failed comparison in the caller.
static std::string readText(const std::string &path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Gives the exit code of the shell that ran cmd, or -1 when it did not exit normally, so a crash
// cannot pass for a status the tests expect.
static int run(const std::string &cmd) {
  int status = std::system(cmd.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The built-in rig at 640 x 480 and four turntable angles, for sets that render quickly.
static CamRig smallRig() {
  CamRig rig = camBuiltInRig();
  for (CameraModel &c : rig.camera) {
    c.width = 640;
    c.height = 480;
    // The right-hand assignment goes first, so fy takes the scaled f too and its own former value
    // is dropped: the pixels are square afterwards.
    c.f = c.fy = c.f * 0.625;
    // The middle of the picture with pixel centres at whole numbers: (640 - 1) / 2 = 319.5, and
    // (480 - 1) / 2 = 239.5 for the rows.
    c.cx = 319.5;
    c.cy = 239.5;
  }
  // With the rig's step of 30 degrees the angles are 0, 30, 60 and 90; the cases below name
  // photographs by them.
  rig.angleCount = 4;
  return rig;
}

// Holds the rendered photographs that the tests share. They are made once, before the first test,
// and must stay unchanged: a test works in a folder of its own under root and reaches them through
// links.
class LumicalibTest : public ::testing::Test {
 protected:
  // base holds the complete set, frontal the boards without change of tilt; both lie under root,
  // so removing root clears them and the tests' folders together.
  static std::string root, base, frontal;
  static ChessBoard board;

  // One rendered set for all cases (8 poses, 4 turntable angles), and the same poses
  // turned to face camera 1 squarely: boards that do not change tilt.
  static void SetUpTestSuite() {
    // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/lumicalib_test.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root = tmpl;
    base = root + "/base";
    frontal = root + "/frontal";
    const CamRig rig = smallRig();
    // The square's size is worked out from the rig, so the tests must hand the same value to
    // lumicalib with --square.
    board = {9, 6, chessDefaultSquare(&rig, 9)};
    RenderSettings s = renderDefaults();
    ASSERT_EQ(calphotosWrite(&rig, board, 0, 8, &s, 2, base.c_str()), 0);
    ChessPose poses[8];
    ASSERT_EQ(chessFrontPoses(&rig, board, 8, 3, poses), 1);
    fs::create_directories(frontal);
    const RenderView v = renderRigCameraView(&rig, 1);
    int made = 0;
    for (int p = 0; p < 8; p++) {
      ChessPose q = poses[p];
      // The board is turned about its corner (0, 0), which keeps its place despite the variable's
      // name; the middle of the board moves.
      const Vec3 centre = chessCorner(board, q, 0, 0);
      // All the boards get the same two axes, taken from camera 1's view, so the poses differ in
      // position alone. That is what leaves the calibration ill-determined.
      q.ex = geomNormalize(v.bx);
      q.ey = geomNormalize(geomScale(-1, v.by));
      q.origin = centre;
      // Turning a board can push it out of a picture. Such a pose is dropped for both cameras,
      // since a photograph without its partner would be refused for another reason.
      if (!chessInView(&rig, 1, board, q) || !chessInView(&rig, 2, board, q)) continue;
      made++;
      for (int c = 1; c <= 2; c++) {
        // The last argument differs from picture to picture: p = 0 gives 101 and 102 for the two
        // cameras, p = 1 gives 103 and 104.
        Image *img = chessRender(&rig, c, board, q, &s, 100 + p * 2 + c);
        ASSERT_NE(img, nullptr);
        char name[128];
        // Numbered by made and not by p, so the names have no gaps: if the third pose is dropped,
        // the fourth becomes Pose 03.
        calsetPoseName(name, sizeof name, c, made, "bmp");
        ASSERT_EQ(imgWriteBMP(img, (frontal + "/" + name).c_str()), 1);
        imgDestroy(img);
      }
    }
    // Five pairs are refused as too few in a case below, so the frontal set needs more than that
    // for its tilt to be what is found wrong.
    ASSERT_GE(made, 6);
  }
  static void TearDownTestSuite() { fs::remove_all(root); }
};
std::string LumicalibTest::root, LumicalibTest::base, LumicalibTest::frontal;
ChessBoard LumicalibTest::board;

// A folder of links to the photographs of from that keep passes.
static void linkSet(const std::string &from, const std::string &to, std::function<bool(const std::string &)> keep) {
  // Makes the parents as well, and the tests rely on it: their own folder comes into being here,
  // before they write anything else into it.
  fs::create_directories(to);
  for (const auto &e : fs::directory_iterator(from)) {
    const std::string name = e.path().filename().string();
    int kind, camera, number, ext;
    // The link holds the path as it was listed, so from must be absolute; a relative one would be
    // looked up from inside to. Other files in from, whose names do not parse as photographs, are
    // passed over.
    if (calsetParseName(name.c_str(), &kind, &camera, &number, &ext) && keep(name))
      fs::create_symlink(e.path(), to + "/" + name);
  }
}

// Turntable photographs are named like "Camera 1 Rotacao 030.bmp", those of the boards held in
// front like "Camera 1 Pose 03.bmp".
static bool isTurntable(const std::string &name) { return name.find("Rotacao") != std::string::npos; }
static bool all(const std::string &) { return true; }

// The first bytes of a JPEG of the rig's size (OpenCV's stereo sample), cut short.
static void truncatedJpeg(const std::string &to) {
  const std::string whole = readText(std::string(FIXTURES) + "/opencv_stereo/left01.jpg");
  // The unnamed stream is destroyed at the end of the statement, which flushes and closes the file
  // before lumicalib reads it.
  std::ofstream(to, std::ios::binary) << whole.substr(0, whole.size() / 2);
}

// Each way a calibration cannot be made ends with status 2, a line naming the fault and,
// where photographs would help, a line saying which; the rig file already there is left as
// it was. A complete set writes a rig file that lumistrip reads, in place of the old one.
TEST_F(LumicalibTest, EachFaultIsNamedAndNoRigIsWritten) {
  // Put before a case's own arguments on the command line, so a case can override it with a second
  // --square.
  const std::string square = " --square " + std::to_string(board.square);
  const struct {
    const char *name;
    // Receives the input folder, not its parent, and must create it, also when the case is about
    // the arguments alone.
    std::function<void(const std::string &dir)> make;
    const char *args;
    int status;
    const char *message;  // in the error stream
    int next;             // a line says what to photograph next
    // This field and the next come last and have defaults, so the rows that do not need them can
    // leave them out.
    const char *printed = nullptr;  // in the standard output (the cameras' figures before a refusal)
    const char *in = nullptr;       // the folder's name (default "in")
  } cases[] = {
      {"a complete set", [](const std::string &d) { linkSet(base, d, [](const std::string &) { return true; }); }, "",
       0, "", 0},
      {"a folder without boards",
       [](const std::string &d) {
         fs::create_directories(d);
         std::ofstream(d + "/notes.txt") << "nothing\n";
       },
       "", 2, "no calibration photographs in", 1},
      {"a board size that does not match",
       [](const std::string &d) { linkSet(base, d, [](const std::string &) { return true; }); }, " --board 8x6", 2,
       "no board of 8x6 inner corners in ", 1},
      {"a pose of one camera only",
       [](const std::string &d) {
         linkSet(base, d, [](const std::string &n) { return n != "Camera 2 Pose 03.bmp"; });
       },
       "", 2, "\"Camera 1 Pose 03.bmp\" has no partner", 1},
      {"mixed picture sizes",
       [](const std::string &d) {
         // The name is left out of the links first. Writing to a linked name would follow the link
         // and overwrite the shared photograph in base, spoiling the cases after this one.
         linkSet(base, d, [](const std::string &n) { return n != "Camera 2 Pose 05.bmp"; });
         Image *small = imgCreate(320, 240);
         imgWriteBMP(small, (d + "/Camera 2 Pose 05.bmp").c_str());
         imgDestroy(small);
       },
       "", 2, "mixed picture sizes", 0},
      {"a photograph that is no picture",
       [](const std::string &d) {
         linkSet(base, d, [](const std::string &n) { return n != "Camera 1 Pose 02.bmp"; });
         std::ofstream(d + "/Camera 1 Pose 02.bmp") << "not a picture";
       },
       "", 2, "Camera 1 Pose 02.bmp\" cannot be read as a picture", 0},
      {"too few pairs",
       [](const std::string &d) {
         // Names are compared as text: "Camera 1 Pose 05.bmp" sorts before "Camera 1 Pose 06" and
         // is kept, while "Camera 1 Pose 06.bmp" is longer than that prefix, sorts after it and
         // goes. Camera 2 needs its own range, so poses 01 to 05 remain for both cameras.
         linkSet(base, d, [](const std::string &n) { return isTurntable(n) || n.find("Pose 0") == std::string::npos ||
                                                            n < "Camera 1 Pose 06" || (n > "Camera 2" && n < "Camera 2 Pose 06"); });
       },
       "", 2, "too few to calibrate it", 1},
      {"turntable photographs of two angles",
       [](const std::string &d) {
         linkSet(base, d, [](const std::string &n) { return !isTurntable(n) || n.find("Rotacao 000") != std::string::npos || n.find("Rotacao 030") != std::string::npos; });
       },
       "", 2, "found at 2 angle(s)", 1},
      {"boards that do not change tilt",
       [](const std::string &d) {
         linkSet(frontal, d, [](const std::string &) { return true; });
         // The turntable's photographs come from the ordinary set, so the poses' lack of tilt is
         // the one thing changed. The two sets of names do not overlap, and no link is made twice.
         linkSet(base, d, isTurntable);
       },
       "", 2, "ill-determined", 1},
      {"an unknown option", [](const std::string &d) { fs::create_directories(d); }, " --bogus", 2,
       "unknown option \"--bogus\"", 0},
      {"a bad board", [](const std::string &d) { fs::create_directories(d); }, " --board 9by6", 2,
       "--board takes COLSxROWS", 0},
      // The later --in wins; its newline is printed escaped, so the message keeps one line.
      {"a folder name with a newline", [](const std::string &d) { fs::create_directories(d); },
       " --in 'no such\nfolder'", 2, "cannot read the folder \"no such\\nfolder\": ", 0},
      // A photograph the user meant is never skipped without a word.
      {"a pose without its zero",
       [](const std::string &d) {
         // The set stays complete, with pose 05 under its proper name too, so the refusal can come
         // from the extra name alone.
         linkSet(base, d, all);
         fs::create_symlink(base + "/Camera 1 Pose 05.bmp", d + "/Camera 1 Pose 5.bmp");
       },
       "", 2, "\"Camera 1 Pose 5.bmp\" in \"", 0},
      {"pose 109",
       [](const std::string &d) {
         linkSet(base, d, all);
         fs::create_symlink(base + "/Camera 1 Pose 05.bmp", d + "/Camera 1 Pose 109.bmp");
       },
       "", 2, "\"Camera 1 Pose 109.bmp\" in", 0},
      {"an angle of two digits",
       [](const std::string &d) {
         linkSet(base, d, [](const std::string &n) { return n != "Camera 1 Rotacao 030.bmp"; });
         fs::create_symlink(base + "/Camera 1 Rotacao 030.bmp", d + "/Camera 1 Rotacao 30.bmp");
       },
       "", 2, "turntable angles are written with three digits (\"Camera 1 Rotacao 030.bmp\")", 0},
      {"a board whose side wraps around", [](const std::string &d) { fs::create_directories(d); },
       " --board 4294967305x6", 2, "--board takes COLSxROWS inner corners, 2 to 100 each, not \"4294967305x6\"", 0},
      {"a square too small for OpenCV", [](const std::string &d) { fs::create_directories(d); }, " --square 1e-308", 2,
       "--square takes a size from 0.001 to 100000, not \"1e-308\"", 0},
      {"a square too small for the turntable", [](const std::string &d) { fs::create_directories(d); },
       " --square 1e-30", 2, "--square takes a size from 0.001", 0},
      // Camera 1's photograph of angle 60 named as its angle 30: named, after the cameras.
      {"a misnamed turntable photograph",
       [](const std::string &d) {
         linkSet(base, d, [](const std::string &n) {
           return n != "Camera 1 Rotacao 030.bmp" && n != "Camera 1 Rotacao 060.bmp";
         });
         // Camera 1 then has no photograph at 60. The poses are untouched, so the cameras are
         // calibrated and their stereo line printed before the turntable is refused.
         fs::create_symlink(base + "/Camera 1 Rotacao 060.bmp", d + "/Camera 1 Rotacao 030.bmp");
       },
       "", 2, "\"Camera 1 Rotacao 030.bmp\": the board there lies 30.", 1, "stereo: 8 pairs"},
      {"a truncated JPEG",
       [](const std::string &d) {
         linkSet(base, d, [](const std::string &n) { return n != "Camera 1 Pose 02.bmp"; });
         truncatedJpeg(d + "/Camera 1 Pose 02.jpg");
       },
       "", 2, "Camera 1 Pose 02.jpg\" is truncated", 0},
      // Refused at once, never waited for (the test runs under a time limit).
      {"a FIFO named as a photograph",
       [](const std::string &d) {
         linkSet(base, d, [](const std::string &n) { return n != "Camera 1 Pose 03.bmp"; });
         // Opening a FIFO for reading blocks until something opens it for writing, and nothing
         // here does, so a program that simply opened it would hang.
         mkfifo((d + "/Camera 1 Pose 03.bmp").c_str(), 0600);
       },
       "", 2, "Camera 1 Pose 03.bmp\" is not a regular file", 0},
      // OpenCV's decoders wrote the path of a broken photograph as it is: an escape
      // sequence in the folder's name reached the terminal.
      {"a folder named with an escape sequence",
       [](const std::string &d) {
         linkSet(base, d, [](const std::string &n) { return n != "Camera 2 Pose 04.bmp"; });
         const std::string bmp = readText(base + "/Camera 2 Pose 04.bmp");
         // Half the file still begins with a whole BMP header, so it looks like a picture until
         // its pixels run out.
         std::ofstream(d + "/Camera 2 Pose 04.bmp", std::ios::binary) << bmp.substr(0, bmp.size() / 2);
       },
       "", 2, "\\x1b]0;title\\x07/Camera 2 Pose 04.bmp\" cannot be read", 0, "", "in\x1b]0;title\a"},
  };
  int n = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // The folder is numbered by the case's place in the table, so the cases do not see one
    // another's files. dir is declared first because in is built from it.
    const std::string dir = root + "/case" + std::to_string(n++), in = dir + "/" + (c.in ? c.in : "in");
    // Must come before the rig file is written: make creates dir along with the input folder, and
    // an output stream does not create folders.
    c.make(in);
    std::ofstream(dir + "/rig.json") << "old\n";
    // The folder's name through the environment: the shell need not quote it.
    setenv("LUMICALIB_TEST_IN", in.c_str(), 1);
    // A run past 60 seconds is ended by timeout with status 124, which no case expects. The
    // folder's name stays one word inside the double quotes whatever it holds, whereas c.args is
    // parsed by the shell, so a case quotes its own.
    const int status = run("timeout 60 " + std::string(LUMICALIB_BINARY) + " --in \"$LUMICALIB_TEST_IN\" --out " + dir +
                           "/rig.json" + square + c.args + " > " + dir + "/out.txt 2> " + dir + "/err.txt");
    const std::string err = readText(dir + "/err.txt"), out = readText(dir + "/out.txt");
    EXPECT_EQ(status, c.status) << err;
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
    // Checked in both directions: advice on what to photograph next must also be absent where more
    // photographs would not help.
    EXPECT_EQ(err.find("lumicalib: next: ") != std::string::npos, (bool)c.next) << err;
    if (c.printed) {
      EXPECT_NE(out.find(c.printed), std::string::npos) << out;
    }
    // Nothing from outside drives the terminal.
    EXPECT_EQ((err + out).find('\x1b'), std::string::npos) << err;
    if (c.status != 0) {
      EXPECT_EQ(readText(dir + "/rig.json"), "old\n");
      continue;
    }
    CamRig rig;
    char why[512];
    // The placeholder text "old" is no rig, so a successful read shows that the file was replaced.
    EXPECT_EQ(rigRead((dir + "/rig.json").c_str(), &rig, why, sizeof why), 1) << why;
    EXPECT_EQ(rig.angleCount, 4);
    EXPECT_EQ(rig.angleStep, 30);
    // A temporary file left beside the rig would show up here by the .tmp. in its name.
    for (const auto &e : fs::directory_iterator(dir)) EXPECT_EQ(e.path().filename().string().find(".tmp."), std::string::npos);
  }
}

// Runs the program with args and returns its standard output followed by its error stream, with
// the exit code in status. args goes to the shell as it is, so paths in it must need no quoting;
// dir must exist, and its out.txt and err.txt are overwritten by the next call.
static std::string lumicalib(const std::string &args, const std::string &dir, int *status) {
  *status = run(std::string(LUMICALIB_BINARY) + args + " > " + dir + "/out.txt 2> " + dir + "/err.txt");
  return readText(dir + "/out.txt") + readText(dir + "/err.txt");
}

// The cameras alone, then the turntable with the cameras held: the same rig as one run of
// both. The poses' photographs without the turntable's give a rig of the cameras only.
TEST_F(LumicalibTest, CamerasFirstTurntableLater) {
  const std::string dir = root + "/later", square = " --square " + std::to_string(board.square);
  linkSet(base, dir + "/poses", [](const std::string &n) { return !isTurntable(n); });
  linkSet(base, dir + "/turntable", isTurntable);
  int status;
  std::string said = lumicalib(" --in " + dir + "/poses --out " + dir + "/cameras.json" + square, dir, &status);
  ASSERT_EQ(status, 0) << said;
  EXPECT_NE(said.find("no turntable photographs: the rig has the cameras only"), std::string::npos) << said;
  CamRig cameras, later, once;
  char why[512];
  ASSERT_EQ(rigRead((dir + "/cameras.json").c_str(), &cameras, why, sizeof why), 1) << why;
  EXPECT_EQ(cameras.turntable, 0);
  // Only the turntable's photographs are in this folder, so the cameras can come from nowhere but
  // the rig given with --rig.
  said = lumicalib(" --rig " + dir + "/cameras.json --in " + dir + "/turntable --out " + dir + "/later.json" + square, dir,
                   &status);
  ASSERT_EQ(status, 0) << said;
  EXPECT_NE(said.find("camera 1: held as given"), std::string::npos) << said;
  said = lumicalib(" --in " + base + " --out " + dir + "/once.json" + square, dir, &status);
  ASSERT_EQ(status, 0) << said;
  ASSERT_EQ(rigRead((dir + "/later.json").c_str(), &later, why, sizeof why), 1) << why;
  ASSERT_EQ(rigRead((dir + "/once.json").c_str(), &once, why, sizeof why), 1) << why;
  EXPECT_EQ(later.turntable, 1);
  // The largest difference of any kind between the two rigs' cameras: focal length as a ratio,
  // principal point as a fraction of the focal length, position in the rig's units, and the lens
  // coefficients as they are. One small limit then serves for all.
  double camera = 0;
  for (int c = 0; c < 2; c++) {
    const CameraModel &a = later.camera[c], &b = once.camera[c];
    camera = std::max({camera, std::fabs(a.f / b.f - 1), std::fabs(a.cx - b.cx) / a.f, std::fabs(a.C.x - b.C.x),
                       std::fabs(a.C.y - b.C.y), std::fabs(a.C.z - b.C.z)});
    for (int k = 0; k < CAM_DISTORTION; k++) camera = std::max(camera, std::fabs(a.k[k] - b.k[k]));
  }
  const Vector d = later.axisDirection, e = once.axisDirection;
  // The angle between the axes from their normalised dot product. Rounding can bring the quotient
  // just above 1, where acos gives NaN, hence the min.
  const double turn = std::acos(std::min(1.0, (d.x * e.x + d.y * e.y + d.z * e.z) /
                                                  std::sqrt((d.x * d.x + d.y * d.y + d.z * d.z) * (e.x * e.x + e.y * e.y + e.z * e.z)))) *
                      180 / 3.14159265358979;
  const double moved = std::sqrt(std::pow(later.axisPoint.x - once.axisPoint.x, 2) +
                                 std::pow(later.axisPoint.y - once.axisPoint.y, 2) +
                                 std::pow(later.axisPoint.z - once.axisPoint.z, 2));
  std::printf("two steps against one: cameras %.3g, axis %.3g degrees, axis point %.3g units\n", camera, turn, moved);
  EXPECT_LT(camera, 1e-9);
  // Hardly more than acos can resolve near 1: the nearest double below 1 already gives about
  // 1.5e-8 radians, or 8.5e-7 degrees.
  EXPECT_LT(turn, 1e-6);
  // The limit is scaled by the square, as the axis point is a length and depends on the board's
  // units.
  EXPECT_LT(moved, 1e-6 * board.square);
  EXPECT_EQ(later.angleCount, once.angleCount);
}

// A board moved between the two cameras' photographs of a pose is warned about and kept;
// --drop-worst leaves it out of the pair and calibrates again.
TEST_F(LumicalibTest, MovedBoardWarnedAndDroppedOnRequest) {
  const std::string dir = root + "/moved", square = " --square " + std::to_string(board.square);
  linkSet(base, dir + "/in", [](const std::string &n) { return !isTurntable(n) && n != "Camera 2 Pose 04.bmp"; });
  // Camera 2's pose 04 now shows the board where it was for pose 05. Each photograph is good by
  // itself, so the fault can be seen only when the pair is compared.
  fs::create_symlink(base + "/Camera 2 Pose 05.bmp", dir + "/in/Camera 2 Pose 04.bmp");
  int status;
  std::string said = lumicalib(" --in " + dir + "/in" + square, dir, &status);
  EXPECT_EQ(status, 0) << said;
  EXPECT_NE(said.find("warning: pose 04: stereo RMS"), std::string::npos) << said;
  EXPECT_NE(said.find("worst pairs: pose 04 "), std::string::npos) << said;
  // All 8 pairs are still used, the warned one among them; with --drop-worst below, 7 remain.
  EXPECT_NE(said.find("stereo: 8 pairs"), std::string::npos) << said;
  said = lumicalib(" --in " + dir + "/in --drop-worst" + square, dir, &status);
  EXPECT_EQ(status, 0) << said;
  EXPECT_NE(said.find("pose 04: stereo RMS"), std::string::npos) << said;
  EXPECT_NE(said.find("left out of the pair"), std::string::npos) << said;
  EXPECT_NE(said.find("stereo: 7 pairs"), std::string::npos) << said;
  // Once the pair is left out its figure is still reported, but no longer as a warning.
  EXPECT_EQ(said.find("warning:"), std::string::npos) << said;
}

// --out as lumistrip writes its lists: a device is written in place (and /dev/full fails),
// a link's target is replaced and the link stays; SIGTERM between the temporary file and
// its rename leaves no temporary behind (rename_sigterm.so raises it in rename).
TEST_F(LumicalibTest, RigFileWrittenAsListsAre) {
  const std::string dir = root + "/out", square = " --square " + std::to_string(board.square);
  linkSet(base, dir + "/in", [](const std::string &n) { return !isTurntable(n); });
  const std::string args = " --in " + dir + "/in" + square + " --out ";
  int status;
  // Character devices 1:3 and 1:7 are Linux's null and full. Nodes of the test's own are used, so
  // a program that replaced one would not damage the system's. Making them needs privilege, so
  // without it this part is passed over.
  if (mknod((dir + "/null").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0) {
    std::string said = lumicalib(args + dir + "/null", dir, &status);
    EXPECT_EQ(status, 0) << said;
    struct stat st;
    ASSERT_EQ(stat((dir + "/null").c_str(), &st), 0);
    // Had a temporary file been renamed over the node, a regular file would stand here.
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    ASSERT_EQ(mknod((dir + "/full").c_str(), S_IFCHR | 0666, makedev(1, 7)), 0);
    said = lumicalib(args + dir + "/full", dir, &status);
    // A failed write ends with status 1, apart from the 2 of a calibration that cannot be made.
    EXPECT_EQ(status, 1) << said;
    EXPECT_NE(said.find("lumicalib: cannot write \"" + dir + "/full\": No space left on device"), std::string::npos)
        << said;
    ASSERT_EQ(stat((dir + "/full").c_str(), &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
  } else {
    std::printf("devices not made here (%s): only the link and the signal are checked\n", std::strerror(errno));
  }
  fs::create_directories(dir + "/real");
  std::ofstream(dir + "/real/rig.json") << "old\n";
  // A relative target is looked up from the link's own folder, so this leads to real/rig.json
  // under dir.
  fs::create_symlink("real/rig.json", dir + "/link.json");
  std::string said = lumicalib(args + dir + "/link.json", dir, &status);
  EXPECT_EQ(status, 0) << said;
  EXPECT_TRUE(fs::is_symlink(dir + "/link.json"));
  CamRig rig;
  char why[512];
  EXPECT_EQ(rigRead((dir + "/real/rig.json").c_str(), &rig, why, sizeof why), 1) << why;

  fs::create_directories(dir + "/killed");
  std::ofstream(dir + "/killed/rig.json") << "old\n";
  // The variables are set for this one command. The ASan option lets an instrumented lumicalib
  // start although the preloaded library comes before ASan's runtime.
  const int killed = std::system(("LD_PRELOAD=" + std::string(RENAME_SIGTERM) + " ASAN_OPTIONS=verify_asan_link_order=0 " +
                                  LUMICALIB_BINARY + args + dir + "/killed/rig.json > /dev/null 2>&1")
                                     .c_str());
  // SIGTERM is 15, so the expected status is 143. The raw status is kept so that a failure prints
  // it whole.
  EXPECT_TRUE(WIFEXITED(killed) && WEXITSTATUS(killed) == 128 + SIGTERM) << killed;
  EXPECT_EQ(readText(dir + "/killed/rig.json"), "old\n");
  // The old rig must be the folder's sole entry, which rules out a leftover temporary under any
  // name.
  for (const auto &e : fs::directory_iterator(dir + "/killed"))
    EXPECT_EQ(e.path().filename().string(), "rig.json");
}
