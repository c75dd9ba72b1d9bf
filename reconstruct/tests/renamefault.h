// Fault injection for the output files' replacement: a test linked with -Wl,--wrap= for
// rename, open, write, fsync, link and unlink (renamefault.cpp beside it; RENAMEFAULT_WRAPS
// in the CMake file) sees those calls of the libraries below it counted, and can make the
// Nth rename fail, kill the process before the Nth rename or the Nth call of any of them,
// raise a signal before the Nth rename, or make the removal of some files fail.
#ifndef RECONSTRUCT_TESTS_RENAMEFAULT_H
#define RECONSTRUCT_TESTS_RENAMEFAULT_H

#include <string>
#include <vector>

struct RenameFault {
  unsigned long long failing = 0;  // bit n: the nth rename (from 1) fails with error
  int error = 0;
  int killAt = 0;                  // the process kills itself (SIGKILL) before this rename; 0: never
  int signalAt = 0;                // raises signal before this rename (and goes on); 0: never
  int signal = 0;
  int killAtCall = 0;              // SIGKILL before this call of any wrapped function; 0: never
  const char *failUnlink = nullptr;  // an unlink of a name that ends so fails with error
  bool trace = false;              // keep every call, in order (renameFaultTrace)
};

// Starts counting afresh with fault (none: every call goes through).
void renameFaultSet(const RenameFault &fault = RenameFault());
// Renames counted since the last renameFaultSet.
int renameFaultCalls();
// Calls of every wrapped function counted since the last renameFaultSet.
int renameFaultAllCalls();
// With trace, the calls since the last renameFaultSet, in order: the function's name and its
// paths ("rename A B", "fsync PATH": the file or folder its descriptor names).
const std::vector<std::string> &renameFaultTrace();

#endif
