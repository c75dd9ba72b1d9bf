// Undoing the row filters of 8-bit RGB PNG pictures (png_unfilter.h).
#include "formats/png_unfilter.h"

#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// The filters take each byte against the same channel of the pixel before it (a), above
// it (b) and above that one (c), so the channels may be swapped as the rows are undone.
// A pixel is handled as the first three bytes of a 32-bit word: the fourth, whatever it
// holds, never reaches the other three and is overwritten by the next pixel's store.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "a pixel's word is read little-endian");
inline uint32_t load32(const unsigned char *p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

inline void store32(unsigned char *p, uint32_t v) { std::memcpy(p, &v, 4); }

// A row's last pixel, whose word would reach past the row (past the picture's block, for
// the row above the first).
inline uint32_t load24(const unsigned char *p) { return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16; }

// The pixel at p in the order asked for (BGR: red and blue swapped).
template <int BGR>
inline uint32_t pixelAt(const unsigned char *p) {
  const uint32_t v = load32(p);
  return BGR ? __builtin_bswap32(v) >> 8 : v;
}

// Byte by byte, modulo 256: x + y, and the floor of (x + y) / 2.
inline uint32_t addBytes(uint32_t x, uint32_t y) {
  return ((x & 0x7f7f7f7fu) + (y & 0x7f7f7f7fu)) ^ ((x ^ y) & 0x80808080u);
}
inline uint32_t halfSumBytes(uint32_t x, uint32_t y) { return (x & y) + (((x ^ y) & 0xfefefefeu) >> 1); }

// Paeth: of a, b and c the nearest to a + b - c, in that order of preference.
inline int paeth(int a, int b, int c) {
  const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
  return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

// The last pixel of a row, byte by byte: a word's store would reach into the next row.
template <int BGR>
void unfilterLast(int filter, const unsigned char *in, const unsigned char *up, unsigned char *row, int first) {
  for (int k = 0; k < 3; k++) {
    const int v = in[BGR ? 2 - k : k], a = first ? 0 : row[k - 3], b = up[k], c = first ? 0 : up[k - 3];
    const int p = filter == 0 ? 0 : filter == 1 ? a : filter == 2 ? b : filter == 3 ? (a + b) >> 1 : paeth(a, b, c);
    row[k] = (unsigned char)(v + p);
  }
}

// Every pixel of a row but its last (filters 0 to 3), in words.
template <int FILTER, int BGR>
void unfilterWords(const unsigned char *in, const unsigned char *up, unsigned char *row, size_t pixels) {
  uint32_t a = 0;
  for (size_t x = 0; x < pixels; x++, in += 3, up += 3, row += 3) {
    const uint32_t v = pixelAt<BGR>(in);
    if (FILTER == 0) a = v;
    if (FILTER == 1) a = addBytes(v, a);
    if (FILTER == 2) a = addBytes(v, load32(up));
    if (FILTER == 3) a = addBytes(v, halfSumBytes(a, load32(up)));
    store32(row, a);
  }
}

#if defined(__SSE2__)
// Paeth, the costly filter (two rows in five of a camera's picture), on a pixel's three
// channels at once: the same choices in 16-bit lanes, each pixel waiting for the one
// before it.
inline __m128i paethStep(__m128i a, __m128i b, __m128i c, __m128i v) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i db = _mm_sub_epi16(b, c), da = _mm_sub_epi16(a, c), dab = _mm_add_epi16(da, db);
  const __m128i pa = _mm_max_epi16(db, _mm_sub_epi16(zero, db)), pb = _mm_max_epi16(da, _mm_sub_epi16(zero, da)),
                pc = _mm_max_epi16(dab, _mm_sub_epi16(zero, dab));
  const __m128i notA = _mm_or_si128(_mm_cmpgt_epi16(pa, pb), _mm_cmpgt_epi16(pa, pc));
  const __m128i useC = _mm_cmpgt_epi16(pb, pc);
  const __m128i bc = _mm_or_si128(_mm_and_si128(useC, c), _mm_andnot_si128(useC, b));
  const __m128i p = _mm_or_si128(_mm_and_si128(notA, bc), _mm_andnot_si128(notA, a));
  return _mm_and_si128(_mm_add_epi16(v, p), _mm_set1_epi16(0xff));
}

inline __m128i wordLanes(uint32_t v) { return _mm_unpacklo_epi8(_mm_cvtsi32_si128((int)v), _mm_setzero_si128()); }
inline uint32_t lanesWord(__m128i x) { return (uint32_t)_mm_cvtsi128_si32(_mm_packus_epi16(x, x)); }

template <int BGR>
void unfilterPaethWords(const unsigned char *in, const unsigned char *up, unsigned char *row, size_t pixels) {
  __m128i a = _mm_setzero_si128(), c = a;
  for (size_t x = 0; x < pixels; x++, in += 3, up += 3, row += 3) {
    const __m128i b = wordLanes(load32(up));
    a = paethStep(a, b, c, wordLanes(pixelAt<BGR>(in)));
    store32(row, lanesWord(a));
    c = b;
  }
}

inline void storeLast(unsigned char *p, uint32_t v) {
  p[0] = (unsigned char)v;
  p[1] = (unsigned char)(v >> 8);
  p[2] = (unsigned char)(v >> 16);
}

// Two Paeth rows at once, the second a pixel behind the first (whose pixel is its b), in
// the high lanes: two pixels for the wait of one. in1 and row1 are the second row's.
// At least two pixels a row.
template <int BGR>
void unfilterPaethPair(const unsigned char *in, const unsigned char *in1, const unsigned char *up,
                       unsigned char *row, unsigned char *row1, size_t w) {
  const __m128i firstOnly = _mm_set_epi32(0, 0, -1, -1);
  // x = 0: the second row has not begun; its a and c stay zero.
  __m128i b = wordLanes(load32(up));
  __m128i a = _mm_and_si128(paethStep(_mm_setzero_si128(), b, _mm_setzero_si128(), wordLanes(pixelAt<BGR>(in))),
                            firstOnly);
  store32(row, lanesWord(a));
  __m128i c = _mm_and_si128(b, firstOnly);
  for (size_t x = 1; x < w; x++) {
    b = _mm_unpacklo_epi64(wordLanes(x + 1 < w ? load32(up + 3 * x) : load24(up + 3 * x)), a);
    const __m128i v =
        _mm_unpacklo_epi64(wordLanes(pixelAt<BGR>(in + 3 * x)), wordLanes(pixelAt<BGR>(in1 + 3 * (x - 1))));
    a = paethStep(a, b, c, v);
    const __m128i bytes = _mm_packus_epi16(a, a);
    const uint32_t first = (uint32_t)_mm_cvtsi128_si32(bytes);
    const uint32_t second = (uint32_t)_mm_cvtsi128_si32(_mm_srli_si128(bytes, 4));
    if (x + 1 < w) store32(row + 3 * x, first);
    else storeLast(row + 3 * x, first);
    store32(row1 + 3 * (x - 1), second);
    c = b;
  }
  // x = w: the second row's last pixel (the first row's lanes are not used).
  b = _mm_unpacklo_epi64(_mm_setzero_si128(), a);
  const __m128i v = _mm_unpacklo_epi64(_mm_setzero_si128(), wordLanes(pixelAt<BGR>(in1 + 3 * (w - 1))));
  a = paethStep(a, b, c, v);
  storeLast(row1 + 3 * (w - 1), (uint32_t)_mm_cvtsi128_si32(_mm_srli_si128(_mm_packus_epi16(a, a), 4)));
}

// Average or Paeth (FILTER 3, 4) on pixels whose a, b and c are in 16-bit lanes.
template <int FILTER>
inline __m128i predictStep(__m128i a, __m128i b, __m128i c, __m128i v) {
  if (FILTER == 4) return paethStep(a, b, c, v);
  const __m128i p = _mm_srli_epi16(_mm_add_epi16(a, b), 1);
  return _mm_and_si128(_mm_add_epi16(v, p), _mm_set1_epi16(0xff));
}

// Four rows of one filter (Average or Paeth) at once, each a pixel behind the one
// before (whose pixel is its b), in two registers: row + g and in + g are row g's. Group g
// works on pixel x - g: at the edges (x < 3, x > w - 2) a group off its row reads and
// writes nothing and keeps zeros. At least four pixels a row. (quadMiddle does the middle.)
template <int FILTER, int BGR>
inline void quadStep(size_t x, size_t w, const unsigned char *const in[4], const unsigned char *up,
                          unsigned char *const row[4], __m128i *lo, __m128i *hi, __m128i *cLo, __m128i *cHi) {
  const __m128i zero = _mm_setzero_si128();
  __m128i v[4];
  for (int g = 0; g < 4; g++)
    v[g] = x >= (size_t)g && x - g < w ? wordLanes(pixelAt<BGR>(in[g] + 3 * (x - g))) : zero;
  const __m128i b0 = x < w ? wordLanes(load24(up + 3 * x)) : zero;
  const __m128i bLo = _mm_unpacklo_epi64(b0, *lo);
  const __m128i bHi = _mm_castpd_si128(_mm_shuffle_pd(_mm_castsi128_pd(*lo), _mm_castsi128_pd(*hi), 1));
  *lo = predictStep<FILTER>(*lo, bLo, *cLo, _mm_unpacklo_epi64(v[0], v[1]));
  *hi = predictStep<FILTER>(*hi, bHi, *cHi, _mm_unpacklo_epi64(v[2], v[3]));
  *cLo = bLo;
  *cHi = bHi;
  const __m128i bytes = _mm_packus_epi16(*lo, *hi);
  uint32_t out[4];
  out[0] = (uint32_t)_mm_cvtsi128_si32(bytes);
  out[1] = (uint32_t)_mm_cvtsi128_si32(_mm_srli_si128(bytes, 4));
  out[2] = (uint32_t)_mm_cvtsi128_si32(_mm_srli_si128(bytes, 8));
  out[3] = (uint32_t)_mm_cvtsi128_si32(_mm_srli_si128(bytes, 12));
  for (int g = 0; g < 4; g++)
    if (x >= (size_t)g && x - g < w) storeLast(row[g] + 3 * (x - g), out[g]);
  // Groups not yet begun keep zeros: their a and c when they begin.
  if (x < 3) {
    const __m128i keepLo = x == 0 ? _mm_set_epi32(0, 0, -1, -1) : _mm_set1_epi32(-1);
    const __m128i keepHi = x == 2 ? _mm_set_epi32(0, 0, -1, -1) : zero;
    *lo = _mm_and_si128(*lo, keepLo);
    *hi = _mm_and_si128(*hi, keepHi);
  }
}

// quadStep away from the edges, from x = 3 to w - 2, its pointers and registers kept in
// registers (with arrays, the compiler went through memory for every pixel).
template <int FILTER, int BGR>
void quadMiddle(const unsigned char *const in[4], const unsigned char *up, unsigned char *const row[4], size_t w,
                __m128i *lo, __m128i *hi, __m128i *cLo, __m128i *cHi) {
  if (w < 5) return;
  const unsigned char *i0 = in[0] + 9, *i1 = in[1] + 6, *i2 = in[2] + 3, *i3 = in[3];
  unsigned char *r0 = row[0] + 9, *r1 = row[1] + 6, *r2 = row[2] + 3, *r3 = row[3];
  const unsigned char *u = up + 9;
  __m128i a0 = *lo, a1 = *hi, c0 = *cLo, c1 = *cHi;
  for (size_t n = w - 4; n > 0; n--) {
    const __m128i b0 = _mm_unpacklo_epi64(wordLanes(load32(u)), a0);
    const __m128i b1 = _mm_castpd_si128(_mm_shuffle_pd(_mm_castsi128_pd(a0), _mm_castsi128_pd(a1), 1));
    a0 = predictStep<FILTER>(a0, b0, c0, _mm_unpacklo_epi64(wordLanes(pixelAt<BGR>(i0)), wordLanes(pixelAt<BGR>(i1))));
    a1 = predictStep<FILTER>(a1, b1, c1, _mm_unpacklo_epi64(wordLanes(pixelAt<BGR>(i2)), wordLanes(pixelAt<BGR>(i3))));
    c0 = b0;
    c1 = b1;
    const __m128i bytes = _mm_packus_epi16(a0, a1);
    store32(r0, (uint32_t)_mm_cvtsi128_si32(bytes));
    store32(r1, (uint32_t)_mm_cvtsi128_si32(_mm_shuffle_epi32(bytes, 1)));
    store32(r2, (uint32_t)_mm_cvtsi128_si32(_mm_shuffle_epi32(bytes, 2)));
    store32(r3, (uint32_t)_mm_cvtsi128_si32(_mm_shuffle_epi32(bytes, 3)));
    i0 += 3, i1 += 3, i2 += 3, i3 += 3, r0 += 3, r1 += 3, r2 += 3, r3 += 3, u += 3;
  }
  *lo = a0, *hi = a1, *cLo = c0, *cHi = c1;
}

template <int FILTER, int BGR>
void unfilterQuadAs(const unsigned char *const in[4], const unsigned char *up, unsigned char *const row[4],
                    size_t w) {
  __m128i lo = _mm_setzero_si128(), hi = lo, cLo = lo, cHi = lo;
  size_t x = 0;
  for (; x < 3; x++) quadStep<FILTER, BGR>(x, w, in, up, row, &lo, &hi, &cLo, &cHi);
  quadMiddle<FILTER, BGR>(in, up, row, w, &lo, &hi, &cLo, &cHi);
  if (w >= 5) x = w - 1;
  for (; x < w + 3; x++) quadStep<FILTER, BGR>(x, w, in, up, row, &lo, &hi, &cLo, &cHi);
}

template <int BGR>
void unfilterQuad(int filter, const unsigned char *const in[4], const unsigned char *up,
                  unsigned char *const row[4], size_t w) {
  if (filter == 3) unfilterQuadAs<3, BGR>(in, up, row, w);
  else unfilterQuadAs<4, BGR>(in, up, row, w);
}
#endif

#if defined(__SSE2__)
// Which bytes of a 48-byte block (16 pixels, three registers k) take their value from two
// bytes on (p = 0: red becomes the first), from the same place (1) or from two bytes back
// (2): a pixel's first and third bytes swapped.
struct SwapMasks {
  unsigned char m[3][3][16];
};
constexpr SwapMasks makeSwapMasks() {
  SwapMasks s{};
  for (int k = 0; k < 3; k++)
    for (int p = 0; p < 3; p++)
      for (int j = 0; j < 16; j++) s.m[k][p][j] = (k + j) % 3 == p ? 0xff : 0;
  return s;
}
alignas(16) constexpr SwapMasks SWAP_MASKS = makeSwapMasks();

// None or Up (FILTER 0, 2) with red and blue swapped, 16 pixels at a time; in's block is
// read from two bytes before it to two bytes past it.
template <int FILTER>
void swapBlocks(const unsigned char *in, const unsigned char *up, unsigned char *row, size_t blocks) {
  const __m128i *m = (const __m128i *)SWAP_MASKS.m;
  for (size_t n = 0; n < blocks; n++, in += 48, up += 48, row += 48)
    for (int k = 0; k < 3; k++) {
      const unsigned char *p = in + 16 * k;
      const __m128i from = _mm_and_si128(_mm_loadu_si128((const __m128i *)(p + 2)), m[3 * k]);
      const __m128i same = _mm_and_si128(_mm_loadu_si128((const __m128i *)p), m[3 * k + 1]);
      const __m128i back = _mm_and_si128(_mm_loadu_si128((const __m128i *)(p - 2)), m[3 * k + 2]);
      __m128i v = _mm_or_si128(_mm_or_si128(from, same), back);
      if (FILTER == 2) v = _mm_add_epi8(v, _mm_loadu_si128((const __m128i *)(up + 16 * k)));
      _mm_storeu_si128((__m128i *)(row + 16 * k), v);
    }
}
#endif

// None or Up: the first pixel as a word (in's block then starts past the row's filter
// byte), 16 pixels at a time with the channels swapped, the rest as words.
template <int FILTER, int BGR>
void unfilterPlain(const unsigned char *in, const unsigned char *up, unsigned char *row, size_t pixels) {
  size_t done = 0;
#if defined(__SSE2__)
  if (BGR && pixels > 1) {
    unfilterWords<FILTER, BGR>(in, up, row, 1);
    const size_t blocks = (pixels - 1) / 16;
    swapBlocks<FILTER>(in + 3, up + 3, row + 3, blocks);
    done = 1 + 16 * blocks;
  }
#endif
  unfilterWords<FILTER, BGR>(in + 3 * done, up + 3 * done, row + 3 * done, pixels - done);
}

template <int BGR>
void unfilterAs(int filter, const unsigned char *in, const unsigned char *up, unsigned char *row, uint32_t w) {
  const size_t words = w - 1;
  switch (filter) {
    case 0: unfilterPlain<0, BGR>(in, up, row, words); break;
    case 1: unfilterWords<1, BGR>(in, up, row, words); break;
    case 2: unfilterPlain<2, BGR>(in, up, row, words); break;
    case 3: unfilterWords<3, BGR>(in, up, row, words); break;
#if defined(__SSE2__)
    default: unfilterPaethWords<BGR>(in, up, row, words); break;
#else
    default:
      for (size_t x = 0; x < words; x++) unfilterLast<BGR>(4, in + 3 * x, up + 3 * x, row + 3 * x, x == 0);
      break;
#endif
  }
  unfilterLast<BGR>(filter, in + 3 * words, up + 3 * words, row + 3 * words, words == 0);
}

// One row of 8-bit RGB undone (filter 0 to 4) from in into row, up being the row above it
// (zeros for the first), each a separate block.
void unfilterRow(int filter, const unsigned char *in, const unsigned char *up, unsigned char *row, uint32_t w,
                 int bgr) {
  if (bgr) unfilterAs<1>(filter, in, up, row, w);
  else unfilterAs<0>(filter, in, up, row, w);
}

}  // namespace

int pngUnfilterRgb(const unsigned char *inflated, uint32_t w, uint32_t rows, const unsigned char *zeros, int bgr,
                   unsigned char *out) {
  const size_t stride = (size_t)w * 3;
  const unsigned char *up = zeros;
  for (uint32_t y = 0; y < rows; y++) {
    const unsigned char *in = inflated + y * (stride + 1) + 1;
    unsigned char *row = out + (bgr ? rows - 1 - y : y) * stride;
    if (in[-1] > 4) return 0;
#if defined(__SSE2__)
    // An Average or Paeth row waits at each pixel for the one before it, but rows of one
    // filter come in runs: four rows (or two Paeth rows) at a time share that wait (Sub's
    // wait is short enough: its words alone are faster).
    const int f = in[-1];
    const unsigned char *in1 = in + stride + 1;
    if ((f == 3 || f == 4) && y + 3 < rows && in1[-1] == f && in1[stride] == f &&
        in1[2 * stride + 1] == f && w >= 4) {
      const unsigned char *ins[4] = {in, in1, in1 + stride + 1, in1 + 2 * (stride + 1)};
      const ptrdiff_t step = bgr ? -(ptrdiff_t)stride : (ptrdiff_t)stride;
      unsigned char *const outs[4] = {row, row + step, row + 2 * step, row + 3 * step};
      if (bgr) unfilterQuad<1>(f, ins, up, outs, w);
      else unfilterQuad<0>(f, ins, up, outs, w);
      up = outs[3];
      y += 3;
      continue;
    }
    if (in[-1] == 4 && y + 1 < rows && in1[-1] == 4 && w >= 2) {
      unsigned char *row1 = bgr ? row - stride : row + stride;
      if (bgr) unfilterPaethPair<1>(in, in1, up, row, row1, w);
      else unfilterPaethPair<0>(in, in1, up, row, row1, w);
      up = row1;
      y++;
      continue;
    }
#endif
    unfilterRow(in[-1], in, up, row, w, bgr);
    up = row;
  }
  return 1;
}
