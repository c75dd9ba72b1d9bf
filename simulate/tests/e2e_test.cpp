// The whole road: simulate the default data set, reconstruct it with lumistrip, grade it.
// The floors are the figures measured when the simulator was written, less a margin;
// a grade below them means a fault in the simulator or in lumistrip.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "grade.h"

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

  Scene sc = sceneHorse();
  GradeTruth *truth = new GradeTruth;
  std::vector<Vec3> points;
  int total = 0, recon = 0, inliers = 0, outliers = 0;
  double sumIn2 = 0;
  for (int angle = 0; angle <= 330; angle += 30) {
    SCOPED_TRACE(angle);
    ASSERT_TRUE(gradeReadPoints((dir + "/pontos_" + std::to_string(angle) + ".txt").c_str(), &points));
    gradeTruth(&sc, angle, truth);
    GradeRow r = gradePoints(&sc, angle, points);
    // Every angle on its own, with a wider margin.
    EXPECT_GE(r.inliers, 0.8 * RECALL_FLOOR * truth->reconstructable);
    total += r.points;
    recon += truth->reconstructable;
    inliers += r.inliers;
    outliers += r.outliers;
    sumIn2 += r.rmsInliers * r.rmsInliers * (r.points - r.outliers);
  }
  delete truth;
  EXPECT_GE(inliers, RECALL_FLOOR * recon) << inliers << " of " << recon;
  EXPECT_LE(std::sqrt(sumIn2 / (total - outliers)), RMS_CEILING);
  EXPECT_LE(outliers, OUTLIER_CEILING * total) << outliers << " of " << total;

  // The combined list holds the same points turned into the frame of angle 0.
  ASSERT_TRUE(gradeReadPoints((dir + "/pontos.txt").c_str(), &points));
  GradeRow all = gradePoints(&sc, 0, points);
  EXPECT_EQ(all.points, total);
  EXPECT_NEAR(all.inliers, inliers, 0.01 * inliers);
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
