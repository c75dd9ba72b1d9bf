// The whole road from a new rig to a scan: lumisim renders chessboard photographs for a
// rig of the test's own (lenses, a tilted turntable; the turntable's board lying flat, and
// on a stand), lumicalib calibrates it, and the same rendered scan is reconstructed
// densely with the estimated rig and with the true one; the calibration is graded against
// the truth, and the scan with the estimate against the scan with the truth. The scan's
// photographs converted to PNG give the same lists and console as the BMP files.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "scanner/rig.h"
#include "simulate/calgrade.h"
#include "simulate/grade.h"
#include "simulate/scene.h"

namespace fs = std::filesystem;

static int run(const std::string &cmd) {
  int status = std::system(cmd.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

static CamRig readRig(const std::string &path) {
  CamRig rig;
  char why[512];
  EXPECT_EQ(rigRead(path.c_str(), &rig, why, sizeof why), 1) << path << ": " << why;
  return rig;
}

// The dense grade of the lists in dir against the true rig: all angles together.
static GradeRow denseGrade(const std::string &dir, const CamRig &truth) {
  const Scene sc = sceneHorse();
  std::vector<GradeRow> rows(truth.angleCount + 1);
  FILE *quiet = std::fopen("/dev/null", "w");
  EXPECT_EQ(gradeRun(&sc, dir.c_str(), nullptr, 1, quiet, rows.data(), &truth), 0);
  std::fclose(quiet);
  return rows[truth.angleCount];
}

// The lists of a scan with the calibrated rig, whose world is camera 1's frame (OpenCV's:
// y down the picture, z forwards), written into the true rig's world, where the object is.
static void intoTrueWorld(const std::string &from, const std::string &to, const CamRig &truth) {
  fs::create_directories(to);
  const CameraModel &c1 = truth.camera[0];
  for (int i = -1; i < truth.angleCount; i++) {
    const std::string name = i < 0 ? "pontos.txt" : "pontos_" + std::to_string(camRigAngle(&truth, i)) + ".txt";
    std::vector<Vec3> points;
    ASSERT_EQ(gradeReadPoints((from + "/" + name).c_str(), &points), 1);
    FILE *f = std::fopen((to + "/" + name).c_str(), "w");
    ASSERT_NE(f, nullptr);
    for (const Vec3 &p : points) {
      // This module's camera frame has y up and z backwards: OpenCV's with y and z negated.
      const double q[3] = {p.x, -p.y, -p.z};
      double w[3];
      for (int r = 0; r < 3; r++)
        w[r] = matGet(c1.R, 1, r + 1) * q[0] + matGet(c1.R, 2, r + 1) * q[1] + matGet(c1.R, 3, r + 1) * q[2];
      std::fprintf(f, "%f %f %f\n", w[0] + c1.C.x, w[1] + c1.C.y, w[2] + c1.C.z);
    }
    std::fclose(f);
  }
}

// Renders calibration photographs of the lens rig into dir/calib, the turntable's board
// lying flat (standTilt 0) or on a stand, and calibrates them into dir/estimated.json
// (angles 0 and 30 for the scan); grades the estimate against the truth, where the boards
// were seen, and gives lumicalib's report. With poses (a folder of the same rig's set), the
// boards in front of the cameras are that set's, and only the turntable's are rendered.
static std::string calibrateRendered(const std::string &dir, double standTilt, CalGrade *g,
                                     const std::string &poses = "") {
  const std::string sim = LUMISIM_BINARY, calib = LUMICALIB_BINARY;
  EXPECT_EQ(run(sim + " --calibration --rig " + FIXTURES + "/lens_rig.json --stand-tilt " + std::to_string(standTilt) +
                (poses.empty() ? "" : " --poses 0") + " --out " + dir + "/calib > " + dir + "/render.log 2>&1"),
            0);
  if (!poses.empty())
    for (const fs::directory_entry &e : fs::directory_iterator(poses))
      if (e.path().filename().string().find(" Pose ") != std::string::npos)
        fs::create_symlink(e.path(), dir + "/calib/" + e.path().filename().string());
  const std::string seen = (poses.empty() ? dir + "/calib" : poses) + "/true_rig.json";
  EXPECT_EQ(run(calib + " --in " + dir + "/calib --square 10 --angles 0,30,2 --out " + dir + "/estimated.json > " + dir +
                "/lumicalib.log"),
            0);
  const CamRig truth = readRig(dir + "/calib/true_rig.json"), estimate = readRig(dir + "/estimated.json");
  std::ifstream in(seen);
  std::stringstream text;
  text << in.rdbuf();
  const nlohmann::json j = nlohmann::json::parse(text.str());
  double box[2][4];
  for (int c = 0; c < 2; c++)
    for (int i = 0; i < 4; i++) box[c][i] = j["boards_seen"][c][i].get<double>();
  calgradeCompare(&truth, &estimate, box, g);
  std::ifstream log(dir + "/lumicalib.log");
  std::stringstream report;
  report << log.rdbuf();
  return report.str();
}

TEST(RoadTest, CalibratedRigScansAsWellAsTheTrueOne) {
  char tmpl[] = "/tmp/lumicalib_road.XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string root = tmpl, dir = root + "/flat";
  const std::string sim = LUMISIM_BINARY, strip = LUMISTRIP_BINARY;
  // The turntable's board lying flat, and on a stand tilted towards the cameras, where it
  // turns its back to them over half a turn: those photographs are left out, and the
  // others still give the axis. The flat board's rig then scans. The stand's set shares
  // the flat set's boards in front of the cameras, as a user who moves the board on the
  // turntable photographs it again and nothing else.
  const struct {
    const char *name;
    double standTilt;
    int angles;  // turntable angles at which lumicalib finds the board, at least
  } boards[] = {
      {"lying flat", 0, 12},
      {"on a stand tilted 45 degrees", 45, 4},
  };
  for (const auto &b : boards) {
    SCOPED_TRACE(b.name);
    const std::string at = b.standTilt == 0 ? dir : root + "/stand";
    ASSERT_TRUE(fs::create_directories(at));
    CalGrade g;
    const std::string report = calibrateRendered(at, b.standTilt, &g, b.standTilt == 0 ? "" : dir + "/calib");
    int photographs = 0, angles = 0;
    const size_t line = report.find("turntable: ");
    ASSERT_NE(line, std::string::npos) << report;
    ASSERT_EQ(std::sscanf(report.c_str() + line, "turntable: %d photographs at %d angles", &photographs, &angles), 2);
    EXPECT_GE(angles, b.angles) << report;
    for (int c = 0; c < 2; c++) {
      SCOPED_TRACE(c + 1);
      EXPECT_LT(std::fabs(g.camera[c].fxError), 0.001);
      EXPECT_LT(std::fabs(g.camera[c].fyError), 0.001);
      EXPECT_LT(g.camera[c].principalError, 1.0);
      EXPECT_LT(g.camera[c].lensError, 0.2);
    }
    EXPECT_LT(std::fabs(g.baselineError), 0.001);
    EXPECT_LT(g.rotationError, 0.02);
    EXPECT_LT(g.axisDirectionError, 0.05);
    EXPECT_LT(g.axisPositionError, 0.1);
  }
  const CamRig truth = readRig(dir + "/calib/true_rig.json");

  // The same scan with either rig.
  CamRig scanTruth = truth;
  scanTruth.angleCount = 2;
  FILE *f = std::fopen((dir + "/true.json").c_str(), "w");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(rigWrite(f, &scanTruth), 1);
  std::fclose(f);
  ASSERT_EQ(run(sim + " --rig " + dir + "/true.json --out " + dir + "/scan > " + dir + "/scan.log"), 0);
  for (const char *rig : {"true", "estimated"}) {
    ASSERT_EQ(run(strip + " --dense --rig " + dir + "/" + rig + ".json --in " + dir + "/scan/cavalo --out " + dir + "/" +
                  rig + " > " + dir + "/" + rig + ".log 2>&1"),
              0)
        << rig;
  }
  // The scan's photographs as a camera that writes PNG leaves them (ImageMagick chooses
  // the PNG's kind: grey, palette or colour): the same lists and console, byte for byte.
  // (The fastest deflate level: the kind and the row filters are what the reader meets.)
  ASSERT_EQ(run("mkdir -p " + dir + "/png/cavalo && cd " + dir + "/scan/cavalo && for f in *.bmp; do convert \"$f\" " +
                "-define png:compression-level=1 \"../../png/cavalo/${f%.bmp}.png\" || exit 1; done"),
            0);
  ASSERT_EQ(run(strip + " --dense --rig " + dir + "/true.json --in " + dir + "/png/cavalo --out " + dir +
                "/png > " + dir + "/png.log 2>&1"),
            0);
  EXPECT_EQ(run("cmp " + dir + "/true.log " + dir + "/png.log"), 0);
  for (const char *list : {"pontos.txt", "pontos_0.txt", "pontos_30.txt"})
    EXPECT_EQ(run("cmp " + dir + "/true/" + list + " " + dir + "/png/" + list), 0) << list;

  intoTrueWorld(dir + "/estimated", dir + "/estimated_in_true_world", scanTruth);
  const GradeRow t = denseGrade(dir + "/true", scanTruth), e = denseGrade(dir + "/estimated_in_true_world", scanTruth);
  ASSERT_GT(t.places, 0);
  ASSERT_GT(e.points, 0);
  const double recallT = 100.0 * t.found / t.places, recallE = 100.0 * e.found / e.places;
  EXPECT_GE(recallE, recallT - 1.0);
  EXPECT_LE(e.rmsInliers, 1.25 * t.rmsInliers);
  EXPECT_LE(100.0 * e.outliers / e.points, 0.3);
  std::printf("recall %.1f %% / %.1f %%, RMS %.4f / %.4f, outliers %d of %d / %d of %d (estimated / true rig)\n",
              recallE, recallT, e.rmsInliers, t.rmsInliers, e.outliers, e.points, t.outliers, t.points);
  if (!HasFailure()) fs::remove_all(root);
}
