// libFuzzer target: any bytes as a rig file. A rig that reads must write a file that
// reads again. Built and run by scripts/fuzz.sh (make fuzz); a unit test replays its seeds.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "scanner/rig.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  CamRig rig, again;
  char why[512];
  if (!rigParse(reinterpret_cast<const char *>(data), size, &rig, why, sizeof why)) return 0;
  char *text = nullptr;
  size_t length = 0;
  FILE *f = open_memstream(&text, &length);
  if (!f) return 0;
  int written = rigWrite(f, &rig);
  fclose(f);
  if (written && !rigParse(text, length, &again, why, sizeof why)) {
    fprintf(stderr, "fuzz_rigread: the written rig does not read back: %s\n%s", why, text);
    abort();
  }
  free(text);
  return 0;
}
