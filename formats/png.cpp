#include "formats/png.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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
int chunksFit(const std::vector<unsigned char> &file) {
  size_t at = SIGNATURE_BYTES;
  while (file.size() - at >= 8) {
    const size_t length = bigEndian(file.data() + at);
    if (file.size() - at - 8 < length + 4) return 0;
    if (!std::memcmp(file.data() + at + 4, "IEND", 4)) break;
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

// The signature and the rest of the stream; gives 0 when memory runs out (a read error
// ends it like its end).
int readAll(FILE *f, const unsigned char signature[SIGNATURE_BYTES], std::vector<unsigned char> *bytes) {
  try {
    bytes->assign(signature, signature + SIGNATURE_BYTES);
    struct stat st;
    if (fstat(fileno(f), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) bytes->reserve((size_t)st.st_size);
    unsigned char block[65536];
    size_t n;
    while ((n = std::fread(block, 1, sizeof block, f)) > 0) bytes->insert(bytes->end(), block, block + n);
  } catch (const std::bad_alloc &) {
    return 0;
  }
  return 1;
}

// One row of 8-bit RGB undone (filter 0 to 4) from in into row, up being the row above it
// (zeros for the first): each byte plus the prediction from the same channel of the pixel
// before it (a), above (b) and above that one (c). BGR: in's channels are taken in the
// opposite order. The first pixel has nothing before it.
template <int FILTER>
inline int predict(int a, int b, int c) {
  if (FILTER == 0) return 0;
  if (FILTER == 1) return a;
  if (FILTER == 2) return b;
  if (FILTER == 3) return (a + b) >> 1;
  // Paeth: of a, b and c the nearest to a + b - c, in that order of preference.
  const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
  return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

template <int FILTER, int BGR>
void unfilterPixels(const unsigned char *in, const unsigned char *up, unsigned char *row, png_uint_32 w) {
  const int s0 = BGR ? 2 : 0, s2 = BGR ? 0 : 2;
  // row may lie a byte or more before in, over it: a pixel's bytes are read before it is
  // written.
  int v0 = in[s0], v1 = in[1], v2 = in[s2];
  row[0] = (unsigned char)(v0 + predict<FILTER>(0, up[0], 0));
  row[1] = (unsigned char)(v1 + predict<FILTER>(0, up[1], 0));
  row[2] = (unsigned char)(v2 + predict<FILTER>(0, up[2], 0));
  for (png_uint_32 x = 1; x < w; x++) {
    in += 3;
    up += 3;
    row += 3;
    v0 = in[s0];
    v1 = in[1];
    v2 = in[s2];
    row[0] = (unsigned char)(v0 + predict<FILTER>(row[-3], up[0], up[-3]));
    row[1] = (unsigned char)(v1 + predict<FILTER>(row[-2], up[1], up[-2]));
    row[2] = (unsigned char)(v2 + predict<FILTER>(row[-1], up[2], up[-1]));
  }
}

#if defined(__SSE2__)
// Paeth, the costly filter (two rows in five of a camera's picture), on a pixel's three
// channels at once: the same choices in 16-bit lanes.
inline __m128i threeBytes(const unsigned char *p, int bgr) {
  unsigned v = (unsigned)p[0] | (unsigned)p[1] << 8 | (unsigned)p[2] << 16;
  if (bgr) v = (v & 0xff00) | (v >> 16) | (v & 0xff) << 16;
  return _mm_unpacklo_epi8(_mm_cvtsi32_si128((int)v), _mm_setzero_si128());
}

template <int BGR>
void unfilterPaeth(const unsigned char *in, const unsigned char *up, unsigned char *row, png_uint_32 w) {
  const __m128i zero = _mm_setzero_si128(), low = _mm_set1_epi16(0xff);
  __m128i a = zero, c = zero;
  for (png_uint_32 x = 0; x < w; x++, in += 3, up += 3, row += 3) {
    const __m128i v = threeBytes(in, BGR), b = threeBytes(up, 0);
    const __m128i db = _mm_sub_epi16(b, c), da = _mm_sub_epi16(a, c), dab = _mm_add_epi16(da, db);
    const __m128i pa = _mm_max_epi16(db, _mm_sub_epi16(zero, db)), pb = _mm_max_epi16(da, _mm_sub_epi16(zero, da)),
                  pc = _mm_max_epi16(dab, _mm_sub_epi16(zero, dab));
    const __m128i notA = _mm_or_si128(_mm_cmpgt_epi16(pa, pb), _mm_cmpgt_epi16(pa, pc));
    const __m128i useC = _mm_cmpgt_epi16(pb, pc);
    const __m128i bc = _mm_or_si128(_mm_and_si128(useC, c), _mm_andnot_si128(useC, b));
    const __m128i p = _mm_or_si128(_mm_and_si128(notA, bc), _mm_andnot_si128(notA, a));
    a = _mm_and_si128(_mm_add_epi16(v, p), low);
    const unsigned out = (unsigned)_mm_cvtsi128_si32(_mm_packus_epi16(a, zero));
    row[0] = (unsigned char)out;
    row[1] = (unsigned char)(out >> 8);
    row[2] = (unsigned char)(out >> 16);
    c = b;
  }
}
#endif

template <int BGR>
void unfilterAs(int filter, const unsigned char *in, const unsigned char *up, unsigned char *row, png_uint_32 w) {
  switch (filter) {
    case 0: unfilterPixels<0, BGR>(in, up, row, w); break;
    case 1: unfilterPixels<1, BGR>(in, up, row, w); break;
    case 2: unfilterPixels<2, BGR>(in, up, row, w); break;
    case 3: unfilterPixels<3, BGR>(in, up, row, w); break;
#if defined(__SSE2__)
    default: unfilterPaeth<BGR>(in, up, row, w); break;
#else
    default: unfilterPixels<4, BGR>(in, up, row, w); break;
#endif
  }
}

void unfilterRow(int filter, const unsigned char *in, const unsigned char *up, unsigned char *row, png_uint_32 w,
                 int bgr) {
  if (bgr) unfilterAs<1>(filter, in, up, row, w);
  else unfilterAs<0>(filter, in, up, row, w);
}

// The common camera picture, 8-bit RGB without interlacing, inflated by libdeflate
// (libpng's zlib took three quarters of a photograph's reading time): gives 1 with
// *pixels, or 0 with nothing allocated for anything else or anything out of the ordinary
// (a bad CRC, a short or long stream, an unknown critical chunk), which libpng then
// reads, or refuses in its own words.
int readPlainRgb(const std::vector<unsigned char> &file, int order, unsigned char **pixels, png_uint_32 *width,
                 png_uint_32 *height) {
  const unsigned char *d = file.data();
  const size_t n = file.size();
  size_t at = SIGNATURE_BYTES;
  if (n < at + 8 + 13 + 4 || bigEndian(d + at) != 13 || std::memcmp(d + at + 4, "IHDR", 4)) return 0;
  const unsigned char *h = d + at + 8;
  const png_uint_32 w = bigEndian(h), rows = bigEndian(h + 4);
  if (w == 0 || rows == 0 || w > (png_uint_32)PNG_MAX_SIDE || rows > (png_uint_32)PNG_MAX_SIDE || h[8] != 8 ||
      h[9] != PNG_COLOR_TYPE_RGB || h[10] != 0 || h[11] != 0 || h[12] != 0)
    return 0;
  std::vector<unsigned char> stream;
  int idat = 0;  // 1 in the run of IDAT chunks, 2 after it
  try {
    stream.reserve(n);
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
      if (isData) stream.insert(stream.end(), d + at + 8, d + at + 8 + length);
      else if (!std::memcmp(type, "IEND", 4)) break;
      else if (critical && at != SIGNATURE_BYTES && (std::memcmp(type, "PLTE", 4) || idat)) return 0;
      at += 12 + length;
    }
  } catch (const std::bad_alloc &) {
    return 0;
  }
  // Inflated into the picture's own block, each row after its filter byte; the rows are
  // then undone in place, from the top, each landing a byte per row earlier than it was
  // read (so no second picture is touched: each new block costs its page faults).
  const size_t stride = (size_t)w * 3, size = (stride + 1) * rows;
  unsigned char *out = (unsigned char *)std::malloc(size);
  unsigned char *spare = (unsigned char *)std::calloc(stride, 1);
  libdeflate_decompressor *inflater = libdeflate_alloc_decompressor();
  int ok = out && spare && inflater && !stream.empty() &&
           libdeflate_zlib_decompress(inflater, stream.data(), stream.size(), out, size, nullptr) ==
               LIBDEFLATE_SUCCESS;
  if (inflater) libdeflate_free_decompressor(inflater);
  // The filters take each byte against the same channel of the pixel before it, the one
  // above and the one above that one, so the channels may be swapped as they are undone.
  const int bgr = order == PNG_BGR_BOTTOM_UP;
  for (png_uint_32 y = 0; ok && y < rows; y++) {
    const unsigned char *in = out + y * (stride + 1) + 1;
    unsigned char *row = out + y * stride;
    if (in[-1] > 4) ok = 0;
    else unfilterRow(in[-1], in, y == 0 ? spare : row - stride, row, w, bgr);
  }
  // A BMP's rows go bottom-up.
  for (png_uint_32 y = 0; ok && bgr && y < rows / 2; y++) {
    unsigned char *top = out + y * stride, *bottom = out + (rows - 1 - y) * stride;
    std::memcpy(spare, top, stride);
    std::memcpy(top, bottom, stride);
    std::memcpy(bottom, spare, stride);
  }
  std::free(spare);
  if (!ok) {
    std::free(out);
    return 0;
  }
  *pixels = out;
  *width = w;
  *height = rows;
  return 1;
}

}  // namespace

int pngRead(FILE *f, PngPicture *out, char *why, size_t whySize, int order) {
  out->width = out->height = 0;
  out->rgb = nullptr;
  unsigned char signature[SIGNATURE_BYTES];
  if (std::fread(signature, 1, SIGNATURE_BYTES, f) != SIGNATURE_BYTES || png_sig_cmp(signature, 0, SIGNATURE_BYTES)) {
    std::snprintf(why, whySize, "not a PNG file");
    return 0;
  }
  std::vector<unsigned char> file;
  if (!readAll(f, signature, &file)) {
    std::snprintf(why, whySize, "not enough memory");
    return 0;
  }
  {
    unsigned char *plain = nullptr;
    png_uint_32 w = 0, h = 0;
    if (readPlainRgb(file, order, &plain, &w, &h)) {
      out->width = (int)w;
      out->height = (int)h;
      out->rgb = plain;
      return 1;
    }
  }
  MemoryReader memory = {file.data(), file.size(), SIGNATURE_BYTES};
  ErrorState errors = {why, whySize};
  if (!chunksFit(file)) {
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

void pngRelease(PngPicture *p) {
  std::free(p->rgb);
  p->rgb = nullptr;
  p->width = p->height = 0;
}
