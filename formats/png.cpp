#include "formats/png.h"

#include <csetjmp>
#include <cstdlib>
#include <cstring>

#include <png.h>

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

}  // namespace

int pngRead(FILE *f, PngPicture *out, char *why, size_t whySize) {
  out->width = out->height = 0;
  out->rgb = nullptr;
  unsigned char signature[SIGNATURE_BYTES];
  if (std::fread(signature, 1, SIGNATURE_BYTES, f) != SIGNATURE_BYTES || png_sig_cmp(signature, 0, SIGNATURE_BYTES)) {
    std::snprintf(why, whySize, "not a PNG file");
    return 0;
  }
  ErrorState errors = {why, whySize};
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
  png_init_io(png, f);
  png_set_sig_bytes(png, SIGNATURE_BYTES);
  png_set_user_limits(png, PNG_MAX_SIDE, PNG_MAX_SIDE);
  png_read_info(png, info);
  const png_uint_32 width = png_get_image_width(png, info), height = png_get_image_height(png, info);
  const int colour = png_get_color_type(png, info), depth = png_get_bit_depth(png, info);
  if (depth == 16) png_set_scale_16(png);
  if (colour == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (colour == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
  if (colour == PNG_COLOR_TYPE_GRAY || colour == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
  if (colour & PNG_COLOR_MASK_ALPHA) png_set_strip_alpha(png);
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
  for (png_uint_32 y = 0; y < height; y++) rows[y] = pixels + (size_t)y * width * 3;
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
