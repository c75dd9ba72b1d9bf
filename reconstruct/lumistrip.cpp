// lumistrip: reconstructs the point lists of the turntable data set in the working
// directory. No arguments, no configuration.
#include <cstdlib>
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "driver.h"

int main() {
#ifdef __GLIBC__
  // Every pass allocates and releases sixteen photographs of 2.4 MB. Kept in the heap
  // (not mapped and unmapped one by one) the same pages serve every photograph, instead
  // of each faulting in 600 fresh zeroed pages; the heap stays the size of what is alive
  // at once.
  mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
  mallopt(M_TRIM_THRESHOLD, 128 * 1024 * 1024);
#endif
  return drvRun();
}
