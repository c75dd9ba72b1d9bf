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
