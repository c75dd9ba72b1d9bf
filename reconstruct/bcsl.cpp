#include "bcsl.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

// The code of each boundary, indexed by 12 (a - 1) + 4 (d - 1) + 2 t1 + t2 (bcslCode).
static const int BCSL_CODE_TABLE[BCSL_CODES] = {
    0,  3,  6,  9,  14, 17, 19, 11, 28, 34, 22, 24, 26, 29, 18, 21, 1,  31,
    33, 35, 15, 4,  8,  13, 16, 23, 32, 12, 27, 5,  7,  25, 2,  10, 20, 30};

static inline int colorOf(const float *p) {
  float r = p[0], g = p[1], b = p[2];
  if (r == g && g == b) return 0;
  if (r >= g && r >= b) return 1;
  if (g >= b) return 2;
  return 3;
}

int bcslColor(float red, float green, float blue) {
  const float p[3] = {red, green, blue};
  return colorOf(p);
}

// Mathematical remainder of n by 3, in 0..2.
static inline int mod3(int n) { return ((n % 3) + 3) % 3; }

int bcslCode(int a, int b, int c, int d) {
  if (a < 1 || a > 3 || b < 1 || b > 3 || c < 1 || c > 3 || d < 1 || d > 3) {
    fputs("Error: invalid BCSL color\n", stdout);
    return -1;
  }
  int t1 = mod3(b - a - 1), t2 = mod3(c - d - 1);
  return BCSL_CODE_TABLE[12 * (a - 1) + 4 * (d - 1) + 2 * t1 + t2];
}

static inline void markBoundary(float *p, int code) {
  p[0] = 1.0f;
  p[1] = 1.0f;
  p[2] = (float)(code / 255.0);
}

Image *bcslDecodeRows(const Image *slide1, const Image *slide2) {
  const int width = slide1->width, height = slide1->height;
  Image *out = imgCreate(width, height);
  if (!out) return nullptr;
  for (int y = 0; y < height; y++) {
    const float *s1 = slide1->rgb + (size_t)y * width * 3;
    const float *s2 = slide2->rgb + (size_t)y * slide2->width * 3;
    float *o = out->rgb + (size_t)y * width * 3;
    int previous = colorOf(s1);
    for (int x = 1; x < width; x++) {
      int current = colorOf(s1 + 3 * x);
      if (current == previous) continue;
      if (previous == 0 || current == 0) {
        previous = current;
        continue;
      }
      int before2 = colorOf(s2 + 3 * (x - 1)), after2 = colorOf(s2 + 3 * x);
      // Without a slide-2 change nothing is recorded and previous stays: the same
      // slide-1 change is tried again at the next pixel.
      if (before2 != 0 && after2 != 0 && before2 != after2) {
        markBoundary(o + 3 * x, bcslCode(previous, current, after2, before2));
        previous = current;
      }
    }
  }
  return out;
}

// The walk down each column, done for all columns at once row by row (the columns are
// independent), so that memory is read in its stored order.
Image *bcslDecodeColumns(const Image *slide1, const Image *slide2) {
  const int width = slide1->width, height = slide1->height;
  Image *out = imgCreate(width, height);
  if (!out) return nullptr;
  if (height == 0) return out;
  unsigned char *previous = (unsigned char *)malloc(width > 0 ? (size_t)width : 1);
  if (!previous) {
    imgDestroy(out);
    return nullptr;
  }
  for (int x = 0; x < width; x++) previous[x] = (unsigned char)colorOf(slide1->rgb + 3 * x);
  for (int y = 1; y < height; y++) {
    const float *s1 = slide1->rgb + (size_t)y * width * 3;
    const float *s2 = slide2->rgb + (size_t)y * slide2->width * 3;
    const float *s2below = s2 - (size_t)slide2->width * 3;
    float *o = out->rgb + (size_t)y * width * 3;
    for (int x = 0; x < width; x++) {
      int current = colorOf(s1 + 3 * x);
      if (current == previous[x]) continue;
      if (previous[x] == 0 || current == 0) {
        previous[x] = (unsigned char)current;
        continue;
      }
      int before2 = colorOf(s2below + 3 * x), after2 = colorOf(s2 + 3 * x);
      if (before2 != 0 && after2 != 0 && before2 != after2) {
        markBoundary(o + 3 * x, bcslCode(previous[x], current, after2, before2));
        previous[x] = (unsigned char)current;
      }
    }
  }
  free(previous);
  return out;
}

void bcslTableClear(CrossingTable *table) {
  // All bits set is -1 in every int.
  memset(table->entry, 0xff, sizeof table->entry);
}

int bcslIndex(int vcode, int half, int hcode) {
  return 2 * BCSL_CODES * vcode + BCSL_CODES * half + hcode;
}

// Scans in stored (row) order and keeps, per index, the crossing that a walk in column
// order would visit last: the first one of this call always replaces the old entry, a
// later one only when its (x, y) comes later in column order.
void bcslCrossings(const Image *vertical, const Image *horizontal, CrossingTable *table) {
  const int width = vertical->width, height = vertical->height;
  unsigned char taken[BCSL_TABLE_SIZE] = {0};
  for (int y = 0; y < height; y++) {
    const float *v = vertical->rgb + (size_t)y * width * 3;
    const float *h = horizontal->rgb + (size_t)y * horizontal->width * 3;
    const int half = y > height / 2 ? 1 : 0;
    for (int x = 0; x < width; x++) {
      if (!(v[3 * x] > BCSL_MARK_THRESHOLD && h[3 * x] > BCSL_MARK_THRESHOLD)) continue;
      double vc = v[3 * x + 2] * 255 + 0.5, hc = h[3 * x + 2] * 255 + 0.5;
      // Boundary images made by the decoders hold codes 0..35 only; anything else
      // (including not-a-number) is skipped before the conversion to int.
      if (!(vc >= 0 && vc < BCSL_CODES && hc >= 0 && hc < BCSL_CODES)) continue;
      int vcode = (int)vc, hcode = (int)hc;
      CrossingEntry *e = &table->entry[bcslIndex(vcode, half, hcode)];
      int k = (int)(e - table->entry);
      if (taken[k] && (x < e->x || (x == e->x && y < e->y))) continue;
      taken[k] = 1;
      e->x = x;
      e->y = y;
    }
  }
}
