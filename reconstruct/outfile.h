// outfile: files replaced all at once. A file is written under a temporary name beside
// its target (the file that its name leads to through symbolic links) and renamed into
// place by outCommit, so that a reader always finds either the earlier file or the new
// one, never a part. Several files that belong together are put in place by outset.h.
//
// Functions:
//   outOpen     starts a file: the temporary one, or the target itself when it is special
//   outSync     flushes the stream and has the disk hold the temporary file's bytes
//   outClose    flushes and closes the stream; the temporary file stays
//   outCommit   closes and renames the temporary file into place
//   outDiscard  closes and removes the temporary file; the target is untouched
//   outResolve  the file a name leads to through symbolic links
//   outSyncFolder  has the disk hold a folder's names (after files were made, renamed or removed)
// Temporary files left behind:
//   outCatchSignals    SIGINT and SIGTERM remove the temporary files, then end the process
//   outHoldSignals     those signals wait until outReleaseSignals (a set being put in place)
//   outSignalWaiting   the signal that came while they waited, if any
//   outProcessGone     whether the process that wrote a file has ended
//   outStaleOf         whether a name is a temporary or kept file, and of which file and process
//   outRemoveStale     removes files' temporary and kept files whose process has ended
//
// Contract: each function gives 1 for success and 0 for failure, and on failure records
// in the record what failed (failure) and the system's reason (error); nothing is
// printed. A target that exists and is not a regular file (a device such as /dev/full, a
// FIFO) cannot be replaced and is written in place; a FIFO without a reader is refused
// (ENXIO), not waited for. A target that exists but may not be written is not replaced
// either. The temporary file gets the target's permissions, or a new file's. Its name,
// ".NAME.PID.N" beside the target NAME, carries the writing process; outOpen first removes
// such files of NAME, and its kept earlier ones (outset.h), whose process is gone (a run
// killed before it could clean up), and leaves those of a process that still runs.
// Limits: names of at most OUT_PATH_SIZE - 1 bytes; at most OUT_MAX_LINKS symbolic links
// are followed; the rename is atomic only within one file system, which holds since the
// temporary file lies beside the target. Files are opened, committed and discarded by one
// thread at a time. A signal removes the temporary files of at most OUT_SIGNAL_SLOTS files
// open at once, with names of at most OUT_SIGNAL_NAME - 1 bytes; the others are left to the
// next run (outRemoveStale).
#ifndef RECONSTRUCT_OUTFILE_H
#define RECONSTRUCT_OUTFILE_H

#include <cstdio>

constexpr int OUT_PATH_SIZE = 4096;
constexpr int OUT_MAX_LINKS = 40;  // symbolic links followed, as the system allows
constexpr int OUT_SIGNAL_SLOTS = 512;
constexpr int OUT_SIGNAL_NAME = 1024;
// The earlier file that outset.h keeps while a set is put in place: ".NAME.PID.anterior".
constexpr char OUT_BACKUP_SUFFIX[] = "anterior";

// What failed (OutFile.failure).
constexpr int OUT_FAILED_NONE = 0;
constexpr int OUT_FAILED_CREATE = 1;   // the file could not be opened for writing
constexpr int OUT_FAILED_WRITE = 2;    // a write, the flush or the close failed
constexpr int OUT_FAILED_REPLACE = 3;  // the rename into place failed

struct OutFile {
  char name[OUT_PATH_SIZE];    // as the user knows it; messages give this one
  char target[OUT_PATH_SIZE];  // where it lands
  char temp[OUT_PATH_SIZE];    // the file being written; empty when written in place
  FILE *f;                     // open while being written
  int failure;                 // OUT_FAILED_...
  int error;                   // errno of the failure; 0 when the system gave none
  int slot;                    // 1 + the temporary name's place in the signals' table; 0: none
};

// Opens file for writing under name; complete 0 says that the caller had to cut the name
// short, and the file is then refused (ENAMETOOLONG). Nothing is left after a failure.
int outOpen(OutFile *file, const char *name, int complete);
// Flushes the stream and, for a temporary file, waits until the disk holds its bytes
// (fsync), so that a rename after a power cut never puts an empty file in place. The
// stream stays open.
int outSync(OutFile *file);
// Flushes and closes the stream (nothing to do when it is closed already).
int outClose(OutFile *file);
// outClose, then the temporary file is renamed into place; after a failure the temporary
// file is removed.
int outCommit(OutFile *file);
void outDiscard(OutFile *file);
// The file that name leads to through symbolic links (name itself when it is none, and the
// missing file of a dangling link), as outOpen finds it. Gives 1, or 0 with errno.
int outResolve(const char *name, char *target, size_t size);
// Waits until the disk holds the names in folder dir (fsync of the folder). A file system
// that cannot do so for a folder (EINVAL) is taken as done. Gives 1, or 0 with errno.
int outSyncFolder(const char *dir);
// The folder part of a path with its last slash, or "." when it has none.
void outFolderOf(const char *path, char *dir, size_t size);

// on 1: SIGINT and SIGTERM, unless ignored, remove the temporary files of every file open
// and then end the process as they would have (async-signal-safe: unlink only). on 0: the
// dispositions before the last outCatchSignals(1) come back.
void outCatchSignals(int on);
// Between outHoldSignals and outReleaseSignals SIGINT and SIGTERM wait (blocked in this
// thread, deferred when another thread takes them); outReleaseSignals then lets them act.
// Nested holds (one thread's) are released by the outermost release.
void outHoldSignals();
void outReleaseSignals();
// While held: the signal that came meanwhile (SIGINT or SIGTERM), or 0.
int outSignalWaiting();
// 1 when no process pid runs (any more), else 0.
int outProcessGone(long pid);
// Whether n, a name without its folder, is a temporary or kept file (".NAME.PID.N",
// ".NAME.PID.anterior"): gives the process PID and NAME in base (size bytes), or 0.
long outStaleOf(const char *n, char *base, size_t size);
// Removes, as outOpen does, the temporary and kept earlier files of the count names that a
// process that is gone left beside their targets, so that a run clears the names it could
// write, also those it does not write this time; each folder is read once. Gives how many
// it removed (0 also when memory runs out: the next run tries again).
int outRemoveStale(const char *const *names, int count);

#endif
