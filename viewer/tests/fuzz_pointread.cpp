// libFuzzer target: any bytes as a file the viewer opens, through its whole load (open
// checks, the choice of reader, point list or PLY reader, axes, packing). Built and run by
// scripts/fuzz.sh (make fuzz); a unit test replays its seeds. The bytes live in an
// anonymous in-memory file, which is a regular file.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>

#include "viewer/pointset.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  int fd = memfd_create("points", MFD_CLOEXEC);
  if (fd < 0) return 0;
  if (write(fd, data, size) != (ssize_t)size) {
    close(fd);
    return 0;
  }
  char path[64];
  snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
  PointSet set;
  pointsetInit(&set);
  PointsetReport report;
  pointsetLoad(path, &set, &report);
  // A second load replaces the first set.
  pointsetLoad(path, &set, &report);
  pointsetClear(&set);
  close(fd);
  return 0;
}
