// The whole road: simulate a data set, reconstruct it with lumistrip, grade it; with the
// built-in rig, and with a rig of its own (other cameras, a lens, a tilted turntable,
// another step). The floors are the figures measured when the simulator was written,
// less a margin; a grade below them means a fault in the simulator or in lumistrip.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "formats/bmp.h"
#include "simulate/grade.h"
#include "simulate/render.h"
#include "scanner/dataset.h"
#include "reconstruct/driver.h"
#include "scanner/rig.h"
#include "reconstruct/tests/testkit.h"

namespace fs = std::filesystem;

// Measured: recall 68.6 % (64 % at the worst angle), RMS of the non-outliers 0.23,
// outliers 5.6 % of the points.
static const double RECALL_FLOOR = 0.60;
static const double RMS_CEILING = 0.30;
static const double OUTLIER_CEILING = 0.08;

// What lumistrip wrote on the default data set, for the rendering model it was made
// with: every file of each run below, its standard output and error (FNV-1a) and its exit
// status. A change of any byte in any of these runs is a change of the program's output.
static const int GOLDEN_MODEL = 1;

struct GoldenRun {
  const char *name;      // of its console files, dir/console/NAME.out and .err
  const char *options;   // run in the data set's folder
  const char *folder;    // whose regular files it wrote, or nullptr
  const char *manifest;  // "status N", "stdout H", "stderr H", then "file H" per file, by name
};

static const char *const DEFAULT_RUN =
    "status 0\n"
    "stdout e4860459257d2abc\n"
    "stderr cbf29ce484222325\n"
    "pontos.txt 353c45ebf8d6ca9a\n"
    "pontos_0.txt ccadc8bb987db846\n"
    "pontos_120.txt a5ab289732cbbe30\n"
    "pontos_150.txt 8189e058e24c36c6\n"
    "pontos_180.txt 2448123d614cbda4\n"
    "pontos_210.txt 41c5319b41c2bda3\n"
    "pontos_240.txt e53db86317a9b1cf\n"
    "pontos_270.txt 57775e7da5c83295\n"
    "pontos_30.txt 3f91e19d8e446293\n"
    "pontos_300.txt 41aed25e4c37f522\n"
    "pontos_330.txt 0c973999081d0ef0\n"
    "pontos_60.txt 0d9cff4e81caf097\n"
    "pontos_90.txt c53e7985c2de4c3c\n";

static const GoldenRun GOLDEN_RUNS[] = {
    {"default", "", ".", DEFAULT_RUN},
    {"ply", "--ply --out ply", "ply",
     "status 0\n"
     "stdout e4860459257d2abc\n"
     "stderr cbf29ce484222325\n"
     "pontos.ply 835a5c2dd095eadb\n"
     "pontos.txt 353c45ebf8d6ca9a\n"
     "pontos_0.ply 63fb687a331b1660\n"
     "pontos_0.txt ccadc8bb987db846\n"
     "pontos_120.ply d15fea14fb896c93\n"
     "pontos_120.txt a5ab289732cbbe30\n"
     "pontos_150.ply bbdd73dd05859236\n"
     "pontos_150.txt 8189e058e24c36c6\n"
     "pontos_180.ply ff1b3eef245c89b2\n"
     "pontos_180.txt 2448123d614cbda4\n"
     "pontos_210.ply e0ba1f15387617f7\n"
     "pontos_210.txt 41c5319b41c2bda3\n"
     "pontos_240.ply a6286d4db6f16dc8\n"
     "pontos_240.txt e53db86317a9b1cf\n"
     "pontos_270.ply 2348fb93e87d153d\n"
     "pontos_270.txt 57775e7da5c83295\n"
     "pontos_30.ply e5a99e775028279b\n"
     "pontos_30.txt 3f91e19d8e446293\n"
     "pontos_300.ply 8642fa7e9cfef0a3\n"
     "pontos_300.txt 41aed25e4c37f522\n"
     "pontos_330.ply b714d3f9bdfb9466\n"
     "pontos_330.txt 0c973999081d0ef0\n"
     "pontos_60.ply c3a869dcf024144b\n"
     "pontos_60.txt 0d9cff4e81caf097\n"
     "pontos_90.ply 2f8271c0511cecb2\n"
     "pontos_90.txt c53e7985c2de4c3c\n"},
    {"dense", "--dense --out dense", "dense",
     "status 0\n"
     "stdout b560d824b206a040\n"
     "stderr 12617fe24323ae02\n"
     "pontos.txt c787ae14ec4ce89c\n"
     "pontos_0.txt fc16c3b0b0d2d587\n"
     "pontos_120.txt 816854432e82b444\n"
     "pontos_150.txt 93c490880bae09c3\n"
     "pontos_180.txt b0848a1821bc7c28\n"
     "pontos_210.txt b01273f3d40deca8\n"
     "pontos_240.txt 8f87aa5f72fbbce4\n"
     "pontos_270.txt cd570b6ac92a7e48\n"
     "pontos_30.txt 0e9b866c942a613f\n"
     "pontos_300.txt fbdf38a0ed2201f8\n"
     "pontos_330.txt d577ffa92bde92b6\n"
     "pontos_60.txt e273758c515a16c5\n"
     "pontos_90.txt 83e0d321154e4a3a\n"},
    {"dense-ply", "--dense --ply --out dense-ply", "dense-ply",
     "status 0\n"
     "stdout b560d824b206a040\n"
     "stderr 12617fe24323ae02\n"
     "pontos.ply 60d722906c67a98f\n"
     "pontos.txt c787ae14ec4ce89c\n"
     "pontos_0.ply 5ba06d305f401daa\n"
     "pontos_0.txt fc16c3b0b0d2d587\n"
     "pontos_120.ply c5b3579e7caf30a0\n"
     "pontos_120.txt 816854432e82b444\n"
     "pontos_150.ply 26cbddbfc2b59551\n"
     "pontos_150.txt 93c490880bae09c3\n"
     "pontos_180.ply 546d2937f876037c\n"
     "pontos_180.txt b0848a1821bc7c28\n"
     "pontos_210.ply 90bf0dcb1981606a\n"
     "pontos_210.txt b01273f3d40deca8\n"
     "pontos_240.ply b716a2f8468b71ec\n"
     "pontos_240.txt 8f87aa5f72fbbce4\n"
     "pontos_270.ply 81a27e8db26d29c7\n"
     "pontos_270.txt cd570b6ac92a7e48\n"
     "pontos_30.ply 66053e2e09240171\n"
     "pontos_30.txt 0e9b866c942a613f\n"
     "pontos_300.ply 0794530f89342582\n"
     "pontos_300.txt fbdf38a0ed2201f8\n"
     "pontos_330.ply 5e5403b5d2b28549\n"
     "pontos_330.txt d577ffa92bde92b6\n"
     "pontos_60.ply 16f93c6dde62cc45\n"
     "pontos_60.txt e273758c515a16c5\n"
     "pontos_90.ply 21763e5d894a7912\n"
     "pontos_90.txt 83e0d321154e4a3a\n"},
    // The built-in rig as a file.
    {"print-rig", "--print-rig", nullptr,
     "status 0\n"
     "stdout ea85c345a649cc6b\n"
     "stderr cbf29ce484222325\n"},
    // With the built-in rig as a file: byte-identical to the run without one.
    {"rig", "--rig console/print-rig.out --out rig", "rig", DEFAULT_RUN},
};

// Floors of the dense run on a small rendered data set (angles 0 and 90), measured when
// it was written, less a margin: recall 98.0 % and 93.2 % (95.8 % together), RMS 0.022,
// no outlier in 7,900 points, 12.2 times the points of the default run.
static const double DENSE_RECALL_FLOOR = 0.93;
static const double DENSE_RMS_CEILING = 0.08;
static const double DENSE_OUTLIER_CEILING = 0.003;
static const double DENSE_POINTS_FACTOR = 10;

static unsigned long long fnv1a(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  unsigned long long h = 0xcbf29ce484222325ULL;
  for (char c; in.get(c);) {
    h ^= (unsigned char)c;
    h *= 0x100000001b3ULL;
  }
  return h;
}

static int run(const std::string &cmd) {
  int status = std::system(cmd.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

static std::string hex(unsigned long long h) {
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", h);
  return text;
}

// Runs lumistrip in dir and describes what it left: its status, its console, every
// regular file of its folder.
static std::string runManifest(const std::string &dir, const GoldenRun &r) {
  const std::string console = dir + "/console/" + r.name;
  std::string m = "status " +
                  std::to_string(run("cd " + dir + " && " + LUMISTRIP_BINARY + " " + r.options + " > " + console +
                                     ".out 2> " + console + ".err")) +
                  "\n";
  m += "stdout " + hex(fnv1a(console + ".out")) + "\n";
  m += "stderr " + hex(fnv1a(console + ".err")) + "\n";
  std::vector<std::string> files;
  const std::string out = dir + "/" + (r.folder ? r.folder : "");
  if (r.folder)
    for (const fs::directory_entry &e : fs::directory_iterator(out))
      if (e.is_regular_file()) files.push_back(e.path().filename().string());
  std::sort(files.begin(), files.end());
  for (const std::string &f : files) m += f + " " + hex(fnv1a(out + "/" + f)) + "\n";
  return m;
}

// The data set's folder (some 450 MB), removed however the test ends.
struct DataFolder {
  std::string path;
  DataFolder() {
    char tmpl[] = "/tmp/lumisim-e2e-XXXXXX";
    if (mkdtemp(tmpl)) path = tmpl;
  }
  ~DataFolder() {
    if (!path.empty()) fs::remove_all(path);
  }
};

// The grade of the lists in dir, all angles of the rig together.
struct RunGrade {
  int points = 0, reconstructable = 0, inliers = 0, outliers = 0;
  double rms = 0;        // of the points within GRADE_OUTLIER
  double worstRecall = 1;
  int combinedPoints = 0, combinedInliers = 0;
};

static RunGrade gradeLists(const std::string &dir, const Scene &sc, const CamRig &rig) {
  GradeTruth *truth = new GradeTruth;
  std::vector<Vec3> points;
  RunGrade g;
  double sumIn2 = 0;
  for (int i = 0; i < rig.angleCount; i++) {
    const int angle = camRigAngle(&rig, i);
    SCOPED_TRACE(angle);
    EXPECT_TRUE(gradeReadPoints((dir + "/pontos_" + std::to_string(angle) + ".txt").c_str(), &points));
    gradeTruth(&sc, angle, truth, &rig);
    GradeRow r = gradePoints(&sc, angle, points, &rig);
    g.worstRecall = std::fmin(g.worstRecall, (double)r.inliers / truth->reconstructable);
    g.points += r.points;
    g.reconstructable += truth->reconstructable;
    g.inliers += r.inliers;
    g.outliers += r.outliers;
    sumIn2 += r.rmsInliers * r.rmsInliers * (r.points - r.outliers);
  }
  delete truth;
  g.rms = g.points > g.outliers ? std::sqrt(sumIn2 / (g.points - g.outliers)) : 0;
  EXPECT_TRUE(gradeReadPoints((dir + "/pontos.txt").c_str(), &points));
  GradeRow all = gradePoints(&sc, 0, points, &rig);
  g.combinedPoints = all.points;
  g.combinedInliers = all.inliers;
  return g;
}

static void expectAboveTheFloors(const RunGrade &g) {
  // Every angle on its own, with a wider margin.
  EXPECT_GE(g.worstRecall, 0.8 * RECALL_FLOOR);
  EXPECT_GE(g.inliers, RECALL_FLOOR * g.reconstructable) << g.inliers << " of " << g.reconstructable;
  EXPECT_LE(g.rms, RMS_CEILING);
  EXPECT_LE(g.outliers, OUTLIER_CEILING * g.points) << g.outliers << " of " << g.points;
  // The combined list holds the same points turned into the frame of angle 0.
  EXPECT_EQ(g.combinedPoints, g.points);
  EXPECT_NEAR(g.combinedInliers, g.inliers, 0.01 * g.inliers);
}

// The data set is rendered once per build (DATASET_DEFAULT); the golden runs share it, and
// the first of them is graded.
TEST(SimE2eTest, DefaultDataSetReconstructsAboveTheFloorsAndAsBefore) {
  DataFolder folder;
  ASSERT_FALSE(folder.path.empty());
  const std::string &dir = folder.path;
  ASSERT_TRUE(fs::create_directory(dir + "/console"));
  fs::create_directory_symlink(std::string(DATASET_DEFAULT) + "/" + DS_INPUT_FOLDER, dir + "/" + DS_INPUT_FOLDER);
  std::ifstream stamp(dir + "/cavalo/lumisim.txt");
  std::string stampText((std::istreambuf_iterator<char>(stamp)), std::istreambuf_iterator<char>());
  EXPECT_NE(stampText.find("default data set"), std::string::npos);
  for (const GoldenRun &r : GOLDEN_RUNS) {
    SCOPED_TRACE(r.name);
    const std::string manifest = runManifest(dir, r);
    if (RENDER_MODEL_VERSION == GOLDEN_MODEL) {
      EXPECT_EQ(r.manifest, manifest);
    }
  }
  expectAboveTheFloors(gradeLists(dir, sceneHorse(), camBuiltInRig()));
}

// Looking from centre at aim, its x axis horizontal (camera frame: y up, looking along -z).
static Matrix rotationLookingAt(Vec3 centre, Vec3 aim) {
  Vec3 rz = geomNormalize(geomSub(centre, aim));
  Vec3 rx = geomNormalize(geomCross(Vec3{0, 1, 0}, rz));
  Vec3 ry = geomCross(rz, rx);
  return matMake(rx.x, rx.y, rx.z, 0, ry.x, ry.y, ry.z, 0, rz.x, rz.y, rz.z, 0, 0, 0, 0, 1);
}

// Measured with it: recall 72 % (67 % at the worst angle), RMS of the non-outliers 0.21,
// outliers 5.7 % of the points: the same floors hold.
//
// Optical axes 20 degrees apart (the built-in pair's are 29), both lenses with
// k1 = -0.25, the turntable axis tilted 2 degrees from the vertical, 24 angles 15 degrees
// apart. The cameras stand as far from the aim point as the built-in ones, turned 10
// degrees either way about the up axis of a camera midway between them.
static CamRig foreignRig() {
  CamRig rig = camBuiltInRig();
  const Vec3 aim = {0, -10, 0};
  const double distance = geomLength(geomSub(geomFromVector(rig.camera[0].C), aim));
  const Vec3 middle = geomNormalize(Vec3{0, 60, 200});
  const Matrix m = rotationLookingAt(geomAxpy(distance, middle, aim), aim);
  for (int c = 0; c < 2; c++) {
    Vector dir = matTransform(matRotation(c == 0 ? 10 : -10, matGet(m, 2, 1), matGet(m, 2, 2), matGet(m, 2, 3)),
                              geomToVector(middle));
    Vec3 centre = geomAxpy(distance, geomFromVector(dir), aim);
    CameraModel &cam = rig.camera[c];
    cam.R = rotationLookingAt(centre, aim);
    cam.C = geomToVector(centre);
    cam.k[0] = -0.25;
  }
  const double tilt = 2 * ALG_PI / 180;
  rig.axisDirection = vecMake(std::sin(tilt), std::cos(tilt), 0, 0);
  rig.firstAngle = 0;
  rig.angleStep = 15;
  rig.angleCount = 24;
  return rig;
}

static void writeRig(const std::string &path, const CamRig &rig) {
  FILE *f = std::fopen(path.c_str(), "w");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(rigWrite(f, &rig), 1);
  std::fclose(f);
}

TEST(SimE2eTest, ForeignRigWithALensReconstructsAboveTheFloors) {
  DataFolder folder;
  ASSERT_FALSE(folder.path.empty());
  const std::string &dir = folder.path;
  CamRig lensless = foreignRig();
  for (CameraModel &cam : lensless.camera)
    for (double &k : cam.k) k = 0;
  writeRig(dir + "/rig.json", foreignRig());
  writeRig(dir + "/lensless.json", lensless);
  // Graded with the rig as the programs read it.
  CamRig rig;
  char why[256];
  ASSERT_EQ(rigRead((dir + "/rig.json").c_str(), &rig, why, sizeof why), 1) << why;

  ASSERT_EQ(run(std::string(LUMISIM_BINARY) + " --rig " + dir + "/rig.json --out " + dir + " > " + dir +
                "/lumisim.log"),
            0);
  ASSERT_EQ(run("cd " + dir + " && " + LUMISTRIP_BINARY + " --rig rig.json > lumistrip.log"), 0);
  // The same photographs, the lens ignored.
  ASSERT_EQ(run("cd " + dir + " && " + LUMISTRIP_BINARY + " --rig lensless.json --out lensless > lensless.log"), 0);

  RunGrade g = gradeLists(dir, sceneHorse(), rig);
  RunGrade n = gradeLists(dir + "/lensless", sceneHorse(), rig);
  std::printf("with the lens: %d points, %d of %d reconstructable within 1, rms %.3f, %d outliers, worst angle %.1f %%\n",
              g.points, g.inliers, g.reconstructable, g.rms, g.outliers, 100 * g.worstRecall);
  std::printf("lens ignored:  %d points, %d of %d reconstructable within 1, rms %.3f, %d outliers, worst angle %.1f %%\n",
              n.points, n.inliers, n.reconstructable, n.rms, n.outliers, 100 * n.worstRecall);
  expectAboveTheFloors(g);
  // lumisim's own grade finds the rig in the data set's stamp: all 24 angles.
  ASSERT_EQ(run(std::string(LUMISIM_BINARY) + " --evaluate " + dir + " --log " + dir + "/lumistrip.log > " + dir +
                "/grade.txt"),
            0);
  std::ifstream grade(dir + "/grade.txt");
  std::string gradeText((std::istreambuf_iterator<char>(grade)), std::istreambuf_iterator<char>());
  EXPECT_NE(gradeText.find("\nangle 345 "), std::string::npos) << gradeText;
  // Both lenses shrink the picture alike, so much of the error cancels in the
  // triangulation; what stays scales the surface: measured RMS 0.21 with the lens, 0.60
  // without it.
  EXPECT_GT(n.rms, 2 * g.rms);
  EXPECT_GT(n.rms, RMS_CEILING);
}

// The dense run on two rendered angles: its grade against the floors, ten times the
// default run's points, and the same lists with one thread or two.
TEST(SimE2eTest, DenseRunOnTwoAnglesReconstructsAboveTheFloors) {
  DataFolder folder;
  ASSERT_FALSE(folder.path.empty());
  const std::string &dir = folder.path;
  ASSERT_EQ(linkDataSetAngles(DATASET_DEFAULT, dir, {0, 90}), 1);
  // The other ten angles have no photographs: those passes fail, and so the runs (1).
  ASSERT_EQ(run("cd " + dir + " && " + LUMISTRIP_BINARY + " > plain.log 2>&1"), 1);
  std::vector<Vec3> points;
  int plainPoints = 0;
  for (int angle : {0, 90}) {
    ASSERT_TRUE(gradeReadPoints((dir + "/pontos_" + std::to_string(angle) + ".txt").c_str(), &points));
    plainPoints += (int)points.size();
  }
  std::string lists[2];
  for (int threads = 1; threads <= 2; threads++) {
    ASSERT_EQ(run("cd " + dir + " && " + LUMISTRIP_BINARY + " --dense --threads " + std::to_string(threads) +
                  " > dense.log 2>&1"),
              1);
    std::ifstream in(dir + "/pontos.txt", std::ios::binary);
    lists[threads - 1].assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  EXPECT_FALSE(lists[0].empty());
  EXPECT_TRUE(lists[0] == lists[1]);

  Scene sc = sceneHorse();
  GradePlaces places;
  int total = 0, outliers = 0, nPlaces = 0, found = 0;
  double sumIn2 = 0;
  for (int angle : {0, 90}) {
    SCOPED_TRACE(angle);
    ASSERT_TRUE(gradeReadPoints((dir + "/pontos_" + std::to_string(angle) + ".txt").c_str(), &points));
    GradeRow r = gradePoints(&sc, angle, points);
    gradeBoundaryPlaces(&sc, angle, &places);
    const int f = gradePlacesFound(&places, points);
    EXPECT_GE(f, 0.95 * DENSE_RECALL_FLOOR * places.point.size());
    total += r.points;
    outliers += r.outliers;
    nPlaces += (int)places.point.size();
    found += f;
    sumIn2 += r.rmsInliers * r.rmsInliers * (r.points - r.outliers);
  }
  EXPECT_GE(found, DENSE_RECALL_FLOOR * nPlaces) << found << " of " << nPlaces;
  EXPECT_LE(std::sqrt(sumIn2 / (total - outliers)), DENSE_RMS_CEILING);
  EXPECT_LE(outliers, DENSE_OUTLIER_CEILING * total) << outliers << " of " << total;
  EXPECT_GE(total, DENSE_POINTS_FACTOR * plainPoints) << total << " against " << plainPoints;
}

// Camera 2 turned up about its own x axis so that it sees the object some 85 pixels
// lower than camera 1 does: a band of the object lies in the upper half of camera 1's
// picture and the lower half of camera 2's, where the halves no longer tell the pattern's
// two cycles apart (measured before the light planes decided there: recall 83.3 % against
// 95.9 % with the cameras level; after: 96.2 %).
static const double LOWERED_DEGREES = 5.24;
static const double LOWERED_ROWS = 85;

// The dense run on angles 0 and 90 with the built-in cameras and with camera 2 lowered:
// the lowered rig keeps the level rig's recall within two points, without outliers.
TEST(SimE2eTest, DenseRunWithOneCameraLowerKeepsTheLevelRecall) {
  struct Row {
    const char *name;
    double degrees;
    double recall = 0;
  } rows[] = {{"level", 0}, {"camera 2 lower", LOWERED_DEGREES}};
  for (Row &r : rows) {
    SCOPED_TRACE(r.name);
    DataFolder folder;
    ASSERT_FALSE(folder.path.empty());
    const std::string &dir = folder.path;
    CamRig rig = camBuiltInRig();
    rig.angleStep = 90;
    rig.angleCount = 2;
    CameraModel &cam = rig.camera[1];
    cam.R = matMultiply(matRotation(-r.degrees, 1, 0, 0), cam.R);
    if (r.degrees > 0) {
      // The fixture shows the fault: the turntable's centre a band lower in camera 2.
      const CamView v1 = camView(rig.camera[0], cam, 1), v2 = camView(rig.camera[0], cam, 2);
      double x1, y1, x2, y2;
      ASSERT_TRUE(camProject(v1, rig.axisPoint, &x1, &y1) && camProject(v2, rig.axisPoint, &x2, &y2));
      EXPECT_NEAR(y1 - y2, LOWERED_ROWS, 5);
    }
    writeRig(dir + "/rig.json", rig);
    // The level rig's photographs are the built-in data set's.
    if (r.degrees == 0)
      ASSERT_EQ(linkDataSetAngles(DATASET_DEFAULT, dir, {0, 90}), 1);
    else
      ASSERT_EQ(run(std::string(LUMISIM_BINARY) + " --rig " + dir + "/rig.json --out " + dir + " > " + dir +
                    "/lumisim.log"),
                0);
    ASSERT_EQ(run("cd " + dir + " && " + LUMISTRIP_BINARY + " --rig rig.json --dense > dense.log 2>&1"), 0);
    Scene sc = sceneHorse();
    GradePlaces places;
    std::vector<Vec3> points;
    int total = 0, outliers = 0, nPlaces = 0, found = 0;
    for (int i = 0; i < rig.angleCount; i++) {
      const int angle = camRigAngle(&rig, i);
      ASSERT_TRUE(gradeReadPoints((dir + "/pontos_" + std::to_string(angle) + ".txt").c_str(), &points));
      const GradeRow g = gradePoints(&sc, angle, points, &rig);
      gradeBoundaryPlaces(&sc, angle, &places, &rig);
      total += g.points;
      outliers += g.outliers;
      nPlaces += (int)places.point.size();
      found += gradePlacesFound(&places, points);
    }
    r.recall = (double)found / nPlaces;
    std::printf("%s: recall %.1f %% of %d places, %d outliers of %d points\n", r.name, 100 * r.recall, nPlaces,
                outliers, total);
    EXPECT_GE(r.recall, DENSE_RECALL_FLOOR);
    EXPECT_LE(outliers, DENSE_OUTLIER_CEILING * total) << outliers << " of " << total;
  }
  EXPECT_GE(rows[1].recall, rows[0].recall - 0.02);
}

// Photographs that decode to nothing plausible never end in success: the run writes its
// lists all the same, warns for the pass, and ends with a status of its own. The rendering
// itself, in both modes, is the margin on the other side.
TEST(SimE2eTest, GarbagePhotographsEndWithTheirOwnStatus) {
  DataFolder folder;
  ASSERT_FALSE(folder.path.empty());
  const std::string &dir = folder.path;
  ASSERT_EQ(run(std::string(LUMISIM_BINARY) + " --angles 0 --out " + dir + " > " + dir + "/lumisim.log"), 0);
  CamRig one = camBuiltInRig();
  one.angleCount = 1;
  writeRig(dir + "/one.json", one);
  // "swapped": camera 1's names lead to camera 2's photographs and back; "noise": sixteen
  // photographs of pure noise, of the cameras' size.
  const size_t skip = std::string(DS_INPUT_FOLDER).size() + 1;
  ASSERT_TRUE(fs::create_directory(dir + "/swapped"));
  ASSERT_TRUE(fs::create_directory(dir + "/noise"));
  srand(19);
  std::vector<unsigned char> bmp(BMP_HEADER_SIZE + bmpRowBytes(CAM_IMAGE_WIDTH) * CAM_IMAGE_HEIGHT);
  bmpMakeHeader(bmp.data(), CAM_IMAGE_WIDTH, CAM_IMAGE_HEIGHT);
  for (int c = 0; c < 2; c++)
    for (int p = 0; p < DS_CAMERA_PHOTOS; p++) {
      char name[256], other[256];
      std::snprintf(name, sizeof name, DS_INPUT_PATTERNS[c][p] + skip, 0);
      std::snprintf(other, sizeof other, DS_INPUT_PATTERNS[1 - c][p] + skip, 0);
      fs::create_symlink(dir + "/cavalo/" + other, dir + "/swapped/" + name);
      for (size_t i = BMP_HEADER_SIZE; i < bmp.size(); i++) bmp[i] = (unsigned char)(rand() >> 7);
      std::ofstream(dir + "/noise/" + name, std::ios::binary)
          .write((const char *)bmp.data(), (std::streamsize)bmp.size());
    }
  const struct {
    const char *name, *options;
    int status;
  } cases[] = {
      {"the rendering", "--in cavalo", 0},
      {"the rendering, dense", "--in cavalo --dense", 0},
      {"photographs of pure noise", "--in noise", DRV_STATUS_IMPLAUSIBLE},
      {"photographs of pure noise, dense", "--in noise --dense", DRV_STATUS_IMPLAUSIBLE},
      {"cameras swapped, dense", "--in swapped --dense", DRV_STATUS_IMPLAUSIBLE},
  };
  int n = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = "out" + std::to_string(n++);
    EXPECT_EQ(c.status, run("cd " + dir + " && " + LUMISTRIP_BINARY + " --rig one.json " + c.options + " --out " +
                            out + " > " + out + ".log 2> " + out + ".err"));
    std::ifstream in(dir + "/" + out + ".err");
    const std::string err((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const bool warned = err.find("AVISO: angulo 0: ") != std::string::npos &&
                        err.find("pontos candidatos rejeitados") != std::string::npos &&
                        err.find("AVISO: 1 de 1 passagens sem pontos plausiveis") != std::string::npos;
    EXPECT_EQ(c.status != 0, warned) << err;
    // The lists are written all the same, and nothing else is left.
    std::vector<std::string> files;
    for (const fs::directory_entry &e : fs::directory_iterator(dir + "/" + out))
      files.push_back(e.path().filename());
    std::sort(files.begin(), files.end());
    EXPECT_EQ((std::vector<std::string>{"pontos.txt", "pontos_0.txt"}), files);
  }
}
