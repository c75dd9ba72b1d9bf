#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "scanner/bcsl.h"
#include "simulate/render.h"
#include "simulate/render_pattern.h"
#include "simulate/render_truth.h"
#include "simulate/render_view.h"

// A world point projected into both cameras (pixels not rounded) and triangulated comes
// back where it was; each camera's ray through its pixel passes through the point; and
// the projection agrees with the camera module's to the precision of the constants. With
// the built-in rig, and with lenses: the renderer's own inverse of the lens and the
// camera module's undistortion both meet the renderer's forward model.
TEST(RenderTest, ForwardProjectionInvertsTriangulation) {
  CamRig lenses = camBuiltInRig();
  for (CameraModel &cam : lenses.camera) {
    const double k[CAM_DISTORTION] = {-0.25, 0.05, 0.001, -0.0005, 0.01};
    for (int i = 0; i < CAM_DISTORTION; i++) cam.k[i] = k[i];
    cam.fy = 1.01 * cam.f;
  }
  const struct {
    const char *name;
    CamRig rig;
  } rigs[] = {{"built-in", camBuiltInRig()}, {"lenses", lenses}};
  for (const auto &r : rigs) {
    SCOPED_TRACE(r.name);
    std::mt19937 rng(13);
    std::uniform_real_distribution<double> x(-60, 60), y(-50, 40), z(-60, 60);
    CameraModel c1 = r.rig.camera[0], c2 = r.rig.camera[1];
    RenderView v[2] = {renderRigCameraView(&r.rig, 1), renderRigCameraView(&r.rig, 2)};
    for (int i = 0; i < 200; i++) {
      Vec3 p = {x(rng), y(rng), z(rng)};
      SCOPED_TRACE(i);
      double px[2], py[2];
      for (int c = 0; c < 2; c++) {
        ASSERT_TRUE(renderProject(v[c], p, &px[c], &py[c]));
        Vec3 toP = geomNormalize(geomSub(p, v[c].c));
        EXPECT_NEAR(geomDot(renderRay(v[c], px[c], py[c]), toP), 1.0, 1e-13);
        double mx, my;
        ASSERT_TRUE(camProject(camView(c1, c2, c + 1), geomToVector(p), &mx, &my));
        EXPECT_NEAR(px[c], mx, 1e-9);
        EXPECT_NEAR(py[c], my, 1e-9);
      }
      Vector q = camTriangulate(px[0], py[0], c1, px[1], py[1], c2);
      EXPECT_NEAR(q.x, p.x, 1e-6);
      EXPECT_NEAR(q.y, p.y, 1e-6);
      EXPECT_NEAR(q.z, p.z, 1e-6);
    }
  }
}

// The pattern's boundaries lie where their code says, in the order the decoder's code
// table gives them, and the two horizontal cycles join without a boundary.
TEST(RenderTest, PatternBoundariesCarryTheirCodes) {
  for (int k = 0; k < RENDER_BOUNDARIES; k++) {
    SCOPED_TRACE(k);
    EXPECT_EQ(bcslCode(renderStripeColour(1, k), renderStripeColour(1, k + 1), renderStripeColour(2, k + 1),
                       renderStripeColour(2, k)),
              k);
    double u = renderVerticalBoundary(k);
    EXPECT_EQ(renderVerticalStripe(u - 0.01), k);
    EXPECT_EQ(renderVerticalStripe(u + 0.01), k + 1);
    for (int cycle = 0; cycle < 2; cycle++) {
      int c0, c1;
      double v = renderHorizontalBoundary(cycle, k);
      EXPECT_EQ(renderHorizontalStripe(v - 0.01, &c0), k);
      EXPECT_EQ(renderHorizontalStripe(v + 0.01, &c1), k + 1);
      EXPECT_EQ(c0, cycle);
      EXPECT_EQ(c1, cycle);
    }
  }
  int cycle;
  const int half = RENDER_PATTERN_HEIGHT / 2;
  int below = renderHorizontalStripe(half - 1, &cycle), above = renderHorizontalStripe(half, &cycle);
  EXPECT_EQ(below, RENDER_STRIPES - 1);
  EXPECT_EQ(above, 0);
  for (int slide = 1; slide <= 2; slide++) EXPECT_EQ(renderStripeColour(slide, below), renderStripeColour(slide, above));
  EXPECT_EQ(renderVerticalStripe(-0.6), -1);
  EXPECT_EQ(renderVerticalStripe(RENDER_PATTERN_WIDTH - 0.5), -1);
}

// ---- Decoding a simulated pass ----

// The window of camera 1 at angle 0 that holds the horse's side, legs and disc.
static const int WX0 = 380, WY0 = 240, WX1 = 700, WY1 = 560;

struct DecodedPass {
  Image *vertical, *horizontal;
};

static DecodedPass decodeWindow(const Scene *sc, int angle, RenderSettings s) {
  s.x0 = WX0;
  s.y0 = WY0;
  s.x1 = WX1;
  s.y1 = WY1;
  Image *photos[RENDER_PHOTOS];
  EXPECT_TRUE(renderPass(sc, angle, 1, &s, photos));
  Image *d[4];
  for (int i = 0; i < 4; i++) d[i] = imgDifference(photos[2 * i], photos[2 * i + 1]);
  DecodedPass out = {bcslDecodeRows(d[0], d[1]), bcslDecodeColumns(d[2], d[3])};
  for (int i = 0; i < 4; i++) imgDestroy(d[i]);
  for (Image *p : photos) imgDestroy(p);
  return out;
}

static int codeAt(const Image *b, int x, int y) {
  const float *p = b->rgb + ((size_t)y * b->width + x) * 3;
  return p[0] > BCSL_MARK_THRESHOLD ? (int)(p[2] * 255 + 0.5f) : -1;
}

// The stripe the projector casts on what camera 1 sees at pixel (x, y), -1 for none;
// direction 0 vertical, 1 horizontal (the cycle folded in as 37 + stripe).
static int castStripe(const Scene *sc, ScenePose pose, int x, int y, int direction) {
  double u, v;
  RenderView cam = renderCameraView(1);
  if (!renderLitAt(sc, pose, cam, x, y, &u, &v)) return -1;
  if (direction == 0) return renderVerticalStripe(u);
  int cycle, s = renderHorizontalStripe(v, &cycle);
  return s < 0 ? -1 : cycle * RENDER_STRIPES + s;
}

// Boundary k between the stripes at two neighbouring pixels, or -1.
static int castBoundary(int before, int after) {
  if (before < 0 || after != before + 1 || after % RENDER_STRIPES == 0) return -1;
  return before % RENDER_STRIPES;
}

// Decoding one noise-free pass finds the boundary codes that the projector cast, at the
// pixels where it cast them (within the pixel that a mixed boundary may move them).
TEST(RenderTest, DecodingANoiseFreePassFindsTheCastCodes) {
  Scene sc = sceneHorse();
  ScenePose pose = scenePose(0);
  DecodedPass dp = decodeWindow(&sc, 0, renderIdeal());
  const int W = WX1 - WX0, H = WY1 - WY0;
  for (int direction = 0; direction < 2; direction++) {
    SCOPED_TRACE(direction == 0 ? "vertical stripes along rows" : "horizontal stripes along columns");
    const Image *b = direction == 0 ? dp.vertical : dp.horizontal;
    // Cast stripes at every pixel of the window, and the cast boundaries between
    // neighbours along the decoding direction.
    std::vector<int> stripe((size_t)W * H);
    for (int y = WY0; y < WY1; y++) {
      for (int x = WX0; x < WX1; x++) stripe[(size_t)(y - WY0) * W + (x - WX0)] = castStripe(&sc, pose, x, y, direction);
    }
    auto at = [&](int x, int y) {
      return x < WX0 || y < WY0 || x >= WX1 || y >= WY1 ? -1 : stripe[(size_t)(y - WY0) * W + (x - WX0)];
    };
    auto castNear = [&](int x, int y, int code) {
      for (int d = -1; d <= 2; d++) {
        int ax = direction == 0 ? x + d : x, ay = direction == 0 ? y : y + d;
        int bx = direction == 0 ? ax - 1 : ax, by = direction == 0 ? ay : ay - 1;
        if (castBoundary(at(bx, by), at(ax, ay)) == code) return true;
      }
      return false;
    };
    int marks = 0, right = 0, cast = 0, found = 0;
    for (int y = WY0 + 2; y < WY1 - 2; y++) {
      for (int x = WX0 + 2; x < WX1 - 2; x++) {
        int code = codeAt(b, x, y);
        if (code >= 0) {
          marks++;
          right += castNear(x, y, code);
        }
        int px = direction == 0 ? x - 1 : x, py = direction == 0 ? y : y - 1;
        int k = castBoundary(at(px, py), at(x, y));
        if (k < 0) continue;
        cast++;
        for (int d = -1; d <= 1; d++) {
          if (codeAt(b, direction == 0 ? x + d : x, direction == 0 ? y : y + d) == k) {
            found++;
            break;
          }
        }
      }
    }
    EXPECT_GT(cast, 1000);
    EXPECT_GE(right, 0.97 * marks) << right << " of " << marks << " decoded boundary pixels where cast";
    EXPECT_GE(found, 0.93 * cast) << found << " of " << cast << " cast boundary pixels decoded";
  }
  imgDestroy(dp.vertical);
  imgDestroy(dp.horizontal);
}

// ---- Sensor ----

TEST(RenderTest, EmptyBackgroundReadsBlackAndNoiseFollowsTheSeed) {
  Scene sc = sceneHorse();
  RenderSettings s = renderDefaults();
  s.x0 = 0;
  s.y0 = 700;
  s.x1 = 64;
  s.y1 = 768;  // a corner with nothing in it
  Image *a[RENDER_PHOTOS];
  ASSERT_TRUE(renderPass(&sc, 0, 2, &s, a));
  size_t lit = 0, n = (size_t)CAM_IMAGE_WIDTH * CAM_IMAGE_HEIGHT * 3, window = 64 * 68 * 3;
  for (int p = 0; p < RENDER_PHOTOS; p++) {
    for (size_t i = 0; i < n; i++) lit += a[p]->rgb[i] != 0;
  }
  EXPECT_LE(lit, window * RENDER_PHOTOS / 1000) << "the black level should swallow the read noise of the empty background";

  // Same seed, same photographs; another seed, other noise.
  s = renderDefaults();
  s.x0 = WX0;
  s.y0 = WY0;
  s.x1 = WX0 + 40;
  s.y1 = WY0 + 40;
  Image *b[RENDER_PHOTOS], *c[RENDER_PHOTOS], *d[RENDER_PHOTOS];
  for (Image *p : a) imgDestroy(p);
  ASSERT_TRUE(renderPass(&sc, 0, 1, &s, b));
  ASSERT_TRUE(renderPass(&sc, 0, 1, &s, c));
  s.seed = 2;
  ASSERT_TRUE(renderPass(&sc, 0, 1, &s, d));
  EXPECT_EQ(std::memcmp(b[0]->rgb, c[0]->rgb, n * sizeof(float)), 0);
  EXPECT_NE(std::memcmp(b[0]->rgb, d[0]->rgb, n * sizeof(float)), 0);
  for (int p = 0; p < RENDER_PHOTOS; p++) {
    imgDestroy(b[p]);
    imgDestroy(c[p]);
    imgDestroy(d[p]);
  }
}

// A single-chip sensor interpolates each pixel's two missing colours from its neighbours:
// where the light is even over a pixel's neighbourhood it reads what a three-channel
// sensor reads, and at a stripe edge it does not.
TEST(RenderTest, MosaicAgreesWithFullColourWhereTheLightIsEven) {
  Scene sc = sceneHorse();
  RenderSettings s = renderIdeal();
  s.x0 = WX0;
  s.y0 = WY0;
  s.x1 = WX0 + 120;
  s.y1 = WY0 + 120;
  Image *full[RENDER_PHOTOS], *mosaic[RENDER_PHOTOS];
  ASSERT_TRUE(renderPass(&sc, 0, 1, &s, full));
  s.bayer = 1;
  ASSERT_TRUE(renderPass(&sc, 0, 1, &s, mosaic));
  auto at = [](const Image *img, int x, int y, int c) { return img->rgb[((size_t)y * img->width + x) * 3 + c] * 255; };
  int even = 0, uneven = 0, differ = 0;
  for (int y = s.y0 + 1; y < s.y1 - 1; y++) {
    for (int x = s.x0 + 1; x < s.x1 - 1; x++) {
      for (int c = 0; c < 3; c++) {
        float lo = 255, hi = 0;
        for (int dy = -1; dy <= 1; dy++) {
          for (int dx = -1; dx <= 1; dx++) {
            lo = std::fmin(lo, at(full[0], x + dx, y + dy, c));
            hi = std::fmax(hi, at(full[0], x + dx, y + dy, c));
          }
        }
        float d = std::fabs(at(full[0], x, y, c) - at(mosaic[0], x, y, c));
        if (hi - lo <= 2) {
          even++;
          ASSERT_LE(d, 2.0f) << "pixel " << x << "," << y << " channel " << c;
        } else if (hi - lo > 40) {
          uneven++;
          differ += d > 2;
        }
      }
    }
  }
  EXPECT_GT(even, 1000);
  EXPECT_GT(differ, uneven / 10) << "the mosaic should blur colour edges";
  for (int p = 0; p < RENDER_PHOTOS; p++) {
    imgDestroy(full[p]);
    imgDestroy(mosaic[p]);
  }
}

TEST(RenderTest, PhotoNamesFollowTheDataSet) {
  char name[256];
  renderPhotoName(name, sizeof name, "scan", 0, 1, 0);
  EXPECT_STREQ(name, "scan/cavalo/Cavalo Positivo 1 Camera 1 Rotacao 000 Vertical.bmp");
  renderPhotoName(name, sizeof name, ".", 330, 2, 7);
  EXPECT_STREQ(name, "./cavalo/Cavalo Negativo 2 Camera 2 Rotacao 330 Horizontal.bmp");
  renderPhotoName(name, sizeof name, "d", 30, 1, 5);
  EXPECT_STREQ(name, "d/cavalo/Cavalo Negativo 1 Camera 1 Rotacao 030 Horizontal.bmp");
}
