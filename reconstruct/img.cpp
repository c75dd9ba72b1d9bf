/*
 * Moves pictures between 24-bit BMP files and arrays of floats, and subtracts one picture from
 * another. Reading and writing both pass through a buffer of one padded file row, where bytes are
 * divided by 255 on the way in and scaled back on the way out. Header fields are taken apart and
 * built byte by byte, so the host's byte order does not matter. The pictures handed out all come
 * from imgCreate.
 */
#include "img.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

Image *imgCreate(int width, int height) {
  Image *img = (Image *)malloc(sizeof(Image));
  if (!img) return nullptr;
  img->width = width;
  img->height = height;
  // Zeroed bytes read as 0.0f, which makes the new picture black. The casts widen the product
  // before it can overflow an int.
  img->rgb = (float *)calloc((size_t)width * (size_t)height * 3, sizeof(float));
  if (!img->rgb) {
    free(img);
    return nullptr;
  }
  return img;
}

void imgDestroy(Image *img) {
  if (!img) return;
  free(img->rgb);
  free(img);
}

// Goes from the highest byte down, so the bytes 24, 0 give 24; n is at most 4.
static uint32_t readLE(const unsigned char *p, int n) {
  uint32_t v = 0;
  for (int i = n - 1; i >= 0; i--) v = (v << 8) | p[i];
  return v;
}

// Placeholder reader: 54-byte header, rows from byte 54.
Image *imgReadBMP(const char *path) {
  FILE *f = fopen(path, "rb");
  if (!f) return nullptr;
  unsigned char h[54];
  if (fread(h, 1, 54, f) != 54 || readLE(h + 28, 2) != 24) {
    fputs("imgReadBMP: Not a bitmap 24 bits file.\n", stderr);
    fclose(f);
    return nullptr;
  }
  int width = (int32_t)readLE(h + 18, 4), height = (int32_t)readLE(h + 22, 4);
  Image *img = imgCreate(width, height);
  // File rows are padded to a multiple of 4 bytes: width 5 needs 15 bytes and takes 16.
  size_t rowLen = ((size_t)width * 3 + 3) / 4 * 4;
  unsigned char *row = (unsigned char *)malloc(rowLen);
  for (int y = 0; y < height; y++) {
    if (fread(row, 1, rowLen, f) != rowLen) {
      fputs("get24bits: Unexpected end of file.\n", stderr);
      free(row);
      imgDestroy(img);
      fclose(f);
      return nullptr;
    }
    float *px = img->rgb + (size_t)y * width * 3;
    for (int x = 0; x < width; x++) {
      px[3 * x] = row[3 * x + 2] / 255.0f;
      px[3 * x + 1] = row[3 * x + 1] / 255.0f;
      px[3 * x + 2] = row[3 * x] / 255.0f;
    }
  }
  free(row);
  fclose(f);
  return img;
}

static void putLE(unsigned char *p, uint32_t v, int n) {
  for (int i = 0; i < n; i++) p[i] = (unsigned char)(v >> (8 * i));
}

// The negated test also sends NaN to 0. Adding 0.5 rounds to nearest: 0.5 gives 128.
static unsigned char toByte(float v) {
  if (!(v > 0.0f)) return 0;
  if (v >= 1.0f) return 255;
  return (unsigned char)(v * 255.0f + 0.5f);
}

int imgWriteBMP(const Image *img, const char *path) {
  size_t rowLen = ((size_t)img->width * 3 + 3) / 4 * 4;
  size_t dataLen = rowLen * (size_t)img->height;
  unsigned char h[54] = {'B', 'M'};
  putLE(h + 2, (uint32_t)(54 + dataLen), 4);
  putLE(h + 10, 54, 4);
  putLE(h + 14, 40, 4);
  putLE(h + 18, (uint32_t)img->width, 4);
  putLE(h + 22, (uint32_t)img->height, 4);
  putLE(h + 26, 1, 2);
  putLE(h + 28, 24, 2);
  putLE(h + 34, (uint32_t)dataLen, 4);
  putLE(h + 38, 2835, 4);  // 72 dpi
  putLE(h + 42, 2835, 4);
  FILE *f = fopen(path, "wb");
  if (!f) {
    fprintf(stderr, "imgWriteBMP: cannot create %s\n", path);
    return 0;
  }
  // Zeroed because the pixel loop never touches the padding bytes at the row's end.
  unsigned char *row = (unsigned char *)calloc(rowLen ? rowLen : 1, 1);
  int ok = row && fwrite(h, 1, 54, f) == 54;
  for (int y = 0; ok && y < img->height; y++) {
    const float *px = img->rgb + (size_t)y * img->width * 3;
    for (int x = 0; x < img->width; x++) {
      row[3 * x] = toByte(px[3 * x + 2]);
      row[3 * x + 1] = toByte(px[3 * x + 1]);
      row[3 * x + 2] = toByte(px[3 * x]);
    }
    ok = fwrite(row, 1, rowLen, f) == rowLen;
  }
  free(row);
  // Buffered bytes may reach the disk only here, so a failed close counts as a failed write.
  if (fclose(f) != 0) ok = 0;
  if (!ok) fprintf(stderr, "imgWriteBMP: cannot write %s\n", path);
  return ok;
}

Image *imgDifference(const Image *first, const Image *second) {
  Image *d = imgCreate(first->width, first->height);
  if (!d) return nullptr;
  size_t n = (size_t)first->width * first->height * 3;
  // Differences keep their sign; imgWriteBMP would store negative ones as 0. Both pictures must
  // have the same size, since first's alone sets the count.
  for (size_t i = 0; i < n; i++) d->rgb[i] = first->rgb[i] - second->rgb[i];
  return d;
}
