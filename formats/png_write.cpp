/*
 * Pixels are encoded wholly in memory, and only a finished PNG goes to disk. pngWriteFile calls
 * pngEncode, which checks the sides and level and hands encodeRows a Sink and a reason buffer.
 * libpng then pushes its output through append into the caller's vector. An error inside libpng
 * jumps back to encodeRows, which frees the libpng structures and returns 0, and pngEncode turns
 * the reason into a Status.
 */
#include "formats/png_write.h"

#include <png.h>
#include <zlib.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <new>

#include "formats/png.h"
#include "formats/quote.h"

namespace {

struct Sink {
  std::vector<unsigned char> *out;
  int failed;  // memory ran out while appending
};

// The exception is caught here because it must not unwind through libpng's C frames; png_error
// takes the failure out by onError instead.
void append(png_structp png, png_bytep data, png_size_t length) {
  Sink *s = (Sink *)png_get_io_ptr(png);
  try {
    s->out->insert(s->out->end(), data, data + length);
  } catch (const std::bad_alloc &) {
    s->failed = 1;
    png_error(png, "not enough memory");
  }
}

void flushNothing(png_structp) {}

// libpng requires that an error handler never return. The 256 is the size of pngEncode's why
// buffer, so the two must change together.
void onError(png_structp png, png_const_charp message) {
  char *why = (char *)png_get_error_ptr(png);
  std::snprintf(why, 256, "%s", message);
  png_longjmp(png, 1);
}

void onWarning(png_structp, png_const_charp) {}

// libpng reports errors by longjmp: nothing here that changes after setjmp is read after it.
int encodeRows(const unsigned char *rgb, int width, int height, int level, Sink *sink, char *why) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, why, onError, onWarning);
  if (!png) return 0;
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    return 0;
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return 0;
  }
  png_set_write_fn(png, sink, append, flushNothing);
  png_set_compression_level(png, level);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_UP);
  png_set_compression_strategy(png, Z_RLE);
  png_set_IHDR(png, info, (png_uint_32)width, (png_uint_32)height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  // The size_t cast comes first because an offset can pass an int's range: 65535 x 65535 x 3 is
  // about 12.9 billion.
  for (int y = 0; y < height; y++) png_write_row(png, (png_const_bytep)(rgb + (size_t)y * width * 3));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return 1;
}

}  // namespace

Status pngEncode(const unsigned char *rgb, int width, int height, int level, std::vector<unsigned char> *file) {
  file->clear();
  if (width < 1 || height < 1 || width > PNG_MAX_SIDE || height > PNG_MAX_SIDE)
    return statusFail("a picture of %d x %d pixels cannot be a PNG", width, height);
  if (level < 1 || level > 9) return statusFail("PNG compression level %d is not 1 .. 9", level);
  // This text stands if libpng's structures cannot be created and onError gave no other reason.
  char why[256] = "not enough memory";
  Sink sink = {file, 0};
  try {
    // Room for the usual outcome, so that appending rarely moves the bytes.
    file->reserve((size_t)width * height * 3 / 2 + 1024);
  } catch (const std::bad_alloc &) {
    return statusFail("not enough memory for a PNG of %d x %d pixels", width, height);
  }
  if (!encodeRows(rgb, width, height, level, &sink, why)) {
    file->clear();
    return statusFail("cannot encode a PNG of %d x %d pixels: %s", width, height, why);
  }
  return statusOk();
}

Status pngWriteFile(const char *path, const unsigned char *rgb, int width, int height, int level) {
  std::vector<unsigned char> bytes;
  Status s = pngEncode(rgb, width, height, level, &bytes);
  if (!s.ok) return statusWhy(s, std::string("\"") + Quoted(path).c_str() + "\": ");
  FILE *f = std::fopen(path, "wb");
  if (!f) return statusFail("cannot create \"%s\": %s", Quoted(path).c_str(), std::strerror(errno));
  errno = 0;
  // The flush brings out errors on bytes still buffered; fclose can fail too, but its errno counts
  // only if nothing failed earlier.
  int ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size() && std::fflush(f) == 0;
  int err = errno;
  if (std::fclose(f) != 0 && ok) {
    ok = 0;
    err = errno;
  }
  if (!ok) {
    std::remove(path);
    return statusFail("cannot write \"%s\": %s", Quoted(path).c_str(), std::strerror(err ? err : EIO));
  }
  return statusOk();
}
