// file: opening a file that must be a regular file, for every reader of the toolkit.
//
// Functions:
//   fileOpenRegular        a stream on a regular file
//   fileOpenRegularFd      a descriptor on a regular file, with the file's size
//
// Contract: the file is opened non-blocking and checked with fstat before anything is
// read, so a FIFO without a writer or a device can neither hang nor feed the caller
// forever; a regular file is then switched back to ordinary blocking reads. Nothing is
// printed: the caller names the file and the reason. Symbolic links are followed.
// Limits: read-only; the check and the open are one step (fstat on the opened
// descriptor), so a file swapped between them cannot slip through.
#ifndef FORMATS_FILE_H
#define FORMATS_FILE_H

#include <cstdio>

// fileOpenRegularFd: a descriptor open for reading on path, with *size (may be null) the
// file's size in bytes; or -1 with *notRegular 1 for a file of another kind (a folder, a
// FIFO, a device), else *notRegular 0 and errno telling why it could not be opened.
int fileOpenRegularFd(const char *path, unsigned long long *size, int *notRegular);

// fileOpenRegular: the same as a stream opened with mode (a read mode: "r" or "rb");
// null as above, errno kept through the clean-up.
FILE *fileOpenRegular(const char *path, const char *mode, int *notRegular);

#endif
