#include "reconstruct/tests/renamefault.h"

#include <cerrno>
#include <csignal>

namespace {
RenameFault fault;
int calls = 0;
}  // namespace

void renameFaultSet(const RenameFault &f) {
  fault = f;
  calls = 0;
}

int renameFaultCalls() { return calls; }

extern "C" int __real_rename(const char *from, const char *to);

extern "C" int __wrap_rename(const char *from, const char *to) {
  const int call = ++calls;
  if (call == fault.killAt) raise(SIGKILL);
  if (call == fault.signalAt) raise(fault.signal);
  if (call < 64 && (fault.failing >> call & 1)) {
    errno = fault.error;
    return -1;
  }
  return __real_rename(from, to);
}
