// outset: files that belong together put in place all or none. Each file of the set is
// written as outfile.h writes one; outSetCommit then keeps every earlier file until every
// new one is in place, and a journal beside them lets the next run finish or undo a
// replacement that a kill interrupted.
//
// Functions:
//   outSetCommit   puts every file of a set in place, or none
//   outSetRecover  finishes or undoes the replacement of a run that is gone
//
// Contract: both give 1 for success and 0 for failure and print nothing; their results say
// what happened. While they work SIGINT and SIGTERM wait (outHoldSignals), so a signal
// never splits a set: only a kill (SIGKILL, a power cut aside) does, and the journal
// covers it. The journal exists only while a set of two or more replaced files is being
// put in place, or when a put-back failed (for the next run); it holds the process, and
// for each file its target, its temporary file (with its device and inode, which tell
// whether the rename happened) and the earlier file kept, all with absolute names.
// The earlier file is kept as a hard link ".NAME.PID.anterior" beside its target (a copy
// where the file system has no hard links); a file that is written in place (a device)
// is not part of the replacement.
// Limits: a journal of at most OUT_JOURNAL_MAX bytes is read; the renames are atomic each,
// the set is not (a reader between two renames sees a mixture for that moment); a disk
// that loses its cache (a power cut) may lose the journal.
#ifndef RECONSTRUCT_OUTSET_H
#define RECONSTRUCT_OUTSET_H

#include "reconstruct/outfile.h"

constexpr long OUT_JOURNAL_MAX = 64L << 20;

// What outSetCommit did when it failed.
struct OutSetResult {
  int failed;           // the file that could not be put in place (its failure and error
                        // say why; OUT_FAILED_REPLACE also when its earlier file could not
                        // be kept), or -1
  int journalError;     // errno when the journal could not be written, or memory ran out
                        // (failed is then -1); 0 otherwise
  int replaced;         // files already in place when one failed; they were put back
  int unrestored;       // one of those that could not be put back, or -1: the journal then
  int unrestoredError;  // stays, and the next run's outSetRecover puts it back
};

// Closes the files (outClose) and puts them all in place, in their order: files[i] for
// i < count, each opened by outOpen and neither committed nor discarded. journal: the
// journal's name, or null for none (a kill may then leave a mixture). Gives 1 with every
// file in place; or 0 with every earlier file back where it was (or, when one could not be
// put back, as the result says) and every temporary file removed.
int outSetCommit(OutFile *const *files, int count, const char *journal, OutSetResult *result);

// What outSetRecover found and did.
struct OutRecovery {
  int found;     // a journal of a process that is gone was there
  long pid;      // that process
  int finished;  // 1: every file of its set is now its new one; 0: every one its earlier one
  int files;     // files in its set (as its journal says, also when cut short)
  int replaced;  // of which were in place when it stopped
  char name[OUT_PATH_SIZE];  // after a failure: the file that could not be handled
  int error;                 // and the errno (EINVAL: the journal is not one)
};

// Reads journal, if there is one whose process is gone, and completes that replacement
// when every new file is there to be put in place, or else puts every earlier file back;
// then removes the journal, the temporary files and the earlier files it lists. A journal
// of a process that still runs is left alone (found 0). Gives 1 (also when there was
// nothing to do), or 0 with the journal left for another try.
int outSetRecover(const char *journal, OutRecovery *recovery);

#endif
