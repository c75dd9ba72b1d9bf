#include "formats/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace {

// Closes fd without letting close() change the errno the caller reports.
void closeKeepingErrno(int fd) {
  const int err = errno;
  close(fd);
  errno = err;
}

}  // namespace

int fileOpenRegularFd(const char *path, unsigned long long *size, int *notRegular) {
  *notRegular = 0;
  // O_NONBLOCK: opening a FIFO without a writer would otherwise wait for one forever.
  const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st;
  const int statFailed = fstat(fd, &st) != 0;
  if (statFailed || !S_ISREG(st.st_mode)) {
    *notRegular = !statFailed;
    closeKeepingErrno(fd);
    return -1;
  }
  const int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  if (size) *size = (unsigned long long)st.st_size;
  return fd;
}

FILE *fileOpenRegular(const char *path, const char *mode, int *notRegular) {
  const int fd = fileOpenRegularFd(path, nullptr, notRegular);
  if (fd < 0) return nullptr;
  FILE *f = fdopen(fd, mode);
  if (!f) closeKeepingErrno(fd);
  return f;
}
