// libFuzzer target: any bytes as a PLY file, in every mode of the exact copy. Built and
// run by scripts/fuzz.sh (make fuzz); a unit test replays its seeds.
#include <cstdint>
#include <cstring>

#include "formats/ply.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  char message[PLY_MESSAGE_SIZE];
  for (int exact = PLY_EXACT_NEVER; exact <= PLY_EXACT_UNLESS_FLOAT; exact++) {
    PlyCloud *c = plyReadMemory(data, size, "fuzz.ply", exact, message, sizeof message);
    if (c) {
      // Touch every value so that a short array shows under AddressSanitizer.
      unsigned sum = 0;
      for (size_t i = 0; i < 3 * c->count; i++) {
        sum += c->xyz[i] != c->xyz[i];
        if (c->rgb) sum += c->rgb[i];
        if (c->xyzExact) sum += c->xyzExact[i] != c->xyzExact[i];
      }
      if (sum == 0xFFFFFFFFu) message[0] = 0;
    } else if (!memchr(message, '\0', sizeof message) || strncmp(message, "fuzz.ply: ", 10)) {
      __builtin_trap();  // a failure always says why, terminated, naming the file
    }
    plyDestroy(c);
  }
  return 0;
}
