/*
 * Turns the light stored in a picture's window into what a camera would record, working in place.
 * The blur has to run before the exposure, since it spreads linear light while the exposure leaves
 * noisy values rounded to byte / 255. The exposure either treats the three channels of a pixel
 * together or goes through a colour mosaic; both ways share one noise generator and one quantiser.
 * Noise comes from a lookup table driven by a seeded generator, so the same light, settings and
 * seed repeat the same picture.
 */
#include "simulate/render_sensor.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace {

// Four indices of this width use up exactly the 64 bits of one random number; another width would
// also need a new count in renderExpose's draw.
const int NOISE_TABLE_BITS = 16;


// Inverse of the standard normal distribution (Acklam's rational approximation).
double inverseNormal(double p) {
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
  // The upper tail mirrors the lower one. 1 - p is then below low, so the recursion goes one level
  // deep.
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
    // Midpoints keep p strictly between 0 and 1, where the logarithm stays finite. The first
    // entry, p = 0.5 / 65536, limits the noise to about 4.3 sigma either way.
    for (int i = 0; i < n; i++) z[i] = (float)inverseNormal((i + 0.5) / n);
  }
};

uint64_t splitmix(uint64_t *state) {
  uint64_t z = (*state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// A single-chip sensor: each pixel measures one channel of an RGGB mosaic, with its own
// noise; the camera interpolates the two others from the neighbours that measured them
// (bilinear), then subtracts the black level and quantises.
int mosaicChannel(int x, int y) { return (y & 1) == 0 ? ((x & 1) == 0 ? 0 : 1) : ((x & 1) == 0 ? 1 : 2); }

// Needs two passes: the second averages neighbours on every side, so all of raw must be measured
// before the first pixel of img is overwritten. The mosaic is keyed to picture coordinates, not
// window ones, so moving the window does not shift the colours. A readSigma of 0 turns off all
// noise, shot noise included.
template <typename Draw, typename Quantise>
void exposeMosaic(Image *img, const RenderSettings *s, const float m[3][3], float readSigma, float shot,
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
          // n can be 0 only in a window one pixel wide or high, where a channel may have no site
          // nearby; the channel then reads 0.
          v = n ? sum / n : 0;
        }
        p[c] = quantise(v);
      }
    }
  }
}

}  // namespace

// Gaussian blur of the window, separable, edges clamped to the window. Rows are
// treated as flat runs of floats so that the inner loops vectorise, and only over the
// span of each row that holds light (the background is most of a picture).
void renderBlur(Image *img, const RenderSettings *s, std::vector<float> *scratch) {
  std::vector<float> &tmp = *scratch;
  const int radius = (int)std::ceil(3 * s->blurSigma);
  if (radius < 1) return;
  std::vector<float> k(2 * radius + 1);
  float sum = 0;
  for (int i = -radius; i <= radius; i++) sum += k[i + radius] = (float)std::exp(-0.5 * i * i / (s->blurSigma * s->blurSigma));
  // Weights that sum to 1 keep evenly lit areas at their brightness.
  for (float &w : k) w /= sum;
  const int ww = s->x1 - s->x0, wh = s->y1 - s->y0, run = ww * 3, reach = 3 * radius;
  // Zeroing is required: the row pass adds into tmp, and the column pass also reads rows that were
  // skipped as dark.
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
    // Rounds the span out to whole pixels, then widens it by the kernel's reach. With radius 3
    // (reach 9), light in floats 31 to 40 gives lo = 30 - 9 = 21 and hi = 39 + 3 + 9 = 51, hi
    // being exclusive.
    lo[y] = first - first % 3 - reach < 0 ? 0 : first - first % 3 - reach;
    hi[y] = last - last % 3 + 3 + reach > run ? run : last - last % 3 + 3 + reach;
    float *t = &tmp[(size_t)y * run];
    for (int j = 0; j <= 2 * radius; j++) {
      // Starting j pixels into padded pairs weight j with the pixel at offset j - radius, for the
      // whole row at once.
      const float kj = k[j], *src = &padded[(size_t)j * 3];
      for (int i = lo[y]; i < hi[y]; i++) t[i] += kj * src[i];
    }
  }
  for (int y = 0; y < wh; y++) {
    float *row = img->rgb + ((size_t)(s->y0 + y) * img->width + s->x0) * 3;
    // An empty span to begin with: if every row within reach is dark, the sum below does nothing
    // and the row stays black.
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

// The sensor: exposure and colour crosstalk, noise, black level, clipping and 8-bit
// quantisation; leaves byte / 255.
void renderExpose(Image *img, const RenderSettings *s, unsigned long long seed) {
  // Built once, on the first call, and shared read-only by later ones.
  static const NoiseTable table;
  float m[3][3];
  for (int i = 0; i < 3; i++) {
    for (int j = 0; j < 3; j++) m[i][j] = (float)(s->exposure * (i == j ? 1.0 : s->crosstalk * RENDER_CROSSTALK[i][j]));
  }
  // Variances, hence noise squared: doubling the setting doubles the standard deviation of read
  // and shot noise alike.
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
    // Clipping before the cast keeps the rounded value within 0 to 255. With a black level of 10,
    // 130.7 becomes 120.7 and is stored as 121 / 255.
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
      // Both branches take three draws when noise is on, so the noise a pixel gets does not depend
      // on how many dark pixels came before it.
      if (p[0] == 0 && p[1] == 0 && p[2] == 0) {
        // No light: read noise alone, which the black level nearly always swallows.
        for (int c = 0; c < 3; c++) p[c] = noisy ? quantise(draw() * readSigma) : 0.0f;
        continue;
      }
      // All three sums are taken before p is overwritten, because crosstalk makes each channel
      // depend on the light in the others.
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
