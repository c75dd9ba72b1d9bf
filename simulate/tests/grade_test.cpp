#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "simulate/grade.h"
#include "simulate/render_pattern.h"
#include "simulate/render_truth.h"
#include "simulate/render_view.h"
#include "simulate/render.h"
#include "algebra/mat.h"
#include "scanner/rig.h"

namespace fs = std::filesystem;

// A fresh folder, removed with what it holds.
struct Folder {
  fs::path path;
  Folder() {
    char tmpl[] = "/tmp/lumisim-test-XXXXXX";
    path = mkdtemp(tmpl);
  }
  ~Folder() { fs::remove_all(path); }
  std::string operator/(const char *name) const { return (path / name).string(); }
};

static void writeText(const std::string &path, const std::string &text) { std::ofstream(path) << text; }

// Points at known distances from the sphere scene's surface (radius 30 about (0, -10, 0)).
static Vec3 offSphere(double distance, double dx, double dy, double dz) {
  Vec3 d = geomNormalize(Vec3{dx, dy, dz});
  return geomAxpy(30 + distance, d, Vec3{0, -10, 0});
}

TEST(GradeTest, PointsAgainstTheSurface) {
  Scene sc = sceneSphere();
  struct Row {
    const char *name;
    std::vector<Vec3> points;
    int inliers, outliers;
    double rmsInliers, p95;
  } rows[] = {
      {"on the surface", {offSphere(0, 1, 0, 0), offSphere(0, 0, 1, 1)}, 2, 0, 0, 0},
      {"near and far",
       {offSphere(0.5, 1, 0, 0), offSphere(-1.5, 0, 1, 0), offSphere(3, 0, 0, 1)},
       1, 1, std::sqrt((0.25 + 2.25) / 2), 3},
      {"inside by more than the outlier distance", {offSphere(-10, 1, 1, 1)}, 0, 1, 0, 10},
      {"none", {}, 0, 0, 0, 0},
      // Points that are nowhere (read from "nan", "inf", "1e400") or far away count as
      // outliers, never as found.
      {"not finite or far",
       {Vec3{NAN, NAN, NAN}, Vec3{INFINITY, 0, 0}, Vec3{0, -INFINITY, 0}, Vec3{1e300, 0, 0},
        offSphere(0, 1, 0, 0)},
       1, 4, 0, INFINITY},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    GradeRow g = gradePoints(&sc, 0, r.points);
    EXPECT_EQ(g.points, (int)r.points.size());
    EXPECT_EQ(g.inliers, r.inliers);
    EXPECT_EQ(g.outliers, r.outliers);
    EXPECT_NEAR(g.rmsInliers, r.rmsInliers, 1e-9);
    if (std::isinf(r.p95))
      EXPECT_EQ(g.p95, r.p95);
    else
      EXPECT_NEAR(g.p95, r.p95, 1e-9);
  }
}

// A point of the horse at angle 0, turned as the turntable turns, is on the surface at
// that angle; left unturned it is not, so a list graded at the wrong angle shows it.
TEST(GradeTest, EachAngleIsGradedInItsOwnPose) {
  Scene sc = sceneHorse();
  Vec3 nose = {54, 17, 0};
  Vec3 turned = geomFromVector(matTransform(matRotation(90, 0, 1, 0), geomToVector(nose)));
  EXPECT_EQ(gradePoints(&sc, 90, {turned}).inliers, 1);
  EXPECT_EQ(gradePoints(&sc, 90, {nose}).outliers, 1);
}

// The truth: every reconstructable crossing lies on the surface and is seen by both
// cameras in the half its index names; and each camera half sees one cycle only, which
// is what the half bit relies on.
TEST(GradeTest, TruthKeepsTheCyclesInTheirHalves) {
  GradeTruth *t = new GradeTruth;
  struct Row {
    const char *name;
    Scene sc;
    int angle;
    double strayShare;  // seen crossings allowed in the other cycle's half
  } rows[] = {{"sphere", sceneSphere(), 0, 0}, {"horse at 0", sceneHorse(), 0, 0.01}, {"horse at 90", sceneHorse(), 90, 0.01}};
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    gradeTruth(&r.sc, r.angle, t);
    EXPECT_GT(t->reconstructable, 150);
    ScenePose pose = scenePose(r.angle);
    for (int k = 0; k < GRADE_INDICES; k++) {
      if (!t->ok[k]) continue;
      ASSERT_NEAR(sceneDistance(&r.sc, pose, t->point[k]), 0, 1e-6);
      for (int c = 0; c < 2; c++) {
        int v, half, h;
        bcslIndexSplit(k, &v, &half, &h);
        ASSERT_EQ(bcslHalf(gradeRecordedAt(t->y[c][k]), CAM_IMAGE_HEIGHT), half);
      }
    }
    for (int c = 0; c < 2; c++) {
      int seen = t->inHalf[c][0][0] + t->inHalf[c][0][1] + t->inHalf[c][1][0] + t->inHalf[c][1][1];
      EXPECT_LE(t->inHalf[c][0][1] + t->inHalf[c][1][0], r.strayShare * seen) << "camera " << c + 1;
      EXPECT_GT(t->inHalf[c][1][1], 0);
    }
  }
  delete t;
}

TEST(GradeTest, ReadingPointLists) {
  Folder dir;
  struct Row {
    const char *name, *text;
    int ok;
    size_t points;
  } rows[] = {
      {"two lines", "1.000000 2.000000 3.000000\n-4.500000 0.000000 1.250000\n", 1, 2},
      {"empty", "", 1, 0},
      {"carriage returns", "1 2 3\r\n4 5 6\r\n", 1, 2},
      {"a word", "1 2 3\nnan? 1 2\n", 0, 1},
      {"a short line at the end", "1 2 3\n4 5\n", 0, 1},
  };
  std::vector<Vec3> points;
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    writeText(dir / "list.txt", r.text);
    EXPECT_EQ(gradeReadPoints((dir / "list.txt").c_str(), &points), r.ok);
    EXPECT_EQ(points.size(), r.points);
  }
  EXPECT_EQ(gradeReadPoints((dir / "missing.txt").c_str(), &points), 0);
}

TEST(GradeTest, TooFarLinesAreCountedPerPass) {
  Folder dir;
  writeText(dir / "log", "Lumistrip - Deptograph\nIlvane\n\nProcessando imagens (angulo 0)...\n"
                         "Gerando lista de pontos (angulo = 0)...\nERRO:  RAIOS MUITO SEPARADOS\n"
                         "Processando imagens (angulo 30)...\nGerando lista de pontos (angulo = 30)...\n"
                         "ERRO:  RAIOS MUITO SEPARADOS\nERRO:  RAIOS MUITO SEPARADOS\nPrograma finalizado com sucesso.\n");
  int counts[12];
  ASSERT_TRUE(gradeCountTooFar((dir / "log").c_str(), counts));
  EXPECT_EQ(counts[0], 1);
  EXPECT_EQ(counts[1], 2);
  EXPECT_EQ(counts[2], 0);
  EXPECT_FALSE(gradeCountTooFar((dir / "none").c_str(), counts));
}

// A run folder of true surface points grades clean; a combined list that disagrees with
// the per-angle lists, or a missing list, fails the grade.
TEST(GradeTest, RunChecksTheCombinedList) {
  Scene sc = sceneSphere();
  Folder dir;
  std::string all;
  char line[128];
  for (int a = 0; a <= 330; a += 30) {
    Vec3 p = offSphere(0, 1, 0.2, 0.3);
    Vec3 q = geomFromVector(matTransform(matRotation(-a, 0, 1, 0), geomToVector(p)));
    std::snprintf(line, sizeof line, "%f %f %f\n", p.x, p.y, p.z);
    writeText(dir / ("pontos_" + std::to_string(a) + ".txt").c_str(), line);
    std::snprintf(line, sizeof line, "%f %f %f\n", q.x, q.y, q.z);
    all += line;
  }
  writeText(dir / "pontos.txt", all);
  FILE *out = std::tmpfile();
  EXPECT_EQ(gradeRun(&sc, dir.path.c_str(), nullptr, 0, out), 0);
  writeText(dir / "pontos.txt", all.substr(0, all.size() / 2));
  EXPECT_EQ(gradeRun(&sc, dir.path.c_str(), nullptr, 0, out), 1);
  fs::remove(dir / "pontos_90.txt");
  writeText(dir / "pontos.txt", all);
  EXPECT_EQ(gradeRun(&sc, dir.path.c_str(), nullptr, 0, out), 1);
  std::fclose(out);
}

// Whatever a list holds, every row of the table keeps the header's columns.
TEST(GradeTest, TableKeepsItsColumnsForAnyPoints) {
  Scene sc = sceneSphere();
  Folder dir;
  const std::string lines = "nan nan nan\ninf 1 2\n1e300 0 0\n-1e400 0 0\n0 20 0\n";
  std::string all;
  for (int a = 0; a <= 330; a += 30) {
    writeText(dir / ("pontos_" + std::to_string(a) + ".txt").c_str(), lines);
    all += lines;
  }
  writeText(dir / "pontos.txt", all);
  FILE *out = std::tmpfile();
  EXPECT_EQ(gradeRun(&sc, dir.path.c_str(), nullptr, 0, out), 0);
  std::rewind(out);
  std::vector<std::string> rows;
  char buf[512];
  while (std::fgets(buf, sizeof buf, out)) rows.push_back(buf);
  std::fclose(out);
  // A title, the header, twelve angles, a rule, all angles, pontos.txt and a note.
  ASSERT_EQ(rows.size(), 18u);
  // The rule under the angles has a space between every two columns.
  const std::string &rule = rows[14];
  ASSERT_EQ(rule.substr(0, 11), "---------- ");
  for (size_t i = 1; i + 1 < rows.size(); i++) {
    SCOPED_TRACE(rows[i]);
    ASSERT_EQ(rows[i].size(), rule.size());
    for (size_t c = 0; c < rule.size(); c++) {
      if (rule[c] == ' ') {
        EXPECT_EQ(rows[i][c], ' ') << "column at " << c;
      }
    }
  }
  // Four of the five points of each angle are outliers.
  EXPECT_NE(rows[2].find("       4  80.00%"), std::string::npos) << rows[2];
}

// The dense truth: boundary places lie on the surface, where camera 1 sees the projected
// boundary of their code; a place is found by a point within GRADE_INLIER and not by one
// farther.
TEST(GradeTest, BoundaryPlacesAndTheirRecall) {
  Scene sc = sceneSphere();
  GradePlaces places;
  gradeBoundaryPlaces(&sc, 0, &places);
  ASSERT_GT(places.point.size(), 1000u);
  ASSERT_EQ(places.point.size(), places.code.size());
  const ScenePose pose = scenePose(0);
  const RenderView cam1 = renderCameraView(1);
  for (size_t i = 0; i < places.point.size(); i += 97) {
    SCOPED_TRACE(i);
    EXPECT_LT(sceneDistance(&sc, pose, places.point[i]), 1e-6);
    double x, y, u, v;
    ASSERT_TRUE(renderProject(cam1, places.point[i], &x, &y));
    EXPECT_NEAR(y, std::round(y), 1e-6);  // on a row of camera 1
    ASSERT_TRUE(renderLitAt(&sc, pose, cam1, x, y, &u, &v));
    EXPECT_NEAR(renderVerticalBoundary(places.code[i]), u, 1e-3);
  }
  std::vector<Vec3> same = places.point;
  EXPECT_EQ(gradePlacesFound(&places, same), (int)places.point.size());
  EXPECT_EQ(gradePlacesFound(&places, {}), 0);

  // Two places far apart, and points at known distances from them (across cell borders).
  GradePlaces two;
  two.point = {Vec3{0.5, 0.5, 0.5}, Vec3{-20.01, 7.99, 3}};
  two.code = {3, 4};
  struct Row {
    const char *name;
    std::vector<Vec3> points;
    int found;
  } rows[] = {
      {"on both", {two.point[1], two.point[0]}, 2},
      {"0.9 and 1.1 away", {Vec3{0.5, 0.5, 1.4}, Vec3{-20.01, 9.09, 3}}, 1},
      {"just inside, across a cell border", {Vec3{-20.01, 8.99, 3}}, 1},
      {"far from both", {Vec3{100, 0, 0}}, 0},
      // Beyond the cells a key can hold (UBSan: the key overflowed from about 2.3e6).
      {"far beyond the cells", {Vec3{2.4e6, 0, 0}, Vec3{0, -1e300, 0}, Vec3{0, 0, 9.2e18}}, 0},
      {"not finite, with one on a place", {Vec3{NAN, 0, 0}, Vec3{0, INFINITY, 0}, two.point[0]}, 1},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(gradePlacesFound(&two, r.points), r.found);
  }
}

// ---- The command line ----

static int runLumisim(const std::string &args, std::string *output, const std::string &env = "") {
  std::string cmd = env + std::string(LUMISIM_BINARY) + " " + args + " 2>&1";
  FILE *p = popen(cmd.c_str(), "r");
  char buf[4096];
  output->clear();
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) output->append(buf, n);
  int status = pclose(p);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A stamp that cannot be written (here: on a full disk) is a failed run, and no stamp is
// left to vouch for the data set.
TEST(GradeTest, StampThatCannotBeWrittenFailsTheRun) {
  Folder dir;
  std::string out;
  // The shim opens any "lumisim.txt" written to on /dev/full.
  std::string env = std::string("LD_PRELOAD=") + STAMP_FAULT_SHIM + " ASAN_OPTIONS=verify_asan_link_order=0 ";
  int status = runLumisim("--out " + dir.path.string() + " --angles 0 --supersample 1 --threads 2", &out, env);
  EXPECT_EQ(status, 1) << out;
  EXPECT_NE(out.find("cannot write \"" + dir.path.string() + "/cavalo/lumisim.txt\": No space left on device"),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find("done"), std::string::npos) << out;
  EXPECT_FALSE(fs::exists(dir / "cavalo/lumisim.txt"));
}
