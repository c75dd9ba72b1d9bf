// Preloaded by lumicalib_test: SIGTERM at the moment a file would be renamed into place,
// the window between writing a temporary file and replacing the target with it.
#include <csignal>

extern "C" int rename(const char *, const char *) {
  raise(SIGTERM);
  return -1;
}
