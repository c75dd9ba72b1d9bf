#include <gtest/gtest.h>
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

static std::string readText(const std::string &path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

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
    c.f = c.fy = c.f * 0.625;
    c.cx = 319.5;
    c.cy = 239.5;
  }
  rig.angleCount = 4;
  return rig;
}

class LumicalibTest : public ::testing::Test {
 protected:
  static std::string root, base, frontal;
  static ChessBoard board;

  // One rendered set for all cases (8 poses, 4 turntable angles), and the same poses
  // turned to face camera 1 squarely: boards that do not change tilt.
  static void SetUpTestSuite() {
    char tmpl[] = "/tmp/lumicalib_test.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root = tmpl;
    base = root + "/base";
    frontal = root + "/frontal";
    const CamRig rig = smallRig();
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
      const Vec3 centre = chessCorner(board, q, 0, 0);
      q.ex = geomNormalize(v.bx);
      q.ey = geomNormalize(geomScale(-1, v.by));
      q.origin = centre;
      if (!chessInView(&rig, 1, board, q) || !chessInView(&rig, 2, board, q)) continue;
      made++;
      for (int c = 1; c <= 2; c++) {
        Image *img = chessRender(&rig, c, board, q, &s, 100 + p * 2 + c);
        ASSERT_NE(img, nullptr);
        char name[128];
        calsetPoseName(name, sizeof name, c, made, "bmp");
        ASSERT_EQ(imgWriteBMP(img, (frontal + "/" + name).c_str()), 1);
        imgDestroy(img);
      }
    }
    ASSERT_GE(made, 6);
  }
  static void TearDownTestSuite() { fs::remove_all(root); }
};
std::string LumicalibTest::root, LumicalibTest::base, LumicalibTest::frontal;
ChessBoard LumicalibTest::board;

// A folder of links to the photographs of from that keep passes.
static void linkSet(const std::string &from, const std::string &to, std::function<bool(const std::string &)> keep) {
  fs::create_directories(to);
  for (const auto &e : fs::directory_iterator(from)) {
    const std::string name = e.path().filename().string();
    int kind, camera, number, ext;
    if (calsetParseName(name.c_str(), &kind, &camera, &number, &ext) && keep(name))
      fs::create_symlink(e.path(), to + "/" + name);
  }
}

static bool isTurntable(const std::string &name) { return name.find("Rotacao") != std::string::npos; }

// Each way a calibration cannot be made ends with status 2, a line naming the fault and,
// where photographs would help, a line saying which; the rig file already there is left as
// it was. A complete set writes a rig file that lumistrip reads, in place of the old one.
TEST_F(LumicalibTest, EachFaultIsNamedAndNoRigIsWritten) {
  const std::string square = " --square " + std::to_string(board.square);
  const struct {
    const char *name;
    std::function<void(const std::string &dir)> make;
    const char *args;
    int status;
    const char *message;  // in the error stream
    int next;             // a line says what to photograph next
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
  };
  int n = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = root + "/case" + std::to_string(n++);
    c.make(dir + "/in");
    std::ofstream(dir + "/rig.json") << "old\n";
    const int status = run(std::string(LUMICALIB_BINARY) + " --in " + dir + "/in --out " + dir + "/rig.json" + square +
                           c.args + " > " + dir + "/out.txt 2> " + dir + "/err.txt");
    const std::string err = readText(dir + "/err.txt");
    EXPECT_EQ(status, c.status) << err;
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
    EXPECT_EQ(err.find("lumicalib: next: ") != std::string::npos, (bool)c.next) << err;
    if (c.status != 0) {
      EXPECT_EQ(readText(dir + "/rig.json"), "old\n");
      continue;
    }
    CamRig rig;
    char why[512];
    EXPECT_EQ(rigRead((dir + "/rig.json").c_str(), &rig, why, sizeof why), 1) << why;
    EXPECT_EQ(rig.angleCount, 4);
    EXPECT_EQ(rig.angleStep, 30);
    for (const auto &e : fs::directory_iterator(dir)) EXPECT_EQ(e.path().filename().string().find(".tmp."), std::string::npos);
  }
}
