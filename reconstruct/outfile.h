// outfile: files replaced all at once. A file is written under a temporary name beside
// its target (the file that its name leads to through symbolic links) and renamed into
// place by outCommit, so that a reader always finds either the earlier file or the new
// one, never a part.
//
// Functions:
//   outOpen     starts a file: the temporary one, or the target itself when it is special
//   outClose    flushes and closes the stream; the temporary file stays
//   outCommit   closes and renames the temporary file into place
//   outDiscard  closes and removes the temporary file; the target is untouched
//
// Contract: each function gives 1 for success and 0 for failure, and on failure records
// in the record what failed (failure) and the system's reason (error); nothing is
// printed. A target that exists and is not a regular file (a device such as /dev/full, a
// FIFO) cannot be replaced and is written in place; a FIFO without a reader is refused
// (ENXIO), not waited for. A target that exists but may not be written is not replaced
// either. The temporary file gets the target's permissions, or a new file's.
// Limits: names of at most OUT_PATH_SIZE - 1 bytes; at most OUT_MAX_LINKS symbolic links
// are followed; the rename is atomic only within one file system, which holds since the
// temporary file lies beside the target.
#ifndef RECONSTRUCT_OUTFILE_H
#define RECONSTRUCT_OUTFILE_H

#include <cstdio>

constexpr int OUT_PATH_SIZE = 4096;
constexpr int OUT_MAX_LINKS = 40;  // symbolic links followed, as the system allows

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
};

// Opens file for writing under name; complete 0 says that the caller had to cut the name
// short, and the file is then refused (ENAMETOOLONG). Nothing is left after a failure.
int outOpen(OutFile *file, const char *name, int complete);
// Flushes and closes the stream (nothing to do when it is closed already).
int outClose(OutFile *file);
// outClose, then the temporary file is renamed into place; after a failure the temporary
// file is removed.
int outCommit(OutFile *file);
void outDiscard(OutFile *file);

#endif
