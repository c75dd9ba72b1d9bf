#include "formats/png.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cstdint>
#include <new>

#include <libdeflate.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <sys/stat.h>
#include <png.h>

#include <vector>

namespace {

const size_t SIGNATURE_BYTES = 8;

// libpng reports errors by longjmp through here; the reason is kept for the caller.
struct ErrorState {
  char *why;
  size_t size;
};

void onError(png_structp png, png_const_charp message) {
  ErrorState *e = (ErrorState *)png_get_error_ptr(png);
  // libpng's own words; a short read is the common case worth naming plainly.
  if (std::strstr(message, "Read Error") || std::strstr(message, "EOF"))
    std::snprintf(e->why, e->size, "truncated file");
  else
    std::snprintf(e->why, e->size, "%s", message);
  png_longjmp(png, 1);
}

void onWarning(png_structp, png_const_charp) {}

unsigned bigEndian(const unsigned char *p) {
  return (unsigned)p[0] << 24 | (unsigned)p[1] << 16 | (unsigned)p[2] << 8 | p[3];
}

// Whether every chunk up to IEND (or the file's end) lies within the file. libpng makes
// room for a chunk before reading it, so a broken length would have it ask for up to 2 GB
// before the read finds the file short.
int chunksFit(const unsigned char *file, size_t size) {
  size_t at = SIGNATURE_BYTES;
  while (size - at >= 8) {
    const size_t length = bigEndian(file + at);
    if (size - at - 8 < length + 4) return 0;
    if (!std::memcmp(file + at + 4, "IEND", 4)) break;
    at += 12 + length;
  }
  return 1;
}

// libpng reads from the file's bytes in memory.
struct MemoryReader {
  const unsigned char *data;
  size_t size, at;
};

void readFromMemory(png_structp png, png_bytep out, png_size_t n) {
  MemoryReader *m = (MemoryReader *)png_get_io_ptr(png);
  if (n > m->size - m->at) png_error(png, "Read Error");
  std::memcpy(out, m->data + m->at, n);
  m->at += n;
}

// The signature and the rest of the stream, read straight into the first *size bytes of
// bytes (a regular file in one read; bytes only grows, so that a reused one is not cleared
// again); gives 0 when memory runs out (a read error ends it like its end).
int readAll(FILE *f, const unsigned char signature[SIGNATURE_BYTES], std::vector<unsigned char> *bytes,
            size_t *size) {
  try {
    struct stat st;
    size_t room = 65536;
    if (fstat(fileno(f), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) room = (size_t)st.st_size + 1;
    if (bytes->size() < SIGNATURE_BYTES + room) bytes->resize(SIGNATURE_BYTES + room);
    std::memcpy(bytes->data(), signature, SIGNATURE_BYTES);
    size_t have = SIGNATURE_BYTES, n;
    while ((n = std::fread(bytes->data() + have, 1, bytes->size() - have, f)) > 0) {
      have += n;
      if (have == bytes->size()) bytes->resize(2 * have);
    }
    *size = have;
  } catch (const std::bad_alloc &) {
    return 0;
  }
  return 1;
}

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
// writes nothing and keeps zeros. At least four pixels a row.
template <int FILTER, int BGR, int EDGE>
inline void quadStep(size_t x, size_t w, const unsigned char *const in[4], const unsigned char *up,
                          unsigned char *const row[4], __m128i *lo, __m128i *hi, __m128i *cLo, __m128i *cHi) {
  const __m128i zero = _mm_setzero_si128();
  __m128i v[4];
  for (int g = 0; g < 4; g++)
    v[g] = !EDGE || (x >= (size_t)g && x - g < w) ? wordLanes(pixelAt<BGR>(in[g] + 3 * (x - g))) : zero;
  const __m128i b0 = !EDGE ? wordLanes(load32(up + 3 * x)) : x < w ? wordLanes(load24(up + 3 * x)) : zero;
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
  if (!EDGE) {
    for (int g = 0; g < 4; g++) store32(row[g] + 3 * (x - g), out[g]);
    return;
  }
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
  for (; x < 3; x++) quadStep<FILTER, BGR, 1>(x, w, in, up, row, &lo, &hi, &cLo, &cHi);
  quadMiddle<FILTER, BGR>(in, up, row, w, &lo, &hi, &cLo, &cHi);
  if (w >= 5) x = w - 1;
  for (; x < w + 3; x++) quadStep<FILTER, BGR, 1>(x, w, in, up, row, &lo, &hi, &cLo, &cHi);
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
void unfilterAs(int filter, const unsigned char *in, const unsigned char *up, unsigned char *row, png_uint_32 w) {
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
void unfilterRow(int filter, const unsigned char *in, const unsigned char *up, unsigned char *row, png_uint_32 w,
                 int bgr) {
  if (bgr) unfilterAs<1>(filter, in, up, row, w);
  else unfilterAs<0>(filter, in, up, row, w);
}

}  // namespace

// What one reader keeps from one picture to the next: the file, its data's stream and
// their inflation, and the inflater.
struct PngScratch {
  std::vector<unsigned char> file, stream, inflated, zeros;
  size_t fileSize;  // file's first bytes are the picture's file
  libdeflate_decompressor *inflater;
};

namespace {

// The common camera picture, 8-bit RGB without interlacing, inflated by libdeflate
// (libpng's zlib took three quarters of a photograph's reading time): gives 1 with
// *pixels, or 0 with nothing allocated for anything else or anything out of the ordinary
// (a bad CRC, a short or long stream, an unknown critical chunk), which libpng then
// reads, or refuses in its own words.
int readPlainRgb(PngScratch *s, int order, unsigned char **pixels, png_uint_32 *width, png_uint_32 *height) {
  const unsigned char *d = s->file.data();
  const size_t n = s->fileSize;
  size_t at = SIGNATURE_BYTES;
  if (n < at + 8 + 13 + 4 || bigEndian(d + at) != 13 || std::memcmp(d + at + 4, "IHDR", 4)) return 0;
  const unsigned char *h = d + at + 8;
  const png_uint_32 w = bigEndian(h), rows = bigEndian(h + 4);
  if (w == 0 || rows == 0 || w > (png_uint_32)PNG_MAX_SIDE || rows > (png_uint_32)PNG_MAX_SIDE || h[8] != 8 ||
      h[9] != PNG_COLOR_TYPE_RGB || h[10] != 0 || h[11] != 0 || h[12] != 0)
    return 0;
  const size_t stride = (size_t)w * 3, size = (stride + 1) * rows;
  int idat = 0;  // 1 in the run of IDAT chunks, 2 after it
  try {
    s->stream.clear();
    for (;;) {
      if (n - at < 12) return 0;
      const size_t length = bigEndian(d + at);
      const unsigned char *type = d + at + 4;
      if (length > 0x7fffffffu || n - at - 12 < length) return 0;
      const int critical = !(type[0] & 0x20);
      // libpng checks the CRC of every critical chunk (and skips an ancillary one that fails).
      if (critical && libdeflate_crc32(0, type, length + 4) != bigEndian(d + at + 8 + length)) return 0;
      const int isData = !std::memcmp(type, "IDAT", 4);
      // One run of IDAT chunks; a palette (a suggestion for an RGB picture) before it.
      if (isData && idat == 2) return 0;
      idat = isData ? 1 : idat ? 2 : 0;
      if (isData) s->stream.insert(s->stream.end(), d + at + 8, d + at + 8 + length);
      else if (!std::memcmp(type, "IEND", 4)) break;
      else if (critical && at != SIGNATURE_BYTES && (std::memcmp(type, "PLTE", 4) || idat)) return 0;
      at += 12 + length;
    }
    // A word read at the last pixel's place reaches a byte past the rows.
    if (s->inflated.size() < size + 4) s->inflated.resize(size + 4);
    if (s->zeros.size() < stride) s->zeros.assign(stride, 0);
  } catch (const std::bad_alloc &) {
    return 0;
  }
  if (!s->inflater) s->inflater = libdeflate_alloc_decompressor();
  if (!s->inflater || s->stream.empty() ||
      libdeflate_zlib_decompress(s->inflater, s->stream.data(), s->stream.size(), s->inflated.data(), size,
                                 nullptr) != LIBDEFLATE_SUCCESS)
    return 0;
  unsigned char *out = (unsigned char *)std::malloc(stride * rows);
  if (!out) return 0;
  // A BMP's rows go bottom-up: each row lands in its place as it is undone.
  const int bgr = order == PNG_BGR_BOTTOM_UP;
  const unsigned char *up = s->zeros.data();
  for (png_uint_32 y = 0; y < rows; y++) {
    const unsigned char *in = s->inflated.data() + y * (stride + 1) + 1;
    unsigned char *row = out + (bgr ? rows - 1 - y : y) * stride;
    if (in[-1] > 4) {
      std::free(out);
      return 0;
    }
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
  *pixels = out;
  *width = w;
  *height = rows;
  return 1;
}

// Gives back the memory of a picture far larger than a photograph, rather than keeping it.
void trimScratch(PngScratch *s) {
  if (s->inflated.capacity() + s->file.capacity() + s->stream.capacity() <= PNG_SCRATCH_KEEP_BYTES) return;
  std::vector<unsigned char>().swap(s->inflated);
  std::vector<unsigned char>().swap(s->zeros);
  std::vector<unsigned char>().swap(s->file);
  std::vector<unsigned char>().swap(s->stream);
}

int readWith(PngScratch *s, FILE *f, PngPicture *out, char *why, size_t whySize, int order) {
  out->width = out->height = 0;
  out->rgb = nullptr;
  unsigned char signature[SIGNATURE_BYTES];
  if (std::fread(signature, 1, SIGNATURE_BYTES, f) != SIGNATURE_BYTES || png_sig_cmp(signature, 0, SIGNATURE_BYTES)) {
    std::snprintf(why, whySize, "not a PNG file");
    return 0;
  }
  if (!readAll(f, signature, &s->file, &s->fileSize)) {
    std::snprintf(why, whySize, "not enough memory");
    return 0;
  }
  {
    unsigned char *plain = nullptr;
    png_uint_32 w = 0, h = 0;
    if (readPlainRgb(s, order, &plain, &w, &h)) {
      out->width = (int)w;
      out->height = (int)h;
      out->rgb = plain;
      return 1;
    }
  }
  MemoryReader memory = {s->file.data(), s->fileSize, SIGNATURE_BYTES};
  ErrorState errors = {why, whySize};
  if (!chunksFit(s->file.data(), s->fileSize)) {
    std::snprintf(why, whySize, "truncated file");
    return 0;
  }
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &errors, onError, onWarning);
  if (!png) {
    std::snprintf(why, whySize, "not enough memory");
    return 0;
  }
  png_infop info = png_create_info_struct(png);
  // Set before the jump point: volatile, so that they survive the longjmp.
  unsigned char *volatile pixels = nullptr;
  png_bytep *volatile rows = nullptr;
  if (!info || setjmp(png_jmpbuf(png))) {
    if (!info) std::snprintf(why, whySize, "not enough memory");
    png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
    std::free(pixels);
    std::free(rows);
    return 0;
  }
  png_set_read_fn(png, &memory, readFromMemory);
  png_set_sig_bytes(png, SIGNATURE_BYTES);
  png_set_user_limits(png, PNG_MAX_SIDE, PNG_MAX_SIDE);
  png_set_chunk_malloc_max(png, PNG_MAX_CHUNK_BYTES);
  png_read_info(png, info);
  const png_uint_32 width = png_get_image_width(png, info), height = png_get_image_height(png, info);
  const int colour = png_get_color_type(png, info), depth = png_get_bit_depth(png, info);
  if (depth == 16) png_set_scale_16(png);
  if (colour == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (colour == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
  if (colour == PNG_COLOR_TYPE_GRAY || colour == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
  if (colour & PNG_COLOR_MASK_ALPHA) png_set_strip_alpha(png);
  if (order == PNG_BGR_BOTTOM_UP) png_set_bgr(png);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  if (png_get_rowbytes(png, info) != (size_t)width * 3) {
    std::snprintf(why, whySize, "an unsupported PNG layout");
    png_destroy_read_struct(&png, &info, nullptr);
    return 0;
  }
  pixels = (unsigned char *)std::malloc((size_t)width * height * 3);
  rows = (png_bytep *)std::malloc(sizeof(png_bytep) * height);
  if (!pixels || !rows) {
    std::snprintf(why, whySize, "not enough memory");
    png_destroy_read_struct(&png, &info, nullptr);
    std::free(pixels);
    std::free(rows);
    return 0;
  }
  for (png_uint_32 y = 0; y < height; y++)
    rows[y] = pixels + (size_t)(order == PNG_BGR_BOTTOM_UP ? height - 1 - y : y) * width * 3;
  png_read_image(png, rows);
  png_destroy_read_struct(&png, &info, nullptr);
  std::free(rows);
  out->width = (int)width;
  out->height = (int)height;
  out->rgb = pixels;
  return 1;
}

}  // namespace

PngScratch *pngScratchCreate() {
  PngScratch *s = new (std::nothrow) PngScratch;
  if (s) s->inflater = nullptr;
  return s;
}

void pngScratchDestroy(PngScratch *s) {
  if (!s) return;
  if (s->inflater) libdeflate_free_decompressor(s->inflater);
  delete s;
}

int pngRead(FILE *f, PngPicture *out, char *why, size_t whySize, int order, PngScratch *scratch) {
  PngScratch local;
  local.inflater = nullptr;
  PngScratch *s = scratch ? scratch : &local;
  const int ok = readWith(s, f, out, why, whySize, order);
  if (local.inflater) libdeflate_free_decompressor(local.inflater);
  trimScratch(s);
  return ok;
}

void pngRelease(PngPicture *p) {
  std::free(p->rgb);
  p->rgb = nullptr;
  p->width = p->height = 0;
}
