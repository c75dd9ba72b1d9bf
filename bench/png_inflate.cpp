// The floor of reading PNG photographs: for each file, the signature checked, the chunks
// walked, the IDAT data joined and inflated by libdeflate (one decompressor, one thread)
// into a buffer of the size the header implies; no CRC, no unfiltering, no pixels. A
// reader that must inflate cannot be faster than this; run.sh times it beside lumistrip.
// --zlib inflates with zlib's inflate instead, to set the two libraries side by side. On
// the bench's 192 photographs (36 MB, one core): libdeflate 0.22 s of processor, zlib 1.10 s
// (5.0x); Intel's ISA-L (Debian's libisal, not linked) 0.28 s (1.3x), medians of 7 rounds.
//
// Usage: png_inflate [--zlib] FILE...   (prints the files and bytes inflated; on any
// failure a line naming the file and status 1)
#include <libdeflate.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

namespace {

const unsigned char SIGNATURE[8] = {137, 'P', 'N', 'G', '\r', '\n', 26, '\n'};

unsigned long bigEndian(const unsigned char *p) {
  return (unsigned long)p[0] << 24 | (unsigned long)p[1] << 16 | (unsigned long)p[2] << 8 | p[3];
}

// The filtered rows' bytes of a width x height picture with bits per pixel, each row
// behind its filter byte; an interlaced one as its seven passes. 0 when the header is bad.
size_t inflatedSize(unsigned long width, unsigned long height, int bitDepth, int colourType, int interlace) {
  int channels;
  switch (colourType) {
    case 0: channels = 1; break;
    case 2: channels = 3; break;
    case 3: channels = 1; break;
    case 4: channels = 2; break;
    case 6: channels = 4; break;
    default: return 0;
  }
  if (width == 0 || height == 0 || width > 0x7fffffffu || height > 0x7fffffffu || interlace > 1) return 0;
  if (bitDepth != 1 && bitDepth != 2 && bitDepth != 4 && bitDepth != 8 && bitDepth != 16) return 0;
  const unsigned long long bits = (unsigned long long)channels * bitDepth;
  auto rows = [&](unsigned long long w, unsigned long long h) -> unsigned long long {
    return w && h ? h * (1 + (w * bits + 7) / 8) : 0;
  };
  unsigned long long size = 0;
  if (!interlace) {
    size = rows(width, height);
  } else {
    // Adam7: each pass's first column and row, and its steps.
    const int x0[7] = {0, 4, 0, 2, 0, 1, 0}, y0[7] = {0, 0, 4, 0, 2, 0, 1};
    const int dx[7] = {8, 8, 4, 4, 2, 2, 1}, dy[7] = {8, 8, 8, 4, 4, 2, 2};
    for (int p = 0; p < 7; p++)
      size += rows(width > (unsigned)x0[p] ? (width - x0[p] + dx[p] - 1) / dx[p] : 0,
                   height > (unsigned)y0[p] ? (height - y0[p] + dy[p] - 1) / dy[p] : 0);
  }
  return size <= (unsigned long long)(size_t)-1 / 2 ? (size_t)size : 0;
}

// zlib's inflate of the whole stream into exactly size bytes: 1 on success.
int zlibInflate(z_stream *z, const std::vector<unsigned char> &in, std::vector<unsigned char> &out, size_t size) {
  if (inflateReset(z) != Z_OK) return 0;
  z->next_in = const_cast<unsigned char *>(in.data());
  z->avail_in = (uInt)in.size();
  z->next_out = out.data();
  z->avail_out = (uInt)size;
  return inflate(z, Z_FINISH) == Z_STREAM_END && z->avail_out == 0;
}

// One file read into file, its data into stream, inflated into out: 1, or 0 with why.
int inflateFile(const char *path, int useZlib, libdeflate_decompressor *d, z_stream *z,
                std::vector<unsigned char> &file, std::vector<unsigned char> &stream,
                std::vector<unsigned char> &out, size_t *inflated, const char **why) {
  FILE *f = std::fopen(path, "rb");
  if (!f) return *why = "cannot open", 0;
  size_t n = 0;
  for (;;) {
    if (file.size() < n + (1u << 20)) file.resize(n + (1u << 20));
    const size_t got = std::fread(file.data() + n, 1, file.size() - n, f);
    n += got;
    if (got == 0) break;
  }
  const int readFailed = std::ferror(f);
  std::fclose(f);
  if (readFailed) return *why = "read error", 0;
  const unsigned char *p = file.data();
  if (n < 8 || std::memcmp(p, SIGNATURE, 8)) return *why = "not a PNG file", 0;
  if (n < 8 + 8 + 13 + 4 || bigEndian(p + 8) != 13 || std::memcmp(p + 12, "IHDR", 4))
    return *why = "no header chunk", 0;
  const unsigned char *h = p + 16;
  const size_t size = inflatedSize(bigEndian(h), bigEndian(h + 4), h[8], h[9], h[12]);
  if (size == 0) return *why = "bad header", 0;
  stream.clear();
  for (size_t at = 8;;) {
    if (n - at < 12) return *why = "truncated file", 0;
    const unsigned long length = bigEndian(p + at);
    if (length > 0x7fffffffu || n - at - 12 < length) return *why = "truncated file", 0;
    if (!std::memcmp(p + at + 4, "IDAT", 4)) stream.insert(stream.end(), p + at + 8, p + at + 8 + length);
    else if (!std::memcmp(p + at + 4, "IEND", 4)) break;
    at += 12 + length;
  }
  if (stream.empty()) return *why = "no image data", 0;
  if (out.size() < size) out.resize(size);
  const int ok = useZlib ? zlibInflate(z, stream, out, size)
                         : libdeflate_zlib_decompress(d, stream.data(), stream.size(), out.data(), size, nullptr) ==
                               LIBDEFLATE_SUCCESS;
  if (!ok) return *why = "the image data does not inflate to the size the header implies", 0;
  *inflated += size;
  return 1;
}

}  // namespace

int main(int argc, char **argv) {
  int first = 1, useZlib = 0;
  if (argc > 1 && !std::strcmp(argv[1], "--zlib")) useZlib = 1, first = 2;
  if (first >= argc) {
    std::fprintf(stderr, "usage: png_inflate [--zlib] FILE...\n");
    return 2;
  }
  libdeflate_decompressor *d = libdeflate_alloc_decompressor();
  z_stream z{};
  if (!d || inflateInit(&z) != Z_OK) {
    std::fprintf(stderr, "png_inflate: not enough memory\n");
    return 1;
  }
  std::vector<unsigned char> file, stream, out;
  size_t inflated = 0;
  int status = 0;
  try {
    for (int i = first; i < argc && !status; i++) {
      const char *why = "";
      if (!inflateFile(argv[i], useZlib, d, &z, file, stream, out, &inflated, &why)) {
        std::fprintf(stderr, "png_inflate: %s: %s\n", argv[i], why);
        status = 1;
      }
    }
  } catch (const std::bad_alloc &) {
    std::fprintf(stderr, "png_inflate: not enough memory\n");
    status = 1;
  }
  libdeflate_free_decompressor(d);
  inflateEnd(&z);
  if (!status)
    std::printf("%d files, %.1f MB inflated by %s\n", argc - first, inflated / 1e6, useZlib ? "zlib" : "libdeflate");
  return status;
}
