// libFuzzer target: any bytes as an STL file. Built and run by scripts/fuzz.sh (make
// fuzz); a unit test replays its seeds.
#include <cstdint>
#include <cstring>

#include "formats/stl.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  char message[STL_MESSAGE_SIZE];
  StlMesh *m = stlReadMemory(data, size, "fuzz.stl", message, sizeof message);
  if (m) {
    // Touch every value so that a short array shows under AddressSanitizer.
    unsigned sum = 0;
    for (size_t i = 0; i < 9 * m->triangles; i++) sum += m->xyz[i] != m->xyz[i];
    for (size_t i = 0; i < 3 * m->triangles; i++) sum += m->normals[i] != m->normals[i];
    if (sum == 0xFFFFFFFFu) message[0] = 0;
  } else if (!memchr(message, '\0', sizeof message) || strncmp(message, "fuzz.stl: ", 10)) {
    __builtin_trap();  // a failure always says why, terminated, naming the file
  }
  stlDestroy(m);
  return 0;
}
