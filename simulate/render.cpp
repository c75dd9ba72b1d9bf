#include "simulate/render.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <new>
#include <vector>

#include "simulate/render_pattern.h"
#include "simulate/render_sensor.h"
#include "simulate/render_truth.h"
#include "simulate/render_view.h"

namespace {


// What a pass's tracer keeps fixed.
struct PassContext {
  const Scene *sc;
  ScenePose pose;
  RenderView cam, proj;
  double refDist2, ambient, leak;
  double focus, defocus;  // the projector's focus distance and the scale of its blur
};

// One sample: adds the radiance of the eight photographs at camera point (px, py) to acc
// and gives its signature (what it hit, whether lit, which stripes), so that pixels
// whose neighbours all agree with them can skip the supersampling.
uint32_t sample(const PassContext &ctx, double px, double py, double acc[RENDER_PHOTOS][3]) {
  SceneHit h;
  if (!sceneIntersect(ctx.sc, ctx.pose, ctx.cam.c, renderRay(ctx.cam, px, py), 0.0, 1e9, &h)) return 0;
  const double alb[3] = {h.albedo.x, h.albedo.y, h.albedo.z};
  double u, v, e = 0, dist = 0;
  int lit = renderProjectorLight(ctx.sc, ctx.pose, ctx.proj, h, ctx.refDist2, &u, &v, &e, &dist);
  int stripe[2] = {-1, -1}, cycle = 0;
  RenderStripeMix mix[2];
  if (lit) {
    stripe[0] = renderVerticalStripe(u);
    stripe[1] = renderHorizontalStripe(v, &cycle);
    double spot = RENDER_PROJECTOR_APERTURE * ctx.proj.f * std::fabs(dist - ctx.focus) / (ctx.focus * dist) / 4;
    double sigma = ctx.defocus * std::sqrt(RENDER_PROJECTOR_SOFTNESS * RENDER_PROJECTOR_SOFTNESS + spot * spot);
    mix[0] = renderVerticalMix(u, stripe[0], sigma);
    mix[1] = renderHorizontalMix(v, stripe[1], cycle, sigma);
  }
  for (int photo = 0; photo < RENDER_PHOTOS; photo++) {
    int dir = photo / 4, slide = photo / 2 % 2 + 1, negative = photo % 2;
    double light[3] = {ctx.ambient, ctx.ambient, ctx.ambient};
    if (lit) {
      for (int i = 0; i < 3; i++) {
        const RenderStripeMix &m = mix[dir];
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
void storePixel(Image *out[RENDER_PHOTOS], int x, int y, double weight, double acc[RENDER_PHOTOS][3]) {
  for (int photo = 0; photo < RENDER_PHOTOS; photo++) {
    float *p = out[photo]->rgb + ((size_t)y * out[photo]->width + x) * 3;
    for (int c = 0; c < 3; c++) p[c] = (float)(weight * acc[photo][c]);
  }
}

// Traces the pass into the black images out, then lets the sensor see it: s's window,
// already clipped to the camera's picture. Throws std::bad_alloc when memory runs out.
void tracePass(const Scene *sc, double angle, int camera, const RenderSettings *s, const CamRig *rig,
               Image *out[RENDER_PHOTOS]) {
  const CameraModel &model = rig->camera[camera - 1];
  PassContext ctx;
  ctx.sc = sc;
  ctx.pose = renderPose(rig, angle);
  ctx.cam = renderRigCameraView(rig, camera);
  ctx.proj = renderProjectorView();
  ctx.refDist2 = renderAimDistance2(ctx.proj);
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
    if (s->blurSigma > 0) renderBlur(out[photo], s, &tmp);
    uint64_t seed = s->seed * 0x100000001B3ull + (uint64_t)(angle * 16 + camera * 8 + photo) * 0x9E3779B97F4A7C15ull;
    renderExpose(out[photo], s, seed);
  }
}

}  // namespace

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
  for (int i = 0; i < RENDER_PHOTOS; i++) out[i] = imgCreate(model.width, model.height);
  try {
    for (int i = 0; i < RENDER_PHOTOS; i++)
      if (!out[i]) throw std::bad_alloc();
    tracePass(sc, angle, camera, &window, rig, out);
    return 1;
  } catch (const std::bad_alloc &) {
    for (int i = 0; i < RENDER_PHOTOS; i++) {
      imgDestroy(out[i]);
      out[i] = nullptr;
    }
    return 0;
  }
}

void renderPhotoName(char *buf, int size, const char *dir, int angle, int camera, int photo) {
  char name[256];
  std::snprintf(name, sizeof name, DS_INPUT_PATTERNS[camera - 1][photo], angle);
  std::snprintf(buf, size, "%s/%s", dir, name);
}
