// The whole road: simulate a data set, reconstruct it with lumistrip, grade it; with the
// built-in rig, and with a rig of its own (other cameras, a lens, a tilted turntable,
// another step). The floors are the figures measured when the simulator was written,
// less a margin; a grade below them means a fault in the simulator or in lumistrip.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "simulate/grade.h"
#include "reconstruct/rig.h"

namespace fs = std::filesystem;

// Measured: recall 68.6 % (64 % at the worst angle), RMS of the non-outliers 0.23,
// outliers 5.6 % of the points.
static const double RECALL_FLOOR = 0.60;
static const double RMS_CEILING = 0.30;
static const double OUTLIER_CEILING = 0.08;

// The default run's lists and console on the default data set, as lumistrip wrote them
// before its options came (FNV-1a of the files), for the rendering model they were made
// with: a run without options must go on writing exactly these bytes.
static const int GOLDEN_MODEL = 1;
static const unsigned long long GOLDEN_COMBINED = 0x353c45ebf8d6ca9aULL;
static const unsigned long long GOLDEN_PASS_90 = 0xc53e7985c2de4c3cULL;
static const unsigned long long GOLDEN_CONSOLE = 0xe4860459257d2abcULL;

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

TEST(SimE2eTest, DefaultDataSetReconstructsAboveTheFloors) {
  DataFolder folder;
  ASSERT_FALSE(folder.path.empty());
  const std::string &dir = folder.path;
  ASSERT_EQ(run(std::string(LUMISIM_BINARY) + " --out " + dir + " > " + dir + "/lumisim.log"), 0);
  std::ifstream stamp(dir + "/cavalo/lumisim.txt");
  std::string stampText((std::istreambuf_iterator<char>(stamp)), std::istreambuf_iterator<char>());
  EXPECT_NE(stampText.find("default data set"), std::string::npos);
  ASSERT_EQ(run("cd " + dir + " && " + LUMISTRIP_BINARY + " > lumistrip.log"), 0);
  if (RENDER_MODEL_VERSION == GOLDEN_MODEL) {
    EXPECT_EQ(GOLDEN_COMBINED, fnv1a(dir + "/pontos.txt"));
    EXPECT_EQ(GOLDEN_PASS_90, fnv1a(dir + "/pontos_90.txt"));
    EXPECT_EQ(GOLDEN_CONSOLE, fnv1a(dir + "/lumistrip.log"));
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
  ASSERT_EQ(run(std::string(LUMISIM_BINARY) + " --angles 0,90 --out " + dir + " > " + dir + "/lumisim.log"), 0);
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
