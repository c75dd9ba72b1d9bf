#include <gtest/gtest.h>

#include <cmath>

#include "calibrate/corners.h"
#include "simulate/chessboard.h"

// A rendered photograph as OpenCV holds a grey picture: rows from the top.
static cv::Mat greyOf(const Image *img) {
  cv::Mat m(img->height, img->width, CV_8UC1);
  for (int y = 0; y < img->height; y++) {
    for (int x = 0; x < img->width; x++) {
      const float *p = img->rgb + ((size_t)y * img->width + x) * 3;
      m.at<unsigned char>(img->height - 1 - y, x) = (unsigned char)std::lround(255 * (p[0] + p[1] + p[2]) / 3);
    }
  }
  return m;
}

// The board turned half a turn in its own plane: its corner (0, 0) where the last was.
static ChessPose halfTurn(ChessBoard b, ChessPose p) {
  ChessPose q;
  q.origin = chessCorner(b, p, b.cols - 1, b.rows - 1);
  q.ex = geomScale(-1, p.ex);
  q.ey = geomScale(-1, p.ey);
  return q;
}

// Its back towards the cameras: the same place, x reversed.
static ChessPose fromBehind(ChessBoard b, ChessPose p) {
  ChessPose q = p;
  q.origin = chessCorner(b, p, b.cols - 1, 0);
  q.ex = geomScale(-1, p.ex);
  return q;
}

// Boards rendered by lumisim's camera model (noise, blur, the lens) are found, their
// corners in the board's own order and within a small fraction of a pixel of the truth:
// held in front of the cameras, lying on the turntable (seen four times shorter than
// wide), half-turned (the order still the board's); and not found from behind or when
// the board asked for has another size.
TEST(CornersTest, RenderedBoardsAreFoundInTheirOwnOrder) {
  CamRig rig = camBuiltInRig();
  rig.camera[1].k[0] = -0.2;  // a lens on one camera
  const ChessBoard b = {9, 6, 10};
  ChessPose front[2];
  ASSERT_EQ(chessFrontPoses(&rig, b, 2, 7, front), 1);
  const struct {
    const char *name;
    int camera;
    ChessPose pose;
    int cols, rows;  // asked for
    int found;
    double minStretch;
  } cases[] = {
      {"in front, camera 1", 1, front[0], 9, 6, 1, 1},
      {"in front, camera 2 with a lens", 2, front[1], 9, 6, 1, 1},
      {"half-turned", 1, halfTurn(b, front[1]), 9, 6, 1, 1},
      {"on the turntable at 0", 1, chessTurntablePose(&rig, b, 0, 0), 9, 6, 1, 3},
      {"on the turntable at 120, camera 2", 2, chessTurntablePose(&rig, b, 120, 0), 9, 6, 1, 3},
      {"from behind", 1, fromBehind(b, front[0]), 9, 6, 0, 0},
      {"another size asked for", 1, front[0], 8, 6, 0, 0},
  };
  RenderSettings s = renderDefaults();
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Image *img = chessRender(&rig, c.camera, b, c.pose, &s, 11);
    ASSERT_NE(img, nullptr);
    cv::Mat grey = greyOf(img);
    imgDestroy(img);
    CornersFound f;
    ASSERT_EQ(cornersFind(grey, c.cols, c.rows, 1, &f), c.found);
    if (!c.found) continue;
    EXPECT_GE(f.stretch, c.minStretch);
    const RenderView v = renderRigCameraView(&rig, c.camera);
    double sum = 0, worst = 0;
    for (int r = 0; r < b.rows; r++) {
      for (int k = 0; k < b.cols; k++) {
        double x, y;
        ASSERT_EQ(renderProject(v, chessCorner(b, c.pose, k, r), &x, &y), 1);
        const cv::Point2f got = f.points[r * b.cols + k];
        const double d = std::hypot(got.x - x, got.y - ((v.height - 1) - y));
        sum += d * d;
        worst = std::max(worst, d);
      }
    }
    EXPECT_LT(std::sqrt(sum / (b.cols * b.rows)), 0.08);  // measured: 0.03 to 0.07
    EXPECT_LT(worst, 0.25);
  }
}
