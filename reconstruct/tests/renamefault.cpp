#include "reconstruct/tests/renamefault.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {
RenameFault fault;
int calls = 0;
int allCalls = 0;
std::vector<std::string> trace;

// Every wrapped call passes here first.
void counted(const char *call, const std::string &paths) {
  if (fault.trace) trace.push_back(std::string(call) + " " + paths);
  if (++allCalls == fault.killAtCall) raise(SIGKILL);
}

// The file or folder a descriptor names.
std::string pathOf(int fd) {
  char link[64], path[4096];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t n = readlink(link, path, sizeof path - 1);
  return n > 0 ? std::string(path, (size_t)n) : "?";
}
}  // namespace

void renameFaultSet(const RenameFault &f) {
  fault = f;
  calls = 0;
  allCalls = 0;
  trace.clear();
}

const std::vector<std::string> &renameFaultTrace() { return trace; }

int renameFaultCalls() { return calls; }
int renameFaultAllCalls() { return allCalls; }

extern "C" {
int __real_rename(const char *from, const char *to);
int __real_open(const char *path, int flags, ...);
ssize_t __real_write(int fd, const void *data, size_t size);
int __real_link(const char *from, const char *to);
int __real_unlink(const char *path);

int __wrap_rename(const char *from, const char *to) {
  counted("rename", std::string(from) + " " + to);
  const int call = ++calls;
  if (call == fault.killAt) raise(SIGKILL);
  if (call == fault.signalAt) raise(fault.signal);
  if (call < 64 && (fault.failing >> call & 1)) {
    errno = fault.error;
    return -1;
  }
  return __real_rename(from, to);
}

int __wrap_open(const char *path, int flags, ...) {
  counted("open", path);
  int mode = 0;
  // The mode is there only with these flags, as open(2) says.
  if ((flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE) {
    va_list ap;
    va_start(ap, flags);
    mode = va_arg(ap, int);
    va_end(ap);
  }
  return __real_open(path, flags, mode);
}

ssize_t __wrap_write(int fd, const void *data, size_t size) {
  counted("write", fault.trace ? pathOf(fd) : "");
  return __real_write(fd, data, size);
}

// Counted, but the disk is not waited for: these tests kill processes, they do not cut
// the power, and the wait (milliseconds a call) would make the kills at every call last
// tens of seconds.
int __wrap_fsync(int fd) {
  counted("fsync", fault.trace ? pathOf(fd) : "");
  struct stat st;
  return fstat(fd, &st);
}

int __wrap_link(const char *from, const char *to) {
  counted("link", std::string(from) + " " + to);
  return __real_link(from, to);
}

int __wrap_unlink(const char *path) {
  counted("unlink", path);
  const size_t n = strlen(path), m = fault.failUnlink ? strlen(fault.failUnlink) : 0;
  if (m && n >= m && strcmp(path + n - m, fault.failUnlink) == 0) {
    errno = fault.error;
    return -1;
  }
  return __real_unlink(path);
}
}
