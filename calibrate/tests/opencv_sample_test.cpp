// Real photographs that no one here took: OpenCV's stereo sample calibrated by lumicalib
// and, as the oracle, by OpenCV's own functions called here (findChessboardCorners,
// cornerSubPix, calibrateCamera, stereoCalibrate, OpenCV's recommended road). The rigs
// must agree: focal lengths within 0.5 %, principal points within 2 px, the baseline
// within 0.5 %, the rotation between the cameras within 0.05 degrees, and lumicalib's
// stereo RMS at most 1.05 times OpenCV's.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <opencv2/calib3d.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "calibrate/calset.h"

namespace fs = std::filesystem;

namespace {

const char *const SAMPLE = FIXTURES "/opencv_stereo";
const cv::Size BOARD(9, 6);

struct Rig {
  cv::Matx33d K[2], R;
  cv::Vec3d T;
  double rms;
};

// OpenCV's calibration of the sample: corners placed by cornerSubPix with a window that
// suits the sample's squares of about 25 pixels (the stereo sample's own 11 reaches into
// the neighbouring squares: its RMS is 0.44 px, against 0.2 with 5), each camera on its
// own, then the pair refining both.
Rig opencvRig() {
  std::vector<cv::Point3f> board;
  for (int r = 0; r < BOARD.height; r++)
    for (int c = 0; c < BOARD.width; c++) board.push_back(cv::Point3f((float)c, (float)r, 0));
  std::vector<std::vector<cv::Point3f>> obj;
  std::vector<std::vector<cv::Point2f>> img[2];
  for (int i = 1; i <= 14; i++) {
    std::vector<cv::Point2f> corners[2];
    int found = 1;
    for (int c = 0; c < 2; c++) {
      char file[32];
      std::snprintf(file, sizeof file, "%s%02d.jpg", c ? "right" : "left", i);
      const std::string name = std::string(SAMPLE) + "/" + file;
      const cv::Mat grey = cv::imread(name, cv::IMREAD_GRAYSCALE);
      if (grey.empty() || !cv::findChessboardCorners(grey, BOARD, corners[c],
                                                     cv::CALIB_CB_ADAPTIVE_THRESH | cv::CALIB_CB_NORMALIZE_IMAGE)) {
        found = 0;
        break;
      }
      cv::cornerSubPix(grey, corners[c], cv::Size(5, 5), cv::Size(-1, -1),
                       cv::TermCriteria(cv::TermCriteria::COUNT + cv::TermCriteria::EPS, 30, 0.01));
    }
    if (!found) continue;
    obj.push_back(board);
    img[0].push_back(corners[0]);
    img[1].push_back(corners[1]);
  }
  EXPECT_EQ(obj.size(), 13u);
  const cv::Size size(640, 480);
  cv::Mat K[2], D[2], R, T, E, F;
  std::vector<cv::Mat> rv, tv;
  for (int c = 0; c < 2; c++) cv::calibrateCamera(obj, img[c], size, K[c], D[c], rv, tv);
  Rig rig;
  rig.rms = cv::stereoCalibrate(obj, img[0], img[1], K[0], D[0], K[1], D[1], size, R, T, E, F,
                                cv::CALIB_USE_INTRINSIC_GUESS);
  rig.K[0] = cv::Matx33d(K[0]);
  rig.K[1] = cv::Matx33d(K[1]);
  rig.R = cv::Matx33d(R);
  rig.T = cv::Vec3d(T);
  return rig;
}

cv::Matx33d matrix(const nlohmann::json &j) {
  cv::Matx33d m;
  for (int r = 0; r < 3; r++)
    for (int c = 0; c < 3; c++) m(r, c) = j[r][c].get<double>();
  return m;
}

TEST(OpencvSample, LumicalibAgreesWithOpencv) {
  char tmpl[] = "/tmp/opencv_sample.XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  // The sample under calset's names: left is camera 1.
  for (const auto &e : fs::directory_iterator(SAMPLE)) {
    const std::string n = e.path().filename().string();
    int pose = 0;
    const int right = n.rfind("right", 0) == 0;
    if (std::sscanf(n.c_str() + (right ? 5 : 4), "%d", &pose) != 1 || n.find(".jpg") == std::string::npos) continue;
    char name[64];
    calsetPoseName(name, sizeof name, right ? 2 : 1, pose, "jpg");
    fs::create_symlink(e.path(), dir + "/" + name);
  }
  const int status = std::system((std::string(LUMICALIB_BINARY) + " --in " + dir + " --out " + dir + "/rig.json > " +
                                  dir + "/out.txt 2>&1")
                                     .c_str());
  std::ifstream log(dir + "/out.txt");
  std::stringstream out;
  out << log.rdbuf();
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out.str();
  std::ifstream text(dir + "/rig.json");
  const nlohmann::json j = nlohmann::json::parse(text);
  EXPECT_FALSE(j.contains("turntable"));
  Rig ours;
  for (int c = 0; c < 2; c++) ours.K[c] = matrix(j["cameras"][c]["K"]);
  ours.R = matrix(j["cameras"][1]["R"]);
  for (int i = 0; i < 3; i++) ours.T[i] = j["cameras"][1]["T"][i].get<double>();
  const size_t at = out.str().find("stereo: 13 pairs, RMS ");
  ASSERT_NE(at, std::string::npos) << out.str();
  ours.rms = std::atof(out.str().c_str() + at + 22);

  const Rig cv = opencvRig();
  for (int c = 0; c < 2; c++) {
    SCOPED_TRACE(c + 1);
    EXPECT_NEAR(ours.K[c](0, 0) / cv.K[c](0, 0), 1, 0.005);
    EXPECT_NEAR(ours.K[c](1, 1) / cv.K[c](1, 1), 1, 0.005);
    EXPECT_LT(std::hypot(ours.K[c](0, 2) - cv.K[c](0, 2), ours.K[c](1, 2) - cv.K[c](1, 2)), 2.0);
  }
  EXPECT_NEAR(cv::norm(ours.T) / cv::norm(cv.T), 1, 0.005);
  cv::Vec3d turn;
  cv::Rodrigues(ours.R.t() * cv.R, turn);
  EXPECT_LT(cv::norm(turn) * 180 / CV_PI, 0.05);
  EXPECT_LE(ours.rms, 1.05 * cv.rms + 0.0005);  // the report rounds to 0.001 px
  std::printf("lumicalib / OpenCV: fx %.2f / %.2f, %.2f / %.2f; baseline %.4f / %.4f; rotation apart %.4f degrees; "
              "stereo RMS %.3f / %.3f px\n",
              ours.K[0](0, 0), cv.K[0](0, 0), ours.K[1](0, 0), cv.K[1](0, 0), cv::norm(ours.T), cv::norm(cv.T),
              cv::norm(turn) * 180 / CV_PI, ours.rms, cv.rms);
  if (!HasFailure()) fs::remove_all(dir);
}

}  // namespace
