#include "edge.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bcsl.h"

// How far (pixels) from a horizontal boundary a pixel takes its stripe from it alone,
// when the boundary on its other side is missing or does not follow in the sequence: a
// little more than the tallest stripe the cameras see on the object.
static const int EDGE_LABEL_REACH = 14;

EdgeParams edgeDefaults() {
  EdgeParams p;
  p.margin = EDGE_MARGIN_DN;
  p.maxGap = EDGE_MAX_GAP;
  p.slideTolerance = EDGE_SLIDE_TOLERANCE;
  return p;
}

int edgeClass(int red, int green, int blue, int margin) {
  if (red - green > margin && red - blue > margin) return 1;
  if (green - red > margin && green - blue > margin) return 2;
  if (blue - red > margin && blue - green > margin) return 3;
  return 0;
}

// The difference of pixel i's channel of class c (1 red, 2 green, 3 blue; stored bytes
// are blue, green, red).
static inline int channelDifference(EdgeLine l, int i, int c) {
  const int at = i * l.stride + 3 - c;
  return (int)l.pos[at] - (int)l.neg[at];
}

// edgeClass of n pixels stored one after another. Branch-free, so that the compiler
// vectorizes it.
#if defined(__GNUC__) && defined(__x86_64__) && !defined(__clang__)
__attribute__((target_clones("avx2", "default")))
#endif
static void classifyPixels(const unsigned char *__restrict p, const unsigned char *__restrict q, int n,
                           int margin, unsigned char *__restrict cls) {
  const int16_t m = (int16_t)margin;
  for (int i = 0; i < n; i++) {
    const int16_t db = (int16_t)(p[3 * i] - q[3 * i]), dg = (int16_t)(p[3 * i + 1] - q[3 * i + 1]);
    const int16_t dr = (int16_t)(p[3 * i + 2] - q[3 * i + 2]);
    const uint8_t red = (dr - dg > m) & (dr - db > m), green = (dg - dr > m) & (dg - db > m);
    const uint8_t blue = (db - dr > m) & (db - dg > m);
    cls[i] = (uint8_t)(red | (green << 1) | (blue * 3));
  }
}

static void classifyLine(EdgeLine l, int n, int margin, unsigned char *cls) {
  if (l.stride == 3) {
    classifyPixels(l.pos, l.neg, n, margin, cls);
    return;
  }
  for (int i = 0; i < n; i++) {
    const unsigned char *p = l.pos + (size_t)i * l.stride, *q = l.neg + (size_t)i * l.stride;
    cls[i] = (unsigned char)edgeClass(p[2] - q[2], p[1] - q[1], p[0] - q[0], margin);
  }
}

// A change of decided colour along one slide's line.
struct Change {
  float at;
  int from, to;
};

static int findChanges(EdgeLine l, int n, const unsigned char *cls, int maxGap,
                       std::vector<Change> *out) {
  out->clear();
  int last = -1, lastClass = 0;
  for (int i = 0; i < n; i++) {
    const int c = cls[i];
    if (c == 0) continue;
    if (last >= 0 && c != lastClass && i - last - 1 <= maxGap) {
      // g = D[from] - D[to] is above the margin at last and below minus the margin at i;
      // the boundary is where it first crosses zero.
      int j = last;
      int g0 = channelDifference(l, j, lastClass) - channelDifference(l, j, c), g1 = 0;
      for (; j < i; j++) {
        g1 = channelDifference(l, j + 1, lastClass) - channelDifference(l, j + 1, c);
        if (g1 <= 0) break;
        g0 = g1;
      }
      out->push_back(Change{(float)(j + (double)g0 / (g0 - g1)), lastClass, c});
    }
    last = i;
    lastClass = c;
  }
  return (int)out->size();
}

// edgeFindLine on lines whose classes are known (cls1, cls2: n each).
static int findLineClassified(EdgeLine slide1, const unsigned char *cls1, EdgeLine slide2,
                              const unsigned char *cls2, int n, const EdgeParams *p, EdgeHit *hits,
                              int maxHits, EdgeCounts *counts, std::vector<Change> &c1,
                              std::vector<Change> &c2) {
  findChanges(slide1, n, cls1, p->maxGap, &c1);
  findChanges(slide2, n, cls2, p->maxGap, &c2);
  int count = 0;
  size_t k = 0;
  for (const Change &a : c1) {
    // Slide-2 changes come in the same order: skip those that lie before a's window.
    while (k < c2.size() && c2[k].at < a.at - p->slideTolerance) k++;
    if (counts) counts->boundaries++;
    if (k == c2.size() || c2[k].at > a.at + p->slideTolerance) {
      if (counts) counts->slidesDisagree++;
      continue;
    }
    const Change &b = c2[k++];
    if (count < maxHits) hits[count++] = EdgeHit{(float)(0.5 * (a.at + b.at)), bcslCode(a.from, a.to, b.to, b.from)};
  }
  return count;
}

int edgeFindLine(EdgeLine slide1, EdgeLine slide2, int n, const EdgeParams *p, EdgeHit *hits,
                 int maxHits, EdgeCounts *counts) {
  std::vector<unsigned char> cls1((size_t)n + 1), cls2((size_t)n + 1);
  std::vector<Change> c1, c2;
  classifyLine(slide1, n, p->margin, cls1.data());
  classifyLine(slide2, n, p->margin, cls2.data());
  return findLineClassified(slide1, cls1.data(), slide2, cls2.data(), n, p, hits, maxHits, counts, c1, c2);
}

// Stripe labels of every pixel from the horizontal boundaries of each column. The classes
// are taken row by row, in stored order, and the columns then read from the class maps,
// touching the photographs only where a column changes colour.
static void labelColumns(ImageBytes *const photos[8], const EdgeParams *p, unsigned char *labels) {
  const int w = photos[4]->width, h = photos[4]->height;
  memset(labels, EDGE_NO_LABEL, (size_t)w * h);
  std::vector<unsigned char> maps(2 * (size_t)w * h + 1), col1((size_t)h + 1), col2((size_t)h + 1);
  unsigned char *map1 = maps.data(), *map2 = maps.data() + (size_t)w * h;
  for (int y = 0; y < h; y++) {
    const size_t row = (size_t)y * w;
    classifyPixels(photos[4]->bgr + 3 * row, photos[5]->bgr + 3 * row, w, p->margin, map1 + row);
    classifyPixels(photos[6]->bgr + 3 * row, photos[7]->bgr + 3 * row, w, p->margin, map2 + row);
  }
  std::vector<EdgeHit> hits(h > 0 ? h : 1);
  std::vector<Change> c1, c2;
  for (int x = 0; x < w; x++) {
    for (int y = 0; y < h; y++) {
      col1[y] = map1[(size_t)y * w + x];
      col2[y] = map2[(size_t)y * w + x];
    }
    EdgeLine s1 = {photos[4]->bgr + 3 * (size_t)x, photos[5]->bgr + 3 * (size_t)x, 3 * w};
    EdgeLine s2 = {photos[6]->bgr + 3 * (size_t)x, photos[7]->bgr + 3 * (size_t)x, 3 * w};
    const int n = findLineClassified(s1, col1.data(), s2, col2.data(), h, p, hits.data(), h, nullptr, c1, c2);
    // Between hit i - 1 (below) and hit i (above); i = 0 and i = n are the open ends.
    for (int i = 0; i <= n; i++) {
      const int lo = i > 0 ? (int)std::floor(hits[i - 1].at) + 1 : 0;
      const int hi = i < n ? (int)std::floor(hits[i].at) : h - 1;
      const int below = i > 0 ? hits[i - 1].code : -1, above = i < n ? hits[i].code : -1;
      for (int y = lo; y <= hi && y < h; y++) {
        int stripe = -1;
        if (below >= 0 && above == below + 1) {
          stripe = above;  // the stripe between two boundaries that follow each other
        } else {
          const double dBelow = below >= 0 ? y - hits[i - 1].at : 1e9;
          const double dAbove = above >= 0 ? hits[i].at - y : 1e9;
          if (dBelow <= dAbove && dBelow <= EDGE_LABEL_REACH) stripe = below + 1;
          else if (dAbove < dBelow && dAbove <= EDGE_LABEL_REACH) stripe = above;
        }
        if (stripe >= 0) labels[(size_t)y * w + x] = (unsigned char)(stripe + (y > h / 2 ? EDGE_STRIPES : 0));
      }
    }
  }
}

EdgeSet *edgeDecodeCamera(ImageBytes *const photos[8], const EdgeParams *p) {
  const int w = photos[0]->width, h = photos[0]->height;
  EdgeSet *set = (EdgeSet *)calloc(1, sizeof(EdgeSet));
  if (!set) return nullptr;
  set->width = w;
  set->height = h;
  set->rowStart = (int *)malloc(sizeof(int) * ((size_t)h + 1));
  unsigned char *labels = (unsigned char *)malloc((size_t)w * h + 1);
  if (!set->rowStart || !labels) {
    free(labels);
    edgeSetDestroy(set);
    return nullptr;
  }
  labelColumns(photos, p, labels);
  std::vector<EdgeSample> samples;
  std::vector<EdgeHit> hits(w > 0 ? w : 1);
  std::vector<unsigned char> cls1((size_t)w + 1), cls2((size_t)w + 1);
  std::vector<Change> c1, c2;
  for (int y = 0; y < h; y++) {
    set->rowStart[y] = (int)samples.size();
    const size_t row = (size_t)y * w * 3;
    EdgeLine s1 = {photos[0]->bgr + row, photos[1]->bgr + row, 3};
    EdgeLine s2 = {photos[2]->bgr + row, photos[3]->bgr + row, 3};
    classifyPixels(s1.pos, s1.neg, w, p->margin, cls1.data());
    classifyPixels(s2.pos, s2.neg, w, p->margin, cls2.data());
    const int n = findLineClassified(s1, cls1.data(), s2, cls2.data(), w, p, hits.data(), w, &set->counts, c1, c2);
    for (int i = 0; i < n; i++) {
      int px = (int)std::lround(hits[i].at);
      if (px < 0) px = 0;
      if (px >= w) px = w - 1;
      samples.push_back(EdgeSample{hits[i].at, y, hits[i].code, labels[(size_t)y * w + px]});
    }
  }
  set->rowStart[h] = (int)samples.size();
  free(labels);
  set->count = (int)samples.size();
  set->samples = (EdgeSample *)malloc(sizeof(EdgeSample) * (samples.size() + 1));
  if (!set->samples) {
    edgeSetDestroy(set);
    return nullptr;
  }
  if (!samples.empty()) memcpy(set->samples, samples.data(), sizeof(EdgeSample) * samples.size());
  return set;
}

void edgeSetDestroy(EdgeSet *set) {
  if (!set) return;
  free(set->samples);
  free(set->rowStart);
  free(set);
}
