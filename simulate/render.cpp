#include "simulate/render.h"

#include "reconstruct/bcsl.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

static const int NOISE_TABLE_BITS = 16;

RenderSettings renderDefaults() {
  RenderSettings s;
  s.supersample = RENDER_SUPERSAMPLE;
  s.exposure = RENDER_EXPOSURE_DN;
  s.ambient = RENDER_AMBIENT;
  s.leak = RENDER_PROJECTOR_LEAK;
  s.crosstalk = 1.0;
  s.blurSigma = RENDER_BLUR_SIGMA;
  s.defocus = 1.0;
  s.noise = 1.0;
  s.blackLevel = RENDER_BLACK_LEVEL_DN;
  s.bayer = 0;
  s.seed = 1;
  s.x0 = 0;
  s.y0 = 0;
  s.x1 = CAM_IMAGE_WIDTH;
  s.y1 = CAM_IMAGE_HEIGHT;
  return s;
}

RenderSettings renderIdeal() {
  RenderSettings s = renderDefaults();
  s.ambient = 0;
  s.leak = 0;
  s.crosstalk = 0;
  s.blurSigma = 0;
  s.defocus = 0;
  s.noise = 0;
  s.blackLevel = 0;
  return s;
}

// ---- Views ----

// 3 x 3 matrices as rows, for building the views.
struct M3 {
  double a[3][3];
};

// The upper-left block of a 4 x 4 matrix.
static M3 m3FromMatrix(Matrix r) {
  M3 m;
  for (int i = 0; i < 3; i++) {
    for (int j = 0; j < 3; j++) m.a[i][j] = matGet(r, i + 1, j + 1);
  }
  return m;
}

static M3 m3Inverse(M3 m) {
  const double(*a)[3] = m.a;
  double det = a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) - a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
               a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
  M3 r;
  for (int i = 0; i < 3; i++) {
    for (int j = 0; j < 3; j++) {
      // Cofactor of a[j][i], over the determinant.
      int r0 = (j + 1) % 3, r1 = (j + 2) % 3, c0 = (i + 1) % 3, c1 = (i + 2) % 3;
      r.a[i][j] = (a[r0][c0] * a[r1][c1] - a[r0][c1] * a[r1][c0]) / det;
    }
  }
  return r;
}

// A view from its centre and its view-to-world map (a pinhole with square pixels).
static RenderView viewOf(Vec3 centre, M3 toWorld, double f, double cx, double cy, int width, int height) {
  M3 toView = m3Inverse(toWorld);
  RenderView v;
  v.c = centre;
  v.rx = Vec3{toView.a[0][0], toView.a[0][1], toView.a[0][2]};
  v.ry = Vec3{toView.a[1][0], toView.a[1][1], toView.a[1][2]};
  v.rz = Vec3{toView.a[2][0], toView.a[2][1], toView.a[2][2]};
  v.bx = Vec3{toWorld.a[0][0], toWorld.a[1][0], toWorld.a[2][0]};
  v.by = Vec3{toWorld.a[0][1], toWorld.a[1][1], toWorld.a[2][1]};
  v.bz = Vec3{toWorld.a[0][2], toWorld.a[1][2], toWorld.a[2][2]};
  v.f = f;
  v.cx = cx;
  v.cy = cy;
  v.width = width;
  v.height = height;
  v.fy = f;
  v.lens = 0;
  for (int i = 0; i < CAM_DISTORTION; i++) v.k[i] = 0;
  return v;
}

// The cameras as the triangulation sees them, so that projecting and triangulating agree.
RenderView renderRigCameraView(const CamRig *rig, int camera) {
  CamView v = camView(rig->camera[0], rig->camera[1], camera);
  const CameraModel &model = rig->camera[camera - 1];
  RenderView r = viewOf(geomFromVector(v.centre), m3FromMatrix(v.toWorld), v.f, v.cx, v.cy, model.width, model.height);
  r.fy = v.fy;
  for (int i = 0; i < CAM_DISTORTION; i++) {
    r.k[i] = v.k[i];
    if (v.k[i] != 0) r.lens = 1;
  }
  return r;
}

RenderView renderCameraView(int camera) {
  const CamRig rig = camBuiltInRig();
  return renderRigCameraView(&rig, camera);
}

ScenePose renderPose(const CamRig *rig, double angle) {
  return scenePoseAbout(angle, geomFromVector(rig->axisPoint), geomFromVector(rig->axisDirection));
}

// ---- Lens ----

// OpenCV's distortion of a normalised point, and its Jacobian when j is given.
static void lensDistort(const double k[CAM_DISTORTION], double x, double y, double *xd, double *yd,
                        double j[2][2]) {
  const double r2 = x * x + y * y;
  const double radial = 1 + r2 * (k[0] + r2 * (k[1] + r2 * k[4]));
  *xd = x * radial + 2 * k[2] * x * y + k[3] * (r2 + 2 * x * x);
  *yd = y * radial + k[2] * (r2 + 2 * y * y) + 2 * k[3] * x * y;
  if (!j) return;
  const double slope = k[0] + r2 * (2 * k[1] + 3 * r2 * k[4]);  // d radial / d r2
  j[0][0] = radial + 2 * x * x * slope + 2 * k[2] * y + 6 * k[3] * x;
  j[0][1] = 2 * x * y * slope + 2 * k[2] * x + 2 * k[3] * y;
  j[1][0] = 2 * x * y * slope + 2 * k[2] * x + 2 * k[3] * y;
  j[1][1] = radial + 2 * y * y * slope + 6 * k[2] * y + 2 * k[3] * x;
}

// Newton's method stops this close to the distorted point (normalised coordinates), or
// after so many steps.
static const double LENS_TOLERANCE = 1e-14;
static const int LENS_STEPS = 20;

// The normalised point that the lens puts at (xd, yd): Newton's method from (xd, yd).
static void lensUndistort(const double k[CAM_DISTORTION], double xd, double yd, double *x, double *y) {
  double u = xd, v = yd;
  for (int i = 0; i < LENS_STEPS; i++) {
    double fx, fy, j[2][2];
    lensDistort(k, u, v, &fx, &fy, j);
    const double ex = fx - xd, ey = fy - yd;
    if (ex * ex + ey * ey <= LENS_TOLERANCE * LENS_TOLERANCE) break;
    const double det = j[0][0] * j[1][1] - j[0][1] * j[1][0];
    if (!(std::fabs(det) > 1e-12)) break;
    u -= (j[1][1] * ex - j[0][1] * ey) / det;
    v -= (j[0][0] * ey - j[1][0] * ex) / det;
  }
  *x = u;
  *y = v;
}

// Built like the cameras: the view axis towards the aim point, its x axis horizontal.
RenderView renderProjectorView() {
  CameraModel c1 = camModel1();
  Vec3 centre = {RENDER_PROJECTOR_X, RENDER_PROJECTOR_Y, RENDER_PROJECTOR_Z};
  Vec3 aim = {RENDER_PROJECTOR_AIM_X, RENDER_PROJECTOR_AIM_Y, RENDER_PROJECTOR_AIM_Z};
  Vec3 rz = geomNormalize(geomSub(centre, aim));
  Vec3 rx = geomNormalize(geomCross(Vec3{0, 1, 0}, rz));
  Vec3 ry = geomCross(rz, rx);
  M3 toWorld = {{{rx.x, ry.x, rz.x}, {rx.y, ry.y, rz.y}, {rx.z, ry.z, rz.z}}};
  return viewOf(centre, toWorld, c1.f, c1.cx, c1.cy, RENDER_PATTERN_WIDTH, RENDER_PATTERN_HEIGHT);
}

Vec3 renderRay(RenderView v, double x, double y) {
  double a = x - v.cx, b = (y - v.cy) * (v.f / v.fy), c = -v.f;
  if (v.lens) {
    lensUndistort(v.k, a / v.f, (y - v.cy) / v.fy, &a, &b);
    c = -1;
  }
  return geomNormalize(Vec3{a * v.bx.x + b * v.by.x + c * v.bz.x, a * v.bx.y + b * v.by.y + c * v.bz.y,
                            a * v.bx.z + b * v.by.z + c * v.bz.z});
}

int renderProject(RenderView v, Vec3 p, double *x, double *y) {
  Vec3 q = geomSub(p, v.c);
  double cz = geomDot(v.rz, q);
  if (!(cz < 0)) return 0;
  if (v.lens) {
    double xd, yd;
    lensDistort(v.k, -geomDot(v.rx, q) / cz, -geomDot(v.ry, q) / cz, &xd, &yd, nullptr);
    *x = v.cx + v.f * xd;
    *y = v.cy + v.fy * yd;
    return 1;
  }
  *x = v.cx - v.f * geomDot(v.rx, q) / cz;
  *y = v.cy - v.fy * geomDot(v.ry, q) / cz;
  return 1;
}

static int inPicture(RenderView v, double x, double y) {
  return x >= -0.5 && x < v.width - 0.5 && y >= -0.5 && y < v.height - 0.5;
}

// ---- Patterns ----

int renderStripeColour(int slide, int stripe) { return bcslStripeColour(slide, stripe); }

int renderVerticalStripe(double u) {
  int pu = (int)std::floor(u + 0.5);
  if (pu < 0 || pu >= RENDER_PATTERN_WIDTH) return -1;
  return pu * RENDER_STRIPES / RENDER_PATTERN_WIDTH;
}

int renderHorizontalStripe(double v, int *cycle) {
  int pv = (int)std::floor(v + 0.5);
  if (pv < 0 || pv >= RENDER_PATTERN_HEIGHT) return -1;
  const int half = RENDER_PATTERN_HEIGHT / 2;
  *cycle = pv >= half;
  return (pv - half * *cycle) * RENDER_STRIPES / half;
}

// The first pattern pixel of stripe k + 1 starts half a pixel before its centre.
double renderVerticalBoundary(int k) {
  int first = ((k + 1) * RENDER_PATTERN_WIDTH + RENDER_STRIPES - 1) / RENDER_STRIPES;
  return first - 0.5;
}

double renderHorizontalBoundary(int cycle, int k) {
  const int half = RENDER_PATTERN_HEIGHT / 2;
  int first = ((k + 1) * half + RENDER_STRIPES - 1) / RENDER_STRIPES;
  return half * cycle + first - 0.5;
}

// ---- Truth ----

int renderProjectorHit(const Scene *sc, ScenePose pose, double u, double v, SceneHit *hit) {
  RenderView p = renderProjectorView();
  return sceneIntersect(sc, pose, p.c, renderRay(p, u, v), 0.0, 1e9, hit);
}

// Relative slack for "the first hit along the line of sight is this point".
static const double SEEN_TOLERANCE = 1e-6;
// Offset of a shadow ray's start from the surface.
static const double SHADOW_OFFSET = 1e-6;

int renderSeen(const Scene *sc, ScenePose pose, RenderView cam, Vec3 point, double *x, double *y) {
  if (!renderProject(cam, point, x, y) || !inPicture(cam, *x, *y)) return 0;
  Vec3 d = geomSub(point, cam.c);
  double dist = geomLength(d);
  return !sceneOccluded(sc, pose, cam.c, geomScale(1.0 / dist, d), 0.0, dist * (1 - SEEN_TOLERANCE));
}

// Light from the projector on a surface point: the cosine-and-distance factor and the
// pattern point, or 0 when the point is turned away, outside the pattern or shadowed.
static int projectorLight(const Scene *sc, ScenePose pose, const RenderView &proj, const SceneHit &h, double refDist2,
                          double *u, double *v, double *irradiance, double *distance) {
  Vec3 toProj = geomSub(proj.c, h.point);
  double d2 = geomDot(toProj, toProj), dist = std::sqrt(d2);
  *distance = dist;
  Vec3 l = geomScale(1.0 / dist, toProj);
  double cosine = geomDot(l, h.normal);
  if (cosine <= 0) return 0;
  if (!renderProject(proj, h.point, u, v) || !inPicture(proj, *u, *v)) return 0;
  Vec3 start = geomAxpy(SHADOW_OFFSET * dist, h.normal, h.point);
  if (sceneOccluded(sc, pose, start, l, 0.0, dist)) return 0;
  *irradiance = cosine * refDist2 / d2;
  return 1;
}

static double aimDistance2(const RenderView &proj) {
  Vec3 aim = {RENDER_PROJECTOR_AIM_X, RENDER_PROJECTOR_AIM_Y, RENDER_PROJECTOR_AIM_Z};
  Vec3 d = geomSub(proj.c, aim);
  return geomDot(d, d);
}

int renderLitAt(const Scene *sc, ScenePose pose, RenderView cam, double x, double y, double *u, double *v) {
  RenderView proj = renderProjectorView();
  SceneHit h;
  if (!sceneIntersect(sc, pose, cam.c, renderRay(cam, x, y), 0.0, 1e9, &h)) return 0;
  double e, d;
  return projectorLight(sc, pose, proj, h, aimDistance2(proj), u, v, &e, &d);
}

// ---- Sensor ----

// Inverse of the standard normal distribution (Acklam's rational approximation).
static double inverseNormal(double p) {
  static const double a[] = {-3.969683028665376e+01, 2.209460984245205e+02, -2.759285104469687e+02,
                             1.383577518672690e+02, -3.066479806614716e+01, 2.506628277459239e+00};
  static const double b[] = {-5.447609879822406e+01, 1.615858368580409e+02, -1.556989798598866e+02,
                             6.680131188771972e+01, -1.328068155288572e+01};
  static const double c[] = {-7.784894002430293e-03, -3.223964580411365e-01, -2.400758277161838e+00,
                             -2.549732539343734e+00, 4.374664141464968e+00, 2.938163982698783e+00};
  static const double d[] = {7.784695709041462e-03, 3.224671290700398e-01, 2.445134137142996e+00,
                             3.754408661907416e+00};
  const double low = 0.02425;
  if (p < low) {
    double q = std::sqrt(-2 * std::log(p));
    return (((((c[0] * q + c[1]) * q + c[2]) * q + c[3]) * q + c[4]) * q + c[5]) /
           ((((d[0] * q + d[1]) * q + d[2]) * q + d[3]) * q + 1);
  }
  if (p > 1 - low) return -inverseNormal(1 - p);
  double q = p - 0.5, r = q * q;
  return (((((a[0] * r + a[1]) * r + a[2]) * r + a[3]) * r + a[4]) * r + a[5]) * q /
         (((((b[0] * r + b[1]) * r + b[2]) * r + b[3]) * r + b[4]) * r + 1);
}

// Normal deviates by table: four per 64-bit random number, cheap enough for 450 million
// draws per data set.
struct NoiseTable {
  float z[1 << NOISE_TABLE_BITS];
  NoiseTable() {
    const int n = 1 << NOISE_TABLE_BITS;
    for (int i = 0; i < n; i++) z[i] = (float)inverseNormal((i + 0.5) / n);
  }
};

static uint64_t splitmix(uint64_t *state) {
  uint64_t z = (*state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// Gaussian blur of the window, separable, edges clamped to the window. Rows are
// treated as flat runs of floats so that the inner loops vectorise, and only over the
// span of each row that holds light (the background is most of a picture).
static void blurWindow(Image *img, const RenderSettings *s, std::vector<float> &tmp) {
  const int radius = (int)std::ceil(3 * s->blurSigma);
  if (radius < 1) return;
  std::vector<float> k(2 * radius + 1);
  float sum = 0;
  for (int i = -radius; i <= radius; i++) sum += k[i + radius] = (float)std::exp(-0.5 * i * i / (s->blurSigma * s->blurSigma));
  for (float &w : k) w /= sum;
  const int ww = s->x1 - s->x0, wh = s->y1 - s->y0, run = ww * 3, reach = 3 * radius;
  tmp.assign((size_t)run * wh, 0.0f);
  std::vector<int> lo(wh), hi(wh);  // span of the blurred rows in tmp, in floats
  std::vector<float> padded((size_t)(ww + 2 * radius) * 3);
  for (int y = 0; y < wh; y++) {
    const float *row = img->rgb + ((size_t)(s->y0 + y) * img->width + s->x0) * 3;
    int first = 0, last = run - 1;
    while (first < run && row[first] == 0) first++;
    while (last >= first && row[last] == 0) last--;
    if (first > last) {
      lo[y] = hi[y] = 0;
      continue;
    }
    std::memcpy(&padded[(size_t)radius * 3], row, (size_t)run * sizeof(float));
    for (int x = 0; x < radius; x++) {
      for (int c = 0; c < 3; c++) {
        padded[(size_t)x * 3 + c] = row[c];
        padded[(size_t)(ww + radius + x) * 3 + c] = row[(ww - 1) * 3 + c];
      }
    }
    lo[y] = first - first % 3 - reach < 0 ? 0 : first - first % 3 - reach;
    hi[y] = last - last % 3 + 3 + reach > run ? run : last - last % 3 + 3 + reach;
    float *t = &tmp[(size_t)y * run];
    for (int j = 0; j <= 2 * radius; j++) {
      const float kj = k[j], *src = &padded[(size_t)j * 3];
      for (int i = lo[y]; i < hi[y]; i++) t[i] += kj * src[i];
    }
  }
  for (int y = 0; y < wh; y++) {
    float *row = img->rgb + ((size_t)(s->y0 + y) * img->width + s->x0) * 3;
    int a = run, b = 0;
    for (int j = -radius; j <= radius; j++) {
      int yy = y + j < 0 ? 0 : y + j >= wh ? wh - 1 : y + j;
      if (lo[yy] < hi[yy]) {
        a = std::min(a, lo[yy]);
        b = std::max(b, hi[yy]);
      }
    }
    for (int i = 0; i < run; i++) row[i] = 0;
    for (int j = -radius; j <= radius; j++) {
      int yy = y + j < 0 ? 0 : y + j >= wh ? wh - 1 : y + j;
      const float kj = k[j + radius], *src = &tmp[(size_t)yy * run];
      for (int i = a; i < b; i++) row[i] += kj * src[i];
    }
  }
}

// A single-chip sensor: each pixel measures one channel of an RGGB mosaic, with its own
// noise; the camera interpolates the two others from the neighbours that measured them
// (bilinear), then subtracts the black level and quantises.
static int mosaicChannel(int x, int y) { return (y & 1) == 0 ? ((x & 1) == 0 ? 0 : 1) : ((x & 1) == 0 ? 1 : 2); }

template <typename Draw, typename Quantise>
static void exposeMosaic(Image *img, const RenderSettings *s, const float m[3][3], float readSigma, float shot,
                         Draw &draw, Quantise &quantise) {
  const int ww = s->x1 - s->x0, wh = s->y1 - s->y0;
  std::vector<float> raw((size_t)ww * wh);
  for (int y = 0; y < wh; y++) {
    const float *p = img->rgb + ((size_t)(s->y0 + y) * img->width + s->x0) * 3;
    for (int x = 0; x < ww; x++, p += 3) {
      int c = mosaicChannel(s->x0 + x, s->y0 + y);
      float v = m[c][0] * p[0] + m[c][1] * p[1] + m[c][2] * p[2];
      if (readSigma > 0) v += draw() * std::sqrt(readSigma * readSigma + shot * (v > 0 ? v : 0));
      raw[(size_t)y * ww + x] = v;
    }
  }
  for (int y = 0; y < wh; y++) {
    float *p = img->rgb + ((size_t)(s->y0 + y) * img->width + s->x0) * 3;
    for (int x = 0; x < ww; x++, p += 3) {
      int own = mosaicChannel(s->x0 + x, s->y0 + y);
      for (int c = 0; c < 3; c++) {
        float v = 0;
        if (c == own) {
          v = raw[(size_t)y * ww + x];
        } else {
          float sum = 0;
          int n = 0;
          for (int dy = -1; dy <= 1; dy++) {
            for (int dx = -1; dx <= 1; dx++) {
              int xx = x + dx, yy = y + dy;
              if (xx < 0 || yy < 0 || xx >= ww || yy >= wh || mosaicChannel(s->x0 + xx, s->y0 + yy) != c) continue;
              sum += raw[(size_t)yy * ww + xx];
              n++;
            }
          }
          v = n ? sum / n : 0;
        }
        p[c] = quantise(v);
      }
    }
  }
}

// The sensor: exposure and colour crosstalk, noise, black level, clipping and 8-bit
// quantisation; leaves byte / 255.
static void exposeWindow(Image *img, const RenderSettings *s, uint64_t seed) {
  static const NoiseTable table;
  float m[3][3];
  for (int i = 0; i < 3; i++) {
    for (int j = 0; j < 3; j++) m[i][j] = (float)(s->exposure * (i == j ? 1.0 : s->crosstalk * RENDER_CROSSTALK[i][j]));
  }
  const float read2 = (float)(RENDER_READ_NOISE_DN * RENDER_READ_NOISE_DN * s->noise * s->noise);
  const float shot = (float)(RENDER_SHOT_NOISE_DN * s->noise * s->noise);
  const float black = (float)s->blackLevel, readSigma = std::sqrt(read2);
  const int noisy = s->noise > 0;
  uint64_t state = seed, bits = 0;
  int left = 0;
  // Four table draws per random number.
  auto draw = [&]() {
    if (left == 0) {
      bits = splitmix(&state);
      left = 4;
    }
    float z = table.z[bits & ((1u << NOISE_TABLE_BITS) - 1)];
    bits >>= NOISE_TABLE_BITS;
    left--;
    return z;
  };
  auto quantise = [&](float dn) {
    dn -= black;
    dn = dn > 0 ? (dn < 255 ? dn : 255) : 0;
    return (float)(int)(dn + 0.5f) / 255.0f;
  };
  if (s->bayer) {
    exposeMosaic(img, s, m, noisy ? readSigma : 0.0f, noisy ? shot : 0.0f, draw, quantise);
    return;
  }
  for (int y = s->y0; y < s->y1; y++) {
    float *p = img->rgb + ((size_t)y * img->width + s->x0) * 3;
    for (int x = 0; x < s->x1 - s->x0; x++, p += 3) {
      if (p[0] == 0 && p[1] == 0 && p[2] == 0) {
        // No light: read noise alone, which the black level nearly always swallows.
        for (int c = 0; c < 3; c++) p[c] = noisy ? quantise(draw() * readSigma) : 0.0f;
        continue;
      }
      float dn[3];
      for (int c = 0; c < 3; c++) dn[c] = m[c][0] * p[0] + m[c][1] * p[1] + m[c][2] * p[2];
      for (int c = 0; c < 3; c++) {
        float v = dn[c];
        if (noisy) v += draw() * std::sqrt(read2 + shot * (v > 0 ? v : 0));
        p[c] = quantise(v);
      }
    }
  }
}

// ---- Photographs ----

// What a pass's tracer keeps fixed.
struct PassContext {
  const Scene *sc;
  ScenePose pose;
  RenderView cam, proj;
  double refDist2, ambient, leak;
  double focus, defocus;  // the projector's focus distance and the scale of its blur
};

// Stripes under a softened projector: the stripe at a pattern point and its two
// neighbours (index in the slides' sequence, -1 where the pattern ends), each with the
// share of the blur spot that falls on it.
struct StripeMix {
  int stripe[3];
  double weight[3];
};

static double beyond(double distance, double sigma) {  // share of a Gaussian spot past an edge
  if (sigma <= 0) return distance < 0 ? 1 : 0;
  if (distance > 4 * sigma) return 0;
  if (distance < -4 * sigma) return 1;
  return 0.5 * std::erfc(distance / (sigma * std::sqrt(2.0)));
}

static StripeMix mixStripes(double p, int stripe, double low, int below, double high, int above, double sigma) {
  StripeMix m;
  m.stripe[0] = below;
  m.stripe[1] = stripe;
  m.stripe[2] = above;
  m.weight[0] = beyond(p - low, sigma);
  m.weight[2] = beyond(high - p, sigma);
  m.weight[1] = 1 - m.weight[0] - m.weight[2];
  return m;
}

static StripeMix mixVertical(double u, int stripe, double sigma) {
  const double edge = RENDER_PATTERN_WIDTH - 0.5;
  return mixStripes(u, stripe, stripe > 0 ? renderVerticalBoundary(stripe - 1) : -0.5, stripe - 1,
                    stripe < RENDER_STRIPES - 1 ? renderVerticalBoundary(stripe) : edge,
                    stripe < RENDER_STRIPES - 1 ? stripe + 1 : -1, sigma);
}

// The two cycles meet at the seam, where the last stripe of the lower one borders the
// first of the upper one.
static StripeMix mixHorizontal(double v, int stripe, int cycle, double sigma) {
  const double seam = RENDER_PATTERN_HEIGHT / 2 - 0.5, top = RENDER_PATTERN_HEIGHT - 0.5;
  const int last = RENDER_STRIPES - 1;
  double low = stripe > 0 ? renderHorizontalBoundary(cycle, stripe - 1) : cycle ? seam : -0.5;
  int below = stripe > 0 ? stripe - 1 : cycle ? last : -1;
  double high = stripe < last ? renderHorizontalBoundary(cycle, stripe) : cycle ? top : seam;
  int above = stripe < last ? stripe + 1 : cycle ? -1 : 0;
  return mixStripes(v, stripe, low, below, high, above, sigma);
}

// One sample: adds the radiance of the eight photographs at camera point (px, py) to acc
// and gives its signature (what it hit, whether lit, which stripes), so that pixels
// whose neighbours all agree with them can skip the supersampling.
static uint32_t sample(const PassContext &ctx, double px, double py, double acc[RENDER_PHOTOS][3]) {
  SceneHit h;
  if (!sceneIntersect(ctx.sc, ctx.pose, ctx.cam.c, renderRay(ctx.cam, px, py), 0.0, 1e9, &h)) return 0;
  const double alb[3] = {h.albedo.x, h.albedo.y, h.albedo.z};
  double u, v, e = 0, dist = 0;
  int lit = projectorLight(ctx.sc, ctx.pose, ctx.proj, h, ctx.refDist2, &u, &v, &e, &dist);
  int stripe[2] = {-1, -1}, cycle = 0;
  StripeMix mix[2];
  if (lit) {
    stripe[0] = renderVerticalStripe(u);
    stripe[1] = renderHorizontalStripe(v, &cycle);
    double spot = RENDER_PROJECTOR_APERTURE * ctx.proj.f * std::fabs(dist - ctx.focus) / (ctx.focus * dist) / 4;
    double sigma = ctx.defocus * std::sqrt(RENDER_PROJECTOR_SOFTNESS * RENDER_PROJECTOR_SOFTNESS + spot * spot);
    mix[0] = mixVertical(u, stripe[0], sigma);
    mix[1] = mixHorizontal(v, stripe[1], cycle, sigma);
  }
  for (int photo = 0; photo < RENDER_PHOTOS; photo++) {
    int dir = photo / 4, slide = photo / 2 % 2 + 1, negative = photo % 2;
    double light[3] = {ctx.ambient, ctx.ambient, ctx.ambient};
    if (lit) {
      for (int i = 0; i < 3; i++) {
        const StripeMix &m = mix[dir];
        if (m.stripe[i] < 0 || m.weight[i] <= 0) continue;
        int colour = renderStripeColour(slide, m.stripe[i]) - 1;
        for (int c = 0; c < 3; c++) light[c] += e * m.weight[i] * (((c == colour) != negative) ? 1.0 : ctx.leak);
      }
    }
    for (int c = 0; c < 3; c++) acc[photo][c] += alb[c] * light[c];
  }
  return 1u | (uint32_t)(h.prim + 1) << 1 | (uint32_t)(stripe[0] + 1) << 8 | (uint32_t)(stripe[1] + 1) << 15 |
         (uint32_t)cycle << 22 | (uint32_t)lit << 23;
}

// The images hold the light reaching each pixel until the sensor sees it.
static void storePixel(Image *out[RENDER_PHOTOS], int x, int y, double weight, double acc[RENDER_PHOTOS][3]) {
  for (int photo = 0; photo < RENDER_PHOTOS; photo++) {
    float *p = out[photo]->rgb + ((size_t)y * out[photo]->width + x) * 3;
    for (int c = 0; c < 3; c++) p[c] = (float)(weight * acc[photo][c]);
  }
}

int renderPass(const Scene *sc, double angle, int camera, const RenderSettings *settings, Image *out[RENDER_PHOTOS],
               const CamRig *rig) {
  const CamRig builtIn = camBuiltInRig();
  if (!rig) rig = &builtIn;
  const CameraModel &model = rig->camera[camera - 1];
  RenderSettings window = *settings;
  window.x1 = std::min(window.x1, model.width);
  window.y1 = std::min(window.y1, model.height);
  window.x0 = std::min(window.x0, window.x1);
  window.y0 = std::min(window.y0, window.y1);
  const RenderSettings *s = &window;
  for (int i = 0; i < RENDER_PHOTOS; i++) {
    out[i] = imgCreate(model.width, model.height);
    if (!out[i]) {
      for (int j = 0; j < i; j++) imgDestroy(out[j]);
      return 0;
    }
  }
  PassContext ctx;
  ctx.sc = sc;
  ctx.pose = renderPose(rig, angle);
  ctx.cam = renderRigCameraView(rig, camera);
  ctx.proj = renderProjectorView();
  ctx.refDist2 = aimDistance2(ctx.proj);
  ctx.ambient = s->ambient;
  ctx.leak = s->leak;
  ctx.focus = std::sqrt(ctx.refDist2);
  ctx.defocus = s->defocus;
  const int n = s->supersample < 1 ? 1 : s->supersample;

  // First one sample at every pixel centre.
  const int ww = s->x1 - s->x0, wh = s->y1 - s->y0;
  std::vector<uint32_t> sig((size_t)ww * wh);
  for (int y = s->y0; y < s->y1; y++) {
    for (int x = s->x0; x < s->x1; x++) {
      double acc[RENDER_PHOTOS][3] = {};
      uint32_t g = sample(ctx, x, y, acc);
      sig[(size_t)(y - s->y0) * ww + (x - s->x0)] = g;
      if (g) storePixel(out, x, y, 1.0, acc);  // the background stays black
    }
  }
  // Then the full grid of samples wherever an edge (silhouette, shadow, stripe
  // boundary, another primitive) passes between a pixel and one of its neighbours;
  // elsewhere the light varies too slowly over a pixel for the samples to differ.
  if (n > 1) {
    for (int y = 0; y < wh; y++) {
      for (int x = 0; x < ww; x++) {
        uint32_t own = sig[(size_t)y * ww + x];
        int edge = 0;
        for (int dy = -1; dy <= 1 && !edge; dy++) {
          for (int dx = -1; dx <= 1; dx++) {
            int xx = x + dx, yy = y + dy;
            if (xx >= 0 && yy >= 0 && xx < ww && yy < wh && sig[(size_t)yy * ww + xx] != own) edge = 1;
          }
        }
        if (!edge) continue;
        double acc[RENDER_PHOTOS][3] = {};
        for (int sy = 0; sy < n; sy++) {
          for (int sx = 0; sx < n; sx++) {
            // An odd grid's middle sample is the pixel centre, already stored.
            if (n % 2 == 1 && sx == n / 2 && sy == n / 2) {
              for (int photo = 0; photo < RENDER_PHOTOS; photo++) {
                const float *p = out[photo]->rgb + ((size_t)(s->y0 + y) * model.width + s->x0 + x) * 3;
                for (int c = 0; c < 3; c++) acc[photo][c] += p[c];
              }
              continue;
            }
            sample(ctx, s->x0 + x + (sx + 0.5) / n - 0.5, s->y0 + y + (sy + 0.5) / n - 0.5, acc);
          }
        }
        storePixel(out, s->x0 + x, s->y0 + y, 1.0 / (n * n), acc);
      }
    }
  }

  std::vector<float> tmp;
  for (int photo = 0; photo < RENDER_PHOTOS; photo++) {
    if (s->blurSigma > 0) blurWindow(out[photo], s, tmp);
    uint64_t seed = s->seed * 0x100000001B3ull + (uint64_t)(angle * 16 + camera * 8 + photo) * 0x9E3779B97F4A7C15ull;
    exposeWindow(out[photo], s, seed);
  }
  return 1;
}

void renderPhotoName(char *buf, int size, const char *dir, int angle, int camera, int photo) {
  char name[256];
  std::snprintf(name, sizeof name, DRV_INPUT_PATTERNS[camera - 1][photo], angle);
  std::snprintf(buf, size, "%s/%s", dir, name);
}

void renderExpose(Image *img, const RenderSettings *settings, unsigned long long seed) {
  RenderSettings s = *settings;
  s.x1 = std::min(s.x1, img->width);
  s.y1 = std::min(s.y1, img->height);
  s.x0 = std::min(s.x0, s.x1);
  s.y0 = std::min(s.y0, s.y1);
  std::vector<float> tmp;
  if (s.blurSigma > 0) blurWindow(img, &s, tmp);
  exposeWindow(img, &s, seed);
}
