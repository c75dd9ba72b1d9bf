// outset: files that belong together put in place all or none. Each file of the set is
// written as outfile.h writes one; outSetCommit then keeps every earlier file until every
// new one is in place, and a journal beside them lets the next run finish or undo a
// replacement that a kill interrupted. Earlier files that the new set does not have are
// removed with it, by the same rule.
//
// Functions:
//   outSetCommit   puts every file of a set in place (and removes the earlier ones it drops),
//                  or none
//   outSetRecover  finishes or undoes the replacement of a run that is gone
//
// Contract: both give 1 for success and 0 for failure and print nothing; their results say
// what happened. While they work SIGINT and SIGTERM wait (outHoldSignals); one that comes
// while a set is put in place makes outSetCommit put every earlier file back. A kill, or
// a power cut, never leaves more than the journal can settle: before the first rename the
// disk holds every new file, every kept earlier file and the whole journal (written under
// a temporary name and then linked to its own, so that the journal is there whole or not
// at all); the kept files go only once every file is in place, and the journal last.
// The journal exists only while a set that touches two or more files is being put in place,
// or when a put-back failed (for the next run); it holds the process, and for each file its
// target, its temporary file ("" for a removal), the earlier file kept, all with absolute
// names, and the device and inode of the new file (of the earlier one for a removal), which
// tell whether its step happened. The earlier file is kept as a hard link
// ".NAME.PID.anterior" beside its target (a copy where the file system has no hard links);
// a file that is written in place (a device) is not part of the replacement. The files
// whose earlier file is kept (replaced and removed) go first, new files last, so that the
// kept files alone tell how far a replacement went: while any kept file is still its
// target, no new file is in place.
// A journal that cannot be read whole (empty, cut short, not one: a power cut on a file
// system that lost it, or an earlier version killed while writing it) is settled from the
// files themselves, beside the names the caller gives: the kept and temporary files of the
// process it names (any gone process that kept files, when it names none). The earlier
// version's journal ("lumistrip-diario-1": no removals) is read as it was.
// Limits: a journal of at most OUT_JOURNAL_MAX bytes is read; the renames are atomic each,
// the set is not (a reader between two renames sees a mixture for that moment). Settled
// from the files alone, a set of only new files (no earlier file kept) whose journal names
// no process is left to outRemoveStale, which removes its temporary files.
#ifndef RECONSTRUCT_OUTSET_H
#define RECONSTRUCT_OUTSET_H

#include "reconstruct/outfile.h"

constexpr long OUT_JOURNAL_MAX = 64L << 20;

// What outSetCommit did. A member of the set is files[i] (i < count), or the removal
// removals[i - count].
struct OutSetResult {
  int failed;           // the member that could not be put in place or removed, or -1; for
                        // files[i] its failure and error say why (OUT_FAILED_REPLACE also
                        // when its earlier file could not be kept), for a removal failedError
  int failedError;
  int journalError;     // errno when the journal could not be written, or memory ran out
                        // (failed is then -1); 0 otherwise
  int replaced;         // members already done when one failed; they were put back
  int unrestored;       // one of those that could not be put back, or -1: the journal then
  int unrestoredError;  // stays, and the next run's outSetRecover puts it back
  int interrupted;      // SIGINT or SIGTERM came while the set was put in place: every earlier
                        // file is back (0: none came)
  int journalLeft;      // after a success: errno when the journal could not be removed, 0
  int removed;          // after a success: the earlier files removed
};

// Puts every member in place, or none: files[i] for i < count, each opened by outOpen and
// neither committed nor discarded (closed here, its bytes on disk first); removals[j] for
// j < removalCount, names of earlier files (through their links, as outOpen finds them)
// that go with the set. journal: the journal's name, or null for none (a kill may then
// leave a mixture). Gives 1 with every file in place and every removal done; or 0 with
// every earlier file back where it was (or, when one could not be put back, as the result
// says) and every temporary file removed. When a signal came (result->interrupted) it is
// still waiting when outSetCommit returns if the caller held the signals too
// (outHoldSignals), so that the caller can say so before it acts.
int outSetCommit(OutFile *const *files, int count, const char *const *removals, int removalCount,
                 const char *journal, OutSetResult *result);

// What outSetRecover found and did.
struct OutRecovery {
  int found;     // a journal of a process that is gone was there
  long pid;      // that process (0 when the journal named none)
  int unreadable;  // the journal could not be read whole (errno: EINVAL when it is not one);
                   // it was settled from the files
  int finished;  // 1: every file of its set is now its new one; 0: every one its earlier one
  int files;     // files in its set (as its journal says, also when cut short; as the files
                 // show when unreadable)
  int replaced;  // of which were in place when it stopped
  char name[OUT_PATH_SIZE];  // after a failure: the file that could not be handled
  int error;                 // and the errno
};

// Reads journal, if there is one whose process is gone, and completes that replacement
// when every new file is there to be put in place, or else puts every earlier file back;
// then removes the temporary files and the earlier files it lists, and the journal last.
// names (count of them, through their links): the files the set may hold, where a journal
// that cannot be read whole is settled from (see above). A journal of a process that still
// runs is left alone (found 0); one that is not a regular file is not this program's and is
// refused (EINVAL). Gives 1 (also when there was nothing to do), or 0 with the journal and
// every kept file left for another try.
int outSetRecover(const char *journal, const char *const *names, int count, OutRecovery *recovery);

#endif
