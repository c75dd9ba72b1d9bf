// Preloaded into lumisim by a test: a file named "lumisim.txt" opened for writing is
// opened on /dev/full instead, so that the stamp's writes fail as on a full disk.
#include <dlfcn.h>

#include <cstdio>
#include <cstring>

extern "C" FILE *fopen(const char *path, const char *mode) {
  typedef FILE *(*Fopen)(const char *, const char *);
  static Fopen real = (Fopen)dlsym(RTLD_NEXT, "fopen");
  static const char *const STAMP = "/lumisim.txt";
  const size_t n = std::strlen(path), k = std::strlen(STAMP);
  if (mode[0] == 'w' && n >= k && std::strcmp(path + n - k, STAMP) == 0) return real("/dev/full", mode);
  return real(path, mode);
}
