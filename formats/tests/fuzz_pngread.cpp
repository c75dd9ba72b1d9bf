// libFuzzer target: any bytes as a PNG photograph, in both orders of the bytes (the plain
// RGB pictures go through our own chunk walk and unfiltering, the rest through libpng).
// Built and run by scripts/fuzz.sh (make fuzz); a unit test replays its seeds.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "formats/png.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  for (int order : {PNG_RGB_TOP_DOWN, PNG_BGR_BOTTOM_UP}) {
    FILE *f = fmemopen((void *)data, size ? size : 1, "rb");
    if (!f) return 0;
    if (!size) fgetc(f);  // an empty stream
    PngPicture p;
    char why[256];
    const int ok = pngRead(f, &p, why, sizeof why, order);
    fclose(f);
    if (ok) {
      // Touch every byte so that a short block shows under AddressSanitizer.
      unsigned sum = 0;
      for (size_t i = 0; i < (size_t)p.width * p.height * 3; i++) sum += p.rgb[i];
      if (sum == 0xFFFFFFFFu) why[0] = 0;
      pngRelease(&p);
    } else if (!memchr(why, '\0', sizeof why) || !why[0] || p.rgb) {
      __builtin_trap();  // a failure always says why and leaves nothing
    }
  }
  return 0;
}
