#include "reconstruct/edge.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "scanner/bcsl.h"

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
namespace {
struct Change {
  float at;
  int from, to;
};
}  // namespace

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

// The horizontal boundaries of every column, in order up each column: column x's are
// hits[start[x]] .. hits[start[x + 1] - 1].
namespace {
struct ColumnHits {
  std::vector<EdgeHit> hits;
  std::vector<int> start;
};
}  // namespace

// Copies a w x h byte map into its transpose (h x w), in tiles that stay in the cache.
static void transpose(const unsigned char *in, int w, int h, unsigned char *out) {
  const int TILE = 32;
  for (int y0 = 0; y0 < h; y0 += TILE)
    for (int x0 = 0; x0 < w; x0 += TILE)
      for (int y = y0; y < y0 + TILE && y < h; y++)
        for (int x = x0; x < x0 + TILE && x < w; x++) out[(size_t)x * h + y] = in[(size_t)y * w + x];
}

// The horizontal boundaries of each column. The classes are taken row by row, in stored
// order, and turned so that each column's lie together; the photographs are touched down
// a column only where it changes colour.
static int findColumns(ImageBytes *const photos[8], const EdgeParams *p, ColumnHits *cols) {
  const int w = photos[4]->width, h = photos[4]->height;
  const size_t n = (size_t)w * h;
  unsigned char *maps = (unsigned char *)malloc(4 * n + 1);
  if (!maps) return 0;
  // Freed however the function ends: the vectors below may throw std::bad_alloc.
  std::unique_ptr<unsigned char, void (*)(void *)> mapsOwner(maps, free);
  for (int slide = 0; slide < 2; slide++) {
    unsigned char *rows = maps + 2 * n;
    for (int y = 0; y < h; y++) {
      const size_t row = (size_t)y * w;
      classifyPixels(photos[4 + 2 * slide]->bgr + 3 * row, photos[5 + 2 * slide]->bgr + 3 * row, w, p->margin,
                     rows + row);
    }
    transpose(rows, w, h, maps + slide * n);
  }
  std::vector<EdgeHit> hits(h > 0 ? h : 1);
  std::vector<Change> c1, c2;
  cols->start.assign((size_t)w + 1, 0);
  for (int x = 0; x < w; x++) {
    cols->start[x] = (int)cols->hits.size();
    EdgeLine s1 = {photos[4]->bgr + 3 * (size_t)x, photos[5]->bgr + 3 * (size_t)x, 3 * w};
    EdgeLine s2 = {photos[6]->bgr + 3 * (size_t)x, photos[7]->bgr + 3 * (size_t)x, 3 * w};
    const int found = findLineClassified(s1, maps + (size_t)x * h, s2, maps + n + (size_t)x * h, h, p, hits.data(),
                                         h, nullptr, c1, c2);
    cols->hits.insert(cols->hits.end(), hits.begin(), hits.begin() + found);
  }
  cols->start[w] = (int)cols->hits.size();
  return 1;
}

// The label of pixel (x, y): the horizontal stripe between the column's boundaries below
// and above it when they follow each other, else the stripe beside the nearer one if it
// lies within reach; plus EDGE_STRIPES in the upper half of the picture.
static int labelAt(const ColumnHits *cols, int x, int y, int h) {
  const EdgeHit *first = cols->hits.data() + cols->start[x], *last = cols->hits.data() + cols->start[x + 1];
  const EdgeHit *above = first;
  while (above < last && above->at <= y) above++;  // the boundaries of a column are few
  const EdgeHit *below = above > first ? above - 1 : nullptr;
  if (above == last) above = nullptr;
  int stripe = -1;
  if (below && above && above->code == below->code + 1) {
    stripe = above->code;
  } else {
    const double dBelow = below ? y - below->at : 1e9, dAbove = above ? above->at - y : 1e9;
    if (dBelow <= dAbove && dBelow <= EDGE_LABEL_REACH) stripe = below->code + 1;
    else if (dAbove < dBelow && dAbove <= EDGE_LABEL_REACH) stripe = above->code;
  }
  return stripe < 0 ? EDGE_NO_LABEL : stripe + (y > h / 2 ? EDGE_STRIPES : 0);
}

// Fills a new set with the camera's samples; gives 1, or 0 when memory runs out (the
// vectors' std::bad_alloc is caught by the caller).
static int fillSet(EdgeSet *set, ImageBytes *const photos[8], const EdgeParams *p) {
  const int w = photos[0]->width, h = photos[0]->height;
  set->width = w;
  set->height = h;
  set->rowStart = (int *)malloc(sizeof(int) * ((size_t)h + 1));
  ColumnHits cols;
  if (!set->rowStart || !findColumns(photos, p, &cols)) return 0;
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
      samples.push_back(EdgeSample{hits[i].at, y, hits[i].code, labelAt(&cols, px, y, h)});
    }
  }
  set->rowStart[h] = (int)samples.size();
  set->count = (int)samples.size();
  set->samples = (EdgeSample *)malloc(sizeof(EdgeSample) * (samples.size() + 1));
  if (!set->samples) return 0;
  if (!samples.empty()) memcpy(set->samples, samples.data(), sizeof(EdgeSample) * samples.size());
  return 1;
}

EdgeSet *edgeDecodeCamera(ImageBytes *const photos[8], const EdgeParams *p) {
  EdgeSet *set = (EdgeSet *)calloc(1, sizeof(EdgeSet));
  if (!set) return nullptr;
  int ok;
  try {
    ok = fillSet(set, photos, p);
  } catch (const std::bad_alloc &) {
    ok = 0;
  }
  if (ok) return set;
  edgeSetDestroy(set);
  return nullptr;
}

void edgeSetDestroy(EdgeSet *set) {
  if (!set) return;
  free(set->samples);
  free(set->rowStart);
  free(set);
}
