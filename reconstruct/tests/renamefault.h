// Fault injection for the output files' renames: a test linked with -Wl,--wrap=rename
// (renamefault.cpp beside it) sees every rename of the libraries below it counted, and can
// make the Nth one fail, kill the process before it, or raise a signal before it.
#ifndef RECONSTRUCT_TESTS_RENAMEFAULT_H
#define RECONSTRUCT_TESTS_RENAMEFAULT_H

struct RenameFault {
  unsigned long long failing = 0;  // bit n: the nth call (from 1) fails with error
  int error = 0;
  int killAt = 0;                  // the process kills itself (SIGKILL) before this call; 0: never
  int signalAt = 0;                // raises signal before this call (and goes on); 0: never
  int signal = 0;
};

// Starts counting afresh with fault (none: every rename goes through).
void renameFaultSet(const RenameFault &fault = RenameFault());
// Renames counted since the last renameFaultSet.
int renameFaultCalls();

#endif
