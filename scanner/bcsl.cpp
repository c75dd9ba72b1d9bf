#include "scanner/bcsl.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// The code of each boundary, indexed by 12 (a - 1) + 4 (d - 1) + 2 t1 + t2 (bcslCode).
static const int BCSL_CODE_TABLE[BCSL_CODES] = {
    0,  3,  6,  9,  14, 17, 19, 11, 28, 34, 22, 24, 26, 29, 18, 21, 1,  31,
    33, 35, 15, 4,  8,  13, 16, 23, 32, 12, 27, 5,  7,  25, 2,  10, 20, 30};

// The projected stripe colours of the two slides, stripe 0 first.
static const int BCSL_STRIPE_COLOURS[2][BCSL_STRIPES] = {
    {1, 2, 3, 1, 2, 3, 1, 3, 2, 1, 3, 1, 3, 2, 1, 2, 3, 1, 2, 1, 3, 2, 1, 3, 1, 3, 2, 3, 1, 2, 3, 2, 3, 2, 1, 2, 1},
    {1, 2, 3, 1, 3, 2, 1, 2, 3, 1, 3, 2, 1, 3, 2, 3, 1, 2, 1, 2, 3, 1, 3, 1, 3, 2, 1, 2, 3, 1, 3, 2, 1, 2, 3, 2, 1}};

int bcslStripeColour(int slide, int stripe) { return BCSL_STRIPE_COLOURS[slide - 1][stripe]; }

// Class of three comparable channel values (floats, or ranks of floats).
template <typename T>
static inline int classOf(T r, T g, T b) {
  if (r == g && g == b) return 0;
  if (r >= g && r >= b) return 1;
  if (g >= b) return 2;
  return 3;
}

int bcslColor(float red, float green, float blue) { return classOf(red, green, blue); }

// Mathematical remainder of n by 3, in 0..2.
static inline int mod3(int n) { return ((n % 3) + 3) % 3; }

// bcslCode for colours known to be 1..3.
static inline int codeOf(int a, int b, int c, int d) {
  return BCSL_CODE_TABLE[12 * (a - 1) + 4 * (d - 1) + 2 * mod3(b - a - 1) + mod3(c - d - 1)];
}

// Word-at-a-time scanning of byte maps: most of a map repeats the byte before it.
static inline uint64_t load8(const unsigned char *p) {
  uint64_t w;
  memcpy(&w, p, 8);
  return w;
}
static const uint64_t ONES = 0x0101010101010101ULL;

// The first position from x on whose byte differs from value, or width.
static inline int skipEqual(const unsigned char *row, int x, int width, unsigned char value) {
  const uint64_t all = ONES * value;
  for (; x + 8 <= width; x += 8) {
    uint64_t diff = load8(row + x) ^ all;
    // Little-endian: the lowest set byte of diff is the first differing pixel.
    if (diff) return x + (__builtin_ctzll(diff) >> 3);
  }
  while (x < width && row[x] == value) x++;
  return x;
}

int bcslCode(int a, int b, int c, int d) {
  if (a < 1 || a > 3 || b < 1 || b > 3 || c < 1 || c > 3 || d < 1 || d > 3) {
    fputs("Error: invalid BCSL color\n", stdout);
    return -1;
  }
  return codeOf(a, b, c, d);
}

// ---- class and code maps ----

void bcslClassify(const Image *difference, int width, int height, unsigned char *classes) {
  for (int y = 0; y < height; y++) {
    const float *p = difference->rgb + (size_t)y * difference->width * 3;
    unsigned char *out = classes + (size_t)y * width;
    for (int x = 0; x < width; x++, p += 3) out[x] = (unsigned char)classOf(p[0], p[1], p[2]);
  }
}

// rank[256 p + n]: the rank of p / 255 - n / 255 (computed as imgDifferenceBytes does)
// among all such values, so that comparing ranks is comparing the float differences,
// ties included. Made without the heap (it may be first used on the decoding thread, where
// a std::bad_alloc could not be caught).
namespace {
struct DifferenceRanks {
  unsigned short rank[256 * 256];
  DifferenceRanks() {
    static float value[256 * 256], sorted[256 * 256];  // once, under the static guard
    for (int p = 0; p < 256; p++)
      for (int n = 0; n < 256; n++)
        value[256 * p + n] = imgByteValue((unsigned char)p) - imgByteValue((unsigned char)n);
    std::copy(value, value + 256 * 256, sorted);
    std::sort(sorted, sorted + 256 * 256);
    const float *end = std::unique(sorted, sorted + 256 * 256);
    for (int i = 0; i < 256 * 256; i++)
      rank[i] = (unsigned short)(std::lower_bound((const float *)sorted, end, value[i]) - sorted);
  }
};
}  // namespace

static const unsigned short *differenceRanks() {
  static const DifferenceRanks ranks;  // 128 KB, made on first use
  return ranks.rank;
}

// bcslColor of the difference of one pixel's stored bytes (blue, green, red).
static inline int classOfBytes(const unsigned char *p, const unsigned char *n,
                               const unsigned short *rank) {
  // Differences of bytes that differ as integers are at least 1/255 apart, far more than
  // the float rounding (below 2e-7), so a channel whose integer difference is the only
  // largest one is the largest float difference too; only a tie for the largest needs
  // the ranks of the float differences.
  const int dr = p[2] - n[2], dg = p[1] - n[1], db = p[0] - n[0];
  if (dr > dg && dr > db) return 1;
  if (dg > dr && dg > db) return 2;
  if (db > dr && db > dg) return 3;
  if ((dr | dg | db) == 0) return 0;  // equal bytes in all channels: a zero difference
  return classOf(rank[256 * p[2] + n[2]], rank[256 * p[1] + n[1]], rank[256 * p[0] + n[0]]);
}

// First pass of bcslClassifyBytes over one row: every pixel whose class the integer
// differences settle, and CLASS_UNSETTLED for a tie for the largest. Branch-free, so that
// the compiler vectorizes it (with AVX2 where the processor has it).
static const unsigned char CLASS_UNSETTLED = 4;
#if defined(__GNUC__) && defined(__x86_64__) && !defined(__clang__)
__attribute__((target_clones("avx2", "default")))
#endif
static void classifyRowSettled(const unsigned char *__restrict p, const unsigned char *__restrict n,
                               int width, unsigned char *__restrict out) {
  for (int x = 0; x < width; x++) {
    const int16_t db = (int16_t)(p[3 * x] - n[3 * x]), dg = (int16_t)(p[3 * x + 1] - n[3 * x + 1]);
    const int16_t dr = (int16_t)(p[3 * x + 2] - n[3 * x + 2]);
    const uint8_t red = (dr > dg) & (dr > db), green = (dg > dr) & (dg > db);
    const uint8_t blue = (db > dr) & (db > dg), zero = (dr == 0) & (dg == 0) & (db == 0);
    const uint8_t unsettled = !(red | green | blue | zero);
    // At most one of the four flags is set.
    out[x] = (uint8_t)(red | (green << 1) | (blue * 3) | (unsettled * CLASS_UNSETTLED));
  }
}

void bcslClassifyBytes(const ImageBytes *positive, const ImageBytes *negative,
                       unsigned char *classes) {
  const unsigned short *rank = differenceRanks();
  const int width = positive->width, height = positive->height;
  for (int y = 0; y < height; y++) {
    const unsigned char *p = positive->bgr + (size_t)y * width * 3;
    const unsigned char *n = negative->bgr + (size_t)y * negative->width * 3;
    unsigned char *out = classes + (size_t)y * width;
    classifyRowSettled(p, n, width, out);
    for (unsigned char *u = out; (u = (unsigned char *)memchr(u, CLASS_UNSETTLED, out + width - u));) {
      const int x = (int)(u - out);
      *u++ = (unsigned char)classOfBytes(p + 3 * x, n + 3 * x, rank);
    }
  }
}

// Slide 2 as the walks read it: the class of pixel (x, y), asked only where slide 1
// changes colour. From a class map, or straight from the stored bytes of the two
// photographs.
namespace {
struct ClassMapSlide {
  const unsigned char *classes;
  int width;
  int operator()(int x, int y) const { return classes[(size_t)y * width + x]; }
};
struct BytesSlide {
  const ImageBytes *positive, *negative;
  const unsigned short *rank;
  int operator()(int x, int y) const {
    return classOfBytes(positive->bgr + ((size_t)y * positive->width + x) * 3,
                        negative->bgr + ((size_t)y * negative->width + x) * 3, rank);
  }
};
}  // namespace

template <typename Slide2>
static void decodeRows(const unsigned char *slide1, Slide2 slide2, int width, int height,
                       unsigned char *codes) {
  if (width <= 0 || height <= 0) return;
  memset(codes, BCSL_NO_CODE, (size_t)width * height);
  for (int y = 0; y < height; y++) {
    const unsigned char *s1 = slide1 + (size_t)y * width;
    unsigned char *out = codes + (size_t)y * width;
    int previous = s1[0];
    for (int x = 1; (x = skipEqual(s1, x, width, (unsigned char)previous)) < width; x++) {
      const int current = s1[x];
      if (previous == 0 || current == 0) {
        previous = current;
        continue;
      }
      const int before2 = slide2(x - 1, y), after2 = slide2(x, y);
      // Without a slide-2 change nothing is recorded and previous stays: the same slide-1
      // change is tried again at the next pixel.
      if (before2 != 0 && after2 != 0 && before2 != after2) {
        out[x] = (unsigned char)codeOf(previous, current, after2, before2);
        previous = current;
      }
    }
  }
}

// The walk down each column, done for all columns at once row by row (the columns are
// independent), so that memory is read in its stored order. Row 0 of the codes, which no
// boundary reaches, holds each column's last colour during the walk: no allocation, so
// that the decoding thread meets no std::bad_alloc.
template <typename Slide2>
static void decodeColumns(const unsigned char *slide1, Slide2 slide2, int width, int height,
                          unsigned char *codes) {
  if (width <= 0 || height <= 0) return;
  memset(codes + width, BCSL_NO_CODE, (size_t)width * (height - 1));
  unsigned char *prev = codes;
  memcpy(prev, slide1, (size_t)width);
  for (int y = 1; y < height; y++) {
    const unsigned char *s1 = slide1 + (size_t)y * width;
    unsigned char *out = codes + (size_t)y * width;
    for (int x = 0; x < width; x++) {
      // Eight columns at once while none changes.
      if ((x & 7) == 0 && x + 8 <= width && load8(s1 + x) == load8(prev + x)) {
        x += 7;
        continue;
      }
      const int current = s1[x];
      if (current == prev[x]) continue;
      if (prev[x] == 0 || current == 0) {
        prev[x] = (unsigned char)current;
        continue;
      }
      const int before2 = slide2(x, y - 1), after2 = slide2(x, y);
      if (before2 != 0 && after2 != 0 && before2 != after2) {
        out[x] = (unsigned char)codeOf(prev[x], current, after2, before2);
        prev[x] = (unsigned char)current;
      }
    }
  }
  memset(codes, BCSL_NO_CODE, (size_t)width);
}

void bcslDecodeRowsMap(const unsigned char *slide1, const unsigned char *slide2, int width,
                       int height, unsigned char *codes) {
  decodeRows(slide1, ClassMapSlide{slide2, width}, width, height, codes);
}

void bcslDecodeColumnsMap(const unsigned char *slide1, const unsigned char *slide2, int width,
                          int height, unsigned char *codes) {
  decodeColumns(slide1, ClassMapSlide{slide2, width}, width, height, codes);
}

void bcslDecodeRowsBytes(const unsigned char *slide1, const ImageBytes *positive2,
                         const ImageBytes *negative2, int width, int height,
                         unsigned char *codes) {
  decodeRows(slide1, BytesSlide{positive2, negative2, differenceRanks()}, width, height, codes);
}

void bcslDecodeColumnsBytes(const unsigned char *slide1, const ImageBytes *positive2,
                            const ImageBytes *negative2, int width, int height,
                            unsigned char *codes) {
  decodeColumns(slide1, BytesSlide{positive2, negative2, differenceRanks()}, width, height,
                codes);
}

// Enters the crossing (x, y) under index k. The table is filled in stored (row) order but
// keeps, per index, the crossing that a walk in column order (x, then y) would visit last:
// the first one of a call always replaces the old entry, a later one only when it comes
// later in column order.
static inline void enterCrossing(CrossingTable *table, unsigned char *taken, int k, int x, int y) {
  CrossingEntry *e = &table->entry[k];
  if (taken[k] && (x < e->x || (x == e->x && y < e->y))) return;
  taken[k] = 1;
  e->x = x;
  e->y = y;
}

void bcslCrossingsMap(const unsigned char *vertical, const unsigned char *horizontal, int width,
                      int height, CrossingTable *table) {
  unsigned char taken[BCSL_TABLE_SIZE] = {0};
  for (int y = 0; y < height; y++) {
    const unsigned char *v = vertical + (size_t)y * width, *h = horizontal + (size_t)y * width;
    const int half = y > height / 2 ? 1 : 0;
    for (int x = 0; x < width; x++) {
      // Eight pixels at once where the vertical map holds no code.
      if ((x & 7) == 0 && x + 8 <= width && load8(v + x) == ONES * BCSL_NO_CODE) {
        x += 7;
        continue;
      }
      if (v[x] >= BCSL_CODES || h[x] >= BCSL_CODES) continue;
      enterCrossing(table, taken, bcslIndex(v[x], half, h[x]), x, y);
    }
  }
}

static inline void markBoundary(float *p, int code) {
  p[0] = 1.0f;
  p[1] = 1.0f;
  p[2] = (float)(code / 255.0);
}

Image *bcslBoundaryImage(const unsigned char *codes, int width, int height) {
  Image *out = imgCreate(width, height);
  if (!out) return nullptr;
  const size_t n = (size_t)width * height;
  for (size_t i = 0; i < n; i++)
    if (codes[i] < BCSL_CODES) markBoundary(out->rgb + 3 * i, codes[i]);
  return out;
}

// ---- boundary images ----

typedef void (*MapDecoder)(const unsigned char *, const unsigned char *, int, int, unsigned char *);

// Classifies both differences, decodes the class maps and gives the boundary image.
static Image *decodeImages(const Image *slide1, const Image *slide2, MapDecoder decode) {
  const int width = slide1->width, height = slide1->height;
  const size_t n = (size_t)width * height;
  unsigned char *maps = (unsigned char *)malloc(3 * n + 1);
  if (!maps) return nullptr;
  bcslClassify(slide1, width, height, maps);
  bcslClassify(slide2, width, height, maps + n);
  decode(maps, maps + n, width, height, maps + 2 * n);
  Image *out = bcslBoundaryImage(maps + 2 * n, width, height);
  free(maps);
  return out;
}

Image *bcslDecodeRows(const Image *slide1, const Image *slide2) {
  return decodeImages(slide1, slide2, bcslDecodeRowsMap);
}

Image *bcslDecodeColumns(const Image *slide1, const Image *slide2) {
  return decodeImages(slide1, slide2, bcslDecodeColumnsMap);
}

// ---- crossing tables ----

void bcslTableClear(CrossingTable *table) {
  // All bits set is -1 in every int.
  memset(table->entry, 0xff, sizeof table->entry);
}

int bcslHalf(int y, int height) { return y > height / 2 ? 1 : 0; }

int bcslIndex(int vcode, int half, int hcode) {
  return 2 * BCSL_CODES * vcode + BCSL_CODES * half + hcode;
}

void bcslIndexSplit(int k, int *vcode, int *half, int *hcode) {
  *vcode = k / (2 * BCSL_CODES);
  *half = k % (2 * BCSL_CODES) / BCSL_CODES;
  *hcode = k % BCSL_CODES;
}

// The code a boundary pixel holds, or -1 when it is not marked or holds no valid code.
static inline int markedCode(const float *p) {
  if (!(p[0] > BCSL_MARK_THRESHOLD)) return -1;
  double c = p[2] * 255 + 0.5;
  // Decoders write codes 0..35 only; anything else (not-a-number too) is skipped.
  return c >= 0 && c < BCSL_CODES ? (int)c : -1;
}

void bcslCrossings(const Image *vertical, const Image *horizontal, CrossingTable *table) {
  const int width = vertical->width, height = vertical->height;
  unsigned char taken[BCSL_TABLE_SIZE] = {0};
  for (int y = 0; y < height; y++) {
    const float *v = vertical->rgb + (size_t)y * width * 3;
    const float *h = horizontal->rgb + (size_t)y * horizontal->width * 3;
    const int half = y > height / 2 ? 1 : 0;
    for (int x = 0; x < width; x++) {
      if (!(v[3 * x] > BCSL_MARK_THRESHOLD && h[3 * x] > BCSL_MARK_THRESHOLD)) continue;
      const int vcode = markedCode(v + 3 * x), hcode = markedCode(h + 3 * x);
      if (vcode < 0 || hcode < 0) continue;
      enterCrossing(table, taken, bcslIndex(vcode, half, hcode), x, y);
    }
  }
}
