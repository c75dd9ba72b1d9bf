// libFuzzer target: any bytes as a BMP file, through the reader and a difference with
// itself. Built and run by scripts/fuzz.sh (make fuzz); a unit test replays its seeds.
#include <cstdint>
#include <cstdio>

#include "scanner/img.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;  // fmemopen refuses an empty buffer
  FILE *f = fmemopen(const_cast<uint8_t *>(data), size, "rb");
  if (!f) return 0;
  ImageBytes *bytes = imgReadBMPBytesStream(f);
  if (bytes) {
    Image *img = imgFromBytes(bytes);
    Image *d = imgDifferenceBytes(bytes, bytes);
    imgDestroy(d);
    imgDestroy(img);
    imgDestroyBytes(bytes);
  }
  rewind(f);
  imgDestroy(imgReadBMPStream(f));
  fclose(f);
  return 0;
}
