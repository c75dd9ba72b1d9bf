/*
 * Finds an unused numbered file name for a picture and writes RGB pixels as a PNG. The pixels go
 * to the path plus ".part" through a helper that turns libpng's longjmp errors into a 0 result.
 * The rename to the real path comes last, after a successful close, and a failure removes the
 * temporary file and leaves a nonzero errno.
 */
#include "viewer/shot.h"

#include <png.h>
#include <unistd.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>

int shotNextName(const char *folder, char *name, int size) {
  for (int k = 1; k <= SHOT_MAX_NUMBER; k++) {
    char file[64];
    snprintf(file, sizeof file, SHOT_NAME_FORMAT, k);
    int n = folder ? snprintf(name, size, "%s/%s", folder, file) : snprintf(name, size, "%s", file);
    if (n < 0 || n >= size) return 0;
    // ENOENT is what marks a name as free; another access failure, such as a folder that may not
    // be searched, counts as taken.
    if (access(name, F_OK) != 0 && errno == ENOENT) return 1;
  }
  return 0;
}

// libpng reports errors by longjmp; this function's locals that change after setjmp are
// volatile, and nothing it owns is left open on that path.
static int writeRows(FILE *f, int width, int height, const unsigned char *rgbBottomUp) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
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
  png_init_io(png, f);
  png_set_IHDR(png, info, (png_uint_32)width, (png_uint_32)height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  // PNG stores the top row first, so the last row in memory goes out first: with height 2 and
  // width 4, offset 12, then 0.
  for (int row = height - 1; row >= 0; row--)
    png_write_row(png, (png_const_bytep)(rgbBottomUp + (size_t)row * width * 3));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return 1;
}

int shotWritePng(const char *path, int width, int height, const unsigned char *rgbBottomUp) {
  if (width < 1 || height < 1) {
    errno = EINVAL;
    return 0;
  }
  char temporary[4096];
  if (snprintf(temporary, sizeof temporary, "%s.part", path) >= (int)sizeof temporary) {
    errno = ENAMETOOLONG;
    return 0;
  }
  FILE *f = fopen(temporary, "wb");
  if (!f) return 0;
  int ok = writeRows(f, width, height, rgbBottomUp);
  int saved = errno;
  // Closing flushes buffered bytes, so a full disk may show up here.
  if (fclose(f) != 0) ok = 0;
  if (ok && rename(temporary, path) != 0) ok = 0;
  if (!ok) {
    saved = errno ? errno : saved;
    unlink(temporary);
    errno = saved ? saved : EIO;
  }
  return ok;
}
