#include "formats/png.h"

#include "formats/png_unfilter.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cstdint>
#include <new>

#include <libdeflate.h>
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
  if (!pngUnfilterRgb(s->inflated.data(), w, rows, s->zeros.data(), order == PNG_BGR_BOTTOM_UP, out)) {
    std::free(out);
    return 0;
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
  if (scratch) trimScratch(scratch);
  return ok;
}

int pngSize(FILE *f, int *width, int *height) {
  // The signature, then IHDR's length and type, then its width and height.
  unsigned char head[SIGNATURE_BYTES + 16];
  const size_t got = std::fread(head, 1, sizeof head, f);
  const int rewound = std::fseek(f, 0, SEEK_SET) == 0;
  if (!rewound || got != sizeof head || png_sig_cmp(head, 0, SIGNATURE_BYTES) ||
      std::memcmp(head + SIGNATURE_BYTES + 4, "IHDR", 4))
    return 0;
  const png_uint_32 w = bigEndian(head + SIGNATURE_BYTES + 8), h = bigEndian(head + SIGNATURE_BYTES + 12);
  if (w == 0 || h == 0 || w > 0x7fffffffu || h > 0x7fffffffu) return 0;
  *width = (int)w;
  *height = (int)h;
  return 1;
}

void pngRelease(PngPicture *p) {
  std::free(p->rgb);
  p->rgb = nullptr;
  p->width = p->height = 0;
}
