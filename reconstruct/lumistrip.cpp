// lumistrip: reconstructs the point lists of the turntable data set in the working
// directory. No arguments, no configuration.
#include <cstdlib>
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "driver.h"

int main() {
#ifdef __GLIBC__
  // Every pass allocates and releases dozens of 9.4 MB images. Kept in the heap (not
  // mapped and unmapped one by one) the same pages serve every image, instead of each
  // new image faulting in 2300 fresh zeroed pages; the heap's size stays that of the
  // images alive at once.
  mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
  mallopt(M_TRIM_THRESHOLD, 128 * 1024 * 1024);
#endif
  return drvRun();
}
