#include "scanner/img.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "formats/bmp.h"
#include "formats/file.h"

static const char *const IMG_NOT_BMP24 = "imgReadBMP: Not a bitmap 24 bits file.\n";
static const char *const IMG_NOT_BMP = "imgReadBMP: Not a BMP file (it does not start with \"BM\").\n";
// The reader fills its row buffer this many bytes at a time (whole rows, at least one).
static const size_t BMP_CHUNK_BYTES = 256 * 1024;

// Bytes of pixel storage for width x height, or 0 when that would overflow a size_t.
static size_t pixelBytes(int width, int height) {
  size_t n = (size_t)width * (size_t)height;
  if (width != 0 && n / (size_t)width != (size_t)height) return 0;
  if (n > SIZE_MAX / (3 * sizeof(float))) return 0;
  return n * 3 * sizeof(float);
}

// A new image, black when zeroed is set; not zeroed for a caller that overwrites every
// pixel.
static Image *imgAllocate(int width, int height, int zeroed) {
  if (width < 0 || height < 0) return nullptr;
  size_t bytes = pixelBytes(width, height);
  if (bytes == 0 && width != 0 && height != 0) return nullptr;
  Image *img = (Image *)malloc(sizeof(Image));
  if (!img) return nullptr;
  img->width = width;
  img->height = height;
  // One byte at least, so that an empty image still has its own pointer.
  img->rgb = (float *)(zeroed ? calloc(bytes ? bytes : 1, 1) : malloc(bytes ? bytes : 1));
  if (!img->rgb) {
    free(img);
    return nullptr;
  }
  return img;
}

Image *imgCreate(int width, int height) { return imgAllocate(width, height, 1); }

void imgDestroy(Image *img) {
  if (!img) return;
  free(img->rgb);
  free(img);
}

// byte / 255 rounded to single precision, for every byte value.
namespace {
struct ByteTable {
  float v[256];
  constexpr ByteTable() : v() {
    for (int i = 0; i < 256; i++) v[i] = (float)i / 255.0f;
  }
};
}  // namespace
static constexpr ByteTable BYTE_TO_FLOAT{};

float imgByteValue(unsigned char byte) { return BYTE_TO_FLOAT.v[byte]; }

static ImageBytes *bytesAllocate(int width, int height) {
  ImageBytes *b = (ImageBytes *)malloc(sizeof(ImageBytes));
  if (!b) return nullptr;
  size_t n = (size_t)width * (size_t)height * 3;
  b->width = width;
  b->height = height;
  b->bgr = (unsigned char *)malloc(n ? n : 1);
  if (!b->bgr) {
    free(b);
    return nullptr;
  }
  return b;
}

void imgDestroyBytes(ImageBytes *bytes) {
  if (!bytes) return;
  free(bytes->bgr);
  free(bytes);
}

// Reads the rows from f, which stands at the first row; rowLen bytes per stored row, of
// which the first 3 * width are kept. Gives 1, or 0 after its message.
static int get24bits(ImageBytes *img, FILE *f, size_t rowLen) {
  const size_t packed = (size_t)img->width * 3, rows = (size_t)img->height;
  if (rows == 0) return 1;
  if (rowLen == packed) {
    // No padding: the rows are one block.
    if (fread(img->bgr, 1, packed * rows, f) != packed * rows) {
      fputs("get24bits: Unexpected end of file.\n", stderr);
      return 0;
    }
    return 1;
  }
  size_t rowsPerChunk = BMP_CHUNK_BYTES / rowLen;
  if (rowsPerChunk < 1) rowsPerChunk = 1;
  if (rowsPerChunk > rows) rowsPerChunk = rows;
  unsigned char *buf = (unsigned char *)malloc(rowsPerChunk * rowLen);
  if (!buf) {
    fputs("get24bits: Not enough memory.\n", stderr);
    return 0;
  }
  unsigned char *out = img->bgr;
  for (size_t left = rows; left > 0;) {
    size_t n = left < rowsPerChunk ? left : rowsPerChunk;
    if (fread(buf, 1, n * rowLen, f) != n * rowLen) {
      fputs("get24bits: Unexpected end of file.\n", stderr);
      free(buf);
      return 0;
    }
    // The bytes past 3 * width of each row are padding.
    for (size_t r = 0; r < n; r++, out += packed) memcpy(out, buf + r * rowLen, packed);
    left -= n;
  }
  free(buf);
  return 1;
}

ImageBytes *imgReadBMPBytesStream(FILE *f) {
  unsigned char h[BMP_HEADER_SIZE];
  // The rows are checked against the size of the file, so it must be seekable.
  long start = ftell(f);
  if (start < 0) {
    fputs("imgReadBMP: Cannot find the size of the file.\n", stderr);
    return nullptr;
  }
  if (fread(h, 1, BMP_HEADER_SIZE, f) != (size_t)BMP_HEADER_SIZE) {
    fputs(IMG_NOT_BMP24, stderr);
    return nullptr;
  }
  if (!bmpIsBitmap(h)) {
    fputs(IMG_NOT_BMP, stderr);
    return nullptr;
  }
  // Only these fields are used; sizes, planes and resolutions are not tested.
  BmpHeader header;
  bmpParseHeader(h, &header);
  const uint32_t dataOffset = header.dataOffset, bitsPerPixel = header.bitsPerPixel;
  const uint32_t compression = header.compression;
  const int32_t width = header.width, height = header.height;
  if (bitsPerPixel != 24 || dataOffset < (uint32_t)BMP_HEADER_SIZE) {
    fputs(IMG_NOT_BMP24, stderr);
    return nullptr;
  }
  if (width <= 0) {
    fprintf(stderr, "imgReadBMP: Unsupported width %d (must be positive).\n", (int)width);
    return nullptr;
  }
  if (height < 0) {
    fputs("imgReadBMP: Top-down bitmaps (negative height) are not supported.\n", stderr);
    return nullptr;
  }
  if (compression != 0) {
    fprintf(stderr, "imgReadBMP: Compressed bitmaps are not supported (compression %u).\n",
            (unsigned)compression);
    return nullptr;
  }
  // Cannot overflow for a positive int32 width.
  size_t rowLen = bmpRowBytes(width);
  if (pixelBytes(width, height) == 0 && height != 0) {
    fprintf(stderr, "imgReadBMP: Image too large (%d x %d).\n", (int)width, (int)height);
    return nullptr;
  }
  if (fseek(f, 0, SEEK_END) != 0) {
    fputs("imgReadBMP: Cannot find the size of the file.\n", stderr);
    return nullptr;
  }
  long end = ftell(f);
  size_t fileSize = end > start ? (size_t)(end - start) : 0;
  // The rows must lie between the data offset and the end of the file; this also bounds
  // every allocation below by the size of the file.
  if (dataOffset > fileSize || (size_t)height > (fileSize - dataOffset) / rowLen) {
    // Cannot overflow: the pixel array fits a size_t with room to spare (pixelBytes).
    fprintf(stderr, "imgReadBMP: Truncated file: the rows end at byte %llu, the file at byte %llu.\n",
            (unsigned long long)dataOffset + (unsigned long long)rowLen * (size_t)height,
            (unsigned long long)fileSize);
    return nullptr;
  }
  if (fseek(f, start + (long)dataOffset, SEEK_SET) != 0) {
    fputs("get24bits: Unexpected end of file.\n", stderr);
    return nullptr;
  }
  ImageBytes *img = bytesAllocate(width, height);
  if (!img) {
    fputs("imgReadBMP: Not enough memory.\n", stderr);
    return nullptr;
  }
  if (!get24bits(img, f, rowLen)) {
    imgDestroyBytes(img);
    return nullptr;
  }
  return img;
}

ImageBytes *imgReadBMPBytes(const char *path) {
  int notRegular;
  FILE *f = fileOpenRegular(path, "rb", &notRegular);
  if (!f) return nullptr;
  ImageBytes *img = imgReadBMPBytesStream(f);
  fclose(f);
  return img;
}

Image *imgFromBytes(const ImageBytes *bytes) {
  Image *img = imgAllocate(bytes->width, bytes->height, 0);
  if (!img) return nullptr;
  const float *table = BYTE_TO_FLOAT.v;
  const size_t n = (size_t)bytes->width * bytes->height;
  const unsigned char *in = bytes->bgr;
  float *out = img->rgb;
  for (size_t i = 0; i < n; i++, in += 3, out += 3) {
    out[0] = table[in[2]];
    out[1] = table[in[1]];
    out[2] = table[in[0]];
  }
  return img;
}

static Image *fromBytesOrNull(ImageBytes *bytes) {
  if (!bytes) return nullptr;
  Image *img = imgFromBytes(bytes);
  if (!img) fputs("imgReadBMP: Not enough memory.\n", stderr);
  imgDestroyBytes(bytes);
  return img;
}

Image *imgReadBMPStream(FILE *f) { return fromBytesOrNull(imgReadBMPBytesStream(f)); }

Image *imgReadBMP(const char *path) { return fromBytesOrNull(imgReadBMPBytes(path)); }

static unsigned char toByte(float v) {
  if (!(v > 0.0f)) return 0;
  if (v >= 1.0f) return 255;
  return (unsigned char)(v * 255.0f + 0.5f);
}

int imgWriteBMP(const Image *img, const char *path) {
  const size_t rowLen = bmpRowBytes(img->width);
  unsigned char h[BMP_HEADER_SIZE];
  bmpMakeHeader(h, img->width, img->height);
  FILE *f = fopen(path, "wb");
  if (!f) {
    fprintf(stderr, "imgWriteBMP: cannot create %s: %s\n", path, strerror(errno));
    return 0;
  }
  unsigned char *row = (unsigned char *)calloc(rowLen ? rowLen : 1, 1);
  int ok = row && fwrite(h, 1, BMP_HEADER_SIZE, f) == (size_t)BMP_HEADER_SIZE;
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
  if (ok && fflush(f) != 0) ok = 0;
  int err = ok ? 0 : errno;
  if (fclose(f) != 0 && ok) {
    ok = 0;
    err = errno;
  }
  // A row buffer that could not be had leaves errno at ENOMEM.
  if (!ok) fprintf(stderr, "imgWriteBMP: cannot write %s: %s\n", path, strerror(err));
  return ok;
}

// table[256 p + n] = p / 255 - n / 255 in single precision, each quotient rounded first,
// exactly as imgDifference computes it from two photographs read by imgReadBMP.
namespace {
struct DifferenceTable {
  float v[256 * 256];
  DifferenceTable() {
    for (int p = 0; p < 256; p++)
      for (int n = 0; n < 256; n++) v[256 * p + n] = BYTE_TO_FLOAT.v[p] - BYTE_TO_FLOAT.v[n];
  }
};
}  // namespace

Image *imgDifferenceBytes(const ImageBytes *positive, const ImageBytes *negative) {
  if (negative->width < positive->width || negative->height < positive->height) {
    fprintf(stderr, "imgDifference: second image (%d x %d) smaller than the first (%d x %d).\n",
            negative->width, negative->height, positive->width, positive->height);
    return nullptr;
  }
  static const DifferenceTable table;  // 256 KB, made on first use
  Image *d = imgAllocate(positive->width, positive->height, 0);
  if (!d) return nullptr;
  const float *t = table.v;
  const size_t w = (size_t)positive->width;
  for (size_t y = 0; y < (size_t)positive->height; y++) {
    const unsigned char *p = positive->bgr + y * w * 3;
    const unsigned char *n = negative->bgr + y * (size_t)negative->width * 3;
    float *out = d->rgb + y * w * 3;
    for (size_t x = 0; x < w; x++, p += 3, n += 3, out += 3) {
      out[0] = t[256 * p[2] + n[2]];
      out[1] = t[256 * p[1] + n[1]];
      out[2] = t[256 * p[0] + n[0]];
    }
  }
  return d;
}

Image *imgDifference(const Image *first, const Image *second) {
  if (second->width < first->width || second->height < first->height) {
    fprintf(stderr, "imgDifference: second image (%d x %d) smaller than the first (%d x %d).\n",
            second->width, second->height, first->width, first->height);
    return nullptr;
  }
  Image *d = imgAllocate(first->width, first->height, 0);
  if (!d) return nullptr;
  const size_t w3 = (size_t)first->width * 3, w3b = (size_t)second->width * 3;
  for (size_t y = 0; y < (size_t)first->height; y++) {
    const float *a = first->rgb + y * w3;
    const float *b = second->rgb + y * w3b;
    float *out = d->rgb + y * w3;
    for (size_t i = 0; i < w3; i++) out[i] = a[i] - b[i];
  }
  return d;
}
