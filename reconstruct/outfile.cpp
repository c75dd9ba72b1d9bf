#include "reconstruct/outfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// Temporary names tried before giving up (another process may hold some).
const int OUT_TEMP_ATTEMPTS = 100;

int fail(OutFile *file, int failure, int error) {
  file->failure = failure;
  file->error = error;
  return 0;
}

// The file that name leads to through symbolic links: name itself when it is no link or
// does not exist, and the missing file a dangling link names. Gives 1, or 0 with errno.
int resolveTarget(const char *name, char *target, size_t size) {
  int n = snprintf(target, size, "%s", name);
  if (n < 0 || (size_t)n >= size) {
    errno = ENAMETOOLONG;
    return 0;
  }
  for (int hops = 0;; hops++) {
    struct stat st;
    // Any other failure to look is left to the opening, which names it.
    if (lstat(target, &st) != 0 || !S_ISLNK(st.st_mode)) return 1;
    if (hops == OUT_MAX_LINKS) {
      errno = ELOOP;
      return 0;
    }
    char link[OUT_PATH_SIZE];
    ssize_t len = readlink(target, link, sizeof link);
    if (len < 0) return 0;
    if ((size_t)len >= sizeof link) {
      errno = ENAMETOOLONG;
      return 0;
    }
    link[len] = '\0';
    // A relative link is read from the folder that holds it.
    const char *slash = strrchr(target, '/');
    size_t keep = link[0] == '/' || !slash ? 0 : (size_t)(slash - target) + 1;
    if (keep + (size_t)len >= size) {
      errno = ENAMETOOLONG;
      return 0;
    }
    memcpy(target + keep, link, (size_t)len + 1);
  }
}

// A special file (a device, a FIFO) is written in place; a FIFO without a reader is refused
// (ENXIO) rather than waited for. Gives the descriptor, or -1 with errno.
int openInPlace(const char *target) {
  int fd = open(target, O_WRONLY | O_TRUNC | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

// A new file beside target with the permissions that a fresh file gets, or those of the
// file it replaces (mode, or -1 for none). Gives the descriptor, or -1 with errno.
int openTemporary(const char *target, int mode, char *temp, size_t size) {
  const char *slash = strrchr(target, '/');
  int dirLen = slash ? (int)(slash - target) + 1 : 0;
  for (int attempt = 0; attempt < OUT_TEMP_ATTEMPTS; attempt++) {
    int n = snprintf(temp, size, "%.*s.%s.%ld.%d", dirLen, target, target + dirLen, (long)getpid(), attempt);
    if (n < 0 || (size_t)n >= size) {
      errno = ENAMETOOLONG;
      break;
    }
    int fd = open(temp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      if (mode >= 0) fchmod(fd, (mode_t)mode);
      return fd;
    }
    if (errno != EEXIST) break;
  }
  temp[0] = '\0';
  return -1;
}

}  // namespace

int outOpen(OutFile *file, const char *name, int complete) {
  snprintf(file->name, sizeof file->name, "%s", name);
  file->f = nullptr;
  file->temp[0] = '\0';
  file->target[0] = '\0';
  file->failure = OUT_FAILED_NONE;
  file->error = 0;
  int fd = -1;
  if (!complete) {
    errno = ENAMETOOLONG;
  } else if (resolveTarget(file->name, file->target, sizeof file->target)) {
    struct stat st;
    const int exists = stat(file->target, &st) == 0;
    if (exists && !S_ISREG(st.st_mode))
      fd = openInPlace(file->target);
    // A file that could not be written over is not replaced either.
    else if (!exists || access(file->target, W_OK) == 0)
      fd = openTemporary(file->target, exists ? (int)(st.st_mode & 07777) : -1, file->temp, sizeof file->temp);
  }
  if (fd >= 0) {
    file->f = fdopen(fd, "w");
    if (!file->f) close(fd);
  }
  if (!file->f) {
    const int err = errno;
    if (file->temp[0]) unlink(file->temp);
    file->temp[0] = '\0';
    return fail(file, OUT_FAILED_CREATE, err);
  }
  return 1;
}

int outClose(OutFile *file) {
  if (!file->f) return 1;
  FILE *f = file->f;
  file->f = nullptr;
  errno = 0;
  int ok = fflush(f) == 0 && !ferror(f);
  int err = errno;
  if (fclose(f) != 0 && ok) {
    ok = 0;
    err = errno;
  }
  return ok ? 1 : fail(file, OUT_FAILED_WRITE, err);
}

int outCommit(OutFile *file) {
  if (!outClose(file)) {
    outDiscard(file);
    return 0;
  }
  if (file->temp[0] && rename(file->temp, file->target) != 0) {
    const int err = errno;
    outDiscard(file);
    return fail(file, OUT_FAILED_REPLACE, err);
  }
  file->temp[0] = '\0';
  return 1;
}

void outDiscard(OutFile *file) {
  if (file->f) fclose(file->f);
  file->f = nullptr;
  if (file->temp[0]) unlink(file->temp);
  file->temp[0] = '\0';
}
