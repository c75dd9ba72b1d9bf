#include "reconstruct/outset.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The journal: NUL-terminated fields; the magic, the process, the number of files, then five
// fields per file, then the end mark. A journal without its end mark was cut short while
// being written, before any rename.
const char OUTSET_MAGIC[] = "lumistrip-diario-1";
const char OUTSET_END[] = "fim";
const int OUTSET_HEAD = 3;
const int OUTSET_FIELDS = 5;  // target, temporary file, earlier file ("" for none), device, inode
const size_t OUTSET_COPY_BLOCK = 16 * 1024;

// One replaced file of a set being put in place.
struct Entry {
  int index;  // in the caller's files
  int kept;   // its earlier file is kept
  dev_t dev;  // the temporary file's
  ino_t ino;
};

// ".NAME.PID.anterior" beside target. Gives 1, or 0 when it does not fit.
int backupName(const char *target, long pid, char *name, size_t size) {
  const char *slash = strrchr(target, '/');
  const int dirLen = slash ? (int)(slash - target) + 1 : 0;
  const int n = snprintf(name, size, "%.*s.%s.%ld.%s", dirLen, target, target + dirLen, pid, OUT_BACKUP_SUFFIX);
  if (n >= 0 && (size_t)n < size) return 1;
  errno = ENAMETOOLONG;
  return 0;
}

// A copy of from as to, with from's permissions: for file systems without hard links.
// Gives 1, or 0 with errno.
int copyFile(const char *from, const char *to) {
  const int in = open(from, O_RDONLY | O_CLOEXEC);
  if (in < 0) return 0;
  struct stat st;
  const int out = fstat(in, &st) == 0 ? open(to, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600) : -1;
  int ok = out >= 0;
  char block[OUTSET_COPY_BLOCK];
  while (ok) {
    const ssize_t got = read(in, block, sizeof block);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      ok = got == 0;
      break;
    }
    for (ssize_t done = 0; ok && done < got;) {
      const ssize_t put = write(out, block + done, (size_t)(got - done));
      if (put < 0 && errno == EINTR) continue;
      ok = put > 0;
      done += put;
    }
  }
  if (ok) ok = fchmod(out, st.st_mode & 07777) == 0;
  int err = errno;
  if (out >= 0 && close(out) != 0 && ok) {
    ok = 0;
    err = errno;
  }
  close(in);
  if (!ok && out >= 0) unlink(to);
  errno = err;
  return ok;
}

// Keeps target's present file as backup: a second name for it, or a copy.
int keepEarlier(const char *target, const char *backup) {
  unlink(backup);  // left by an earlier process that had this pid
  return link(target, backup) == 0 || copyFile(target, backup);
}

// Puts the earlier file back (or removes the new one when there was none).
int putBack(const char *target, const char *backup, int kept) {
  return kept ? rename(backup, target) == 0 : unlink(target) == 0;
}

void writeName(FILE *f, const char *cwd, const char *name) {
  if (name[0] && name[0] != '/') fprintf(f, "%s/", cwd);
  fputs(name, f);
  fputc('\0', f);
}

// The journal of entries; gives 1, or 0 with errno and no journal left.
int writeJournal(const char *journal, OutFile *const *files, const Entry *entries, int n) {
  char cwd[OUT_PATH_SIZE], backup[OUT_PATH_SIZE];
  if (!getcwd(cwd, sizeof cwd)) return 0;
  const int fd = open(journal, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return 0;
  FILE *f = fdopen(fd, "w");
  if (!f) {
    const int err = errno;
    close(fd);
    unlink(journal);
    errno = err;
    return 0;
  }
  errno = 0;
  fprintf(f, "%s%c%ld%c%d%c", OUTSET_MAGIC, 0, (long)getpid(), 0, n, 0);
  for (int i = 0; i < n; i++) {
    const OutFile *file = files[entries[i].index];
    writeName(f, cwd, file->target);
    writeName(f, cwd, file->temp);
    if (entries[i].kept) backupName(file->target, (long)getpid(), backup, sizeof backup);
    writeName(f, cwd, entries[i].kept ? backup : "");
    fprintf(f, "%llu%c%llu%c", (unsigned long long)entries[i].dev, 0, (unsigned long long)entries[i].ino, 0);
  }
  fprintf(f, "%s%c", OUTSET_END, 0);
  int ok = fflush(f) == 0 && !ferror(f);
  int err = errno;
  if (fclose(f) != 0 && ok) {
    ok = 0;
    err = errno;
  }
  if (!ok) {
    unlink(journal);
    errno = err ? err : EIO;
  }
  return ok;
}

void discardAll(OutFile *const *files, int count) {
  for (int i = 0; i < count; i++) outDiscard(files[i]);
}

// Records why file failed to be put in place.
int replaceFailed(OutFile *file, int index, int err, OutSetResult *result) {
  file->failure = OUT_FAILED_REPLACE;
  file->error = err;
  result->failed = index;
  return 0;
}

// Puts the entries in place in their order, keeping every earlier file first and writing
// the journal; on a failure puts back what was replaced. Gives 1, or 0 as outSetCommit.
int replaceAll(OutFile *const *files, Entry *entries, int n, const char *journal, OutSetResult *result) {
  const long pid = (long)getpid();
  char backup[OUT_PATH_SIZE];
  int kept = 0;
  int ok = 1;
  for (; kept < n && ok; kept++) {
    OutFile *file = files[entries[kept].index];
    struct stat st;
    if (stat(file->temp, &st) != 0) {
      ok = replaceFailed(file, entries[kept].index, errno, result);
      break;
    }
    entries[kept].dev = st.st_dev;
    entries[kept].ino = st.st_ino;
    entries[kept].kept = stat(file->target, &st) == 0;
    if (entries[kept].kept &&
        !(backupName(file->target, pid, backup, sizeof backup) && keepEarlier(file->target, backup))) {
      entries[kept].kept = 0;
      ok = replaceFailed(file, entries[kept].index, errno, result);
      break;
    }
  }
  if (ok && journal && !writeJournal(journal, files, entries, n)) {
    result->journalError = errno;
    ok = 0;
  }
  int done = 0;
  for (; ok && done < n; done++) {
    OutFile *file = files[entries[done].index];
    if (!outCommit(file)) {
      result->failed = entries[done].index;
      ok = 0;
      break;
    }
  }
  if (!ok) {
    result->replaced = done;
    for (int i = 0; i < done; i++) {
      OutFile *file = files[entries[i].index];
      backupName(file->target, pid, backup, sizeof backup);
      if (!putBack(file->target, backup, entries[i].kept) && result->unrestored < 0) {
        result->unrestored = entries[i].index;
        result->unrestoredError = errno;
      }
    }
  }
  // The earlier files not needed any more; those of a failed put-back stay for the next run.
  for (int i = 0; i < kept; i++) {
    OutFile *file = files[entries[i].index];
    if (entries[i].kept && (ok || i >= done || result->unrestored < 0) &&
        backupName(file->target, pid, backup, sizeof backup))
      unlink(backup);
  }
  if (journal && result->unrestored < 0) unlink(journal);
  return ok;
}

int recoveryFailed(OutRecovery *r, const char *name, int err) {
  snprintf(r->name, sizeof r->name, "%s", name);
  r->error = err;
  return 0;
}

// The journal's fields: pointers into buf (size bytes, NUL after them); a last field
// without its NUL is cut short and left out. Gives the count, or -1 without memory.
int splitFields(char *buf, size_t size, const char ***fields) {
  int n = 0;
  for (size_t i = 0; i < size; i++) n += buf[i] == '\0';
  *fields = (const char **)malloc(((size_t)n + 1) * sizeof(const char *));
  if (!*fields) return -1;
  size_t at = 0;
  for (int k = 0; k < n; k++) {
    (*fields)[k] = buf + at;
    at += strlen(buf + at) + 1;
  }
  return n;
}

int sameFile(const char *name, const char *dev, const char *ino) {
  struct stat st;
  return lstat(name, &st) == 0 && (unsigned long long)st.st_dev == strtoull(dev, nullptr, 10) &&
         (unsigned long long)st.st_ino == strtoull(ino, nullptr, 10);
}

// Finishes (finish 1) or undoes the replacement of the files listed in fields (n of
// them). Gives 1, or 0 after recording the first file that could not be handled.
int settle(const char *const *fields, int n, int finish, OutRecovery *r) {
  int ok = 1;
  for (int i = 0; i < n; i++) {
    const char *const *e = fields + OUTSET_HEAD + OUTSET_FIELDS * i;
    const char *target = e[0], *temp = e[1], *backup = e[2];
    const int renamed = sameFile(target, e[3], e[4]);
    int done;
    if (finish)
      done = renamed || rename(temp, target) == 0;
    else if (renamed)
      done = putBack(target, backup, backup[0] != '\0');
    else
      done = !sameFile(temp, e[3], e[4]) || unlink(temp) == 0;
    if (!done && ok) ok = recoveryFailed(r, target, errno);
    // The earlier file is no longer needed once its target is settled (a put-back used it).
    if (done && backup[0]) unlink(backup);
  }
  return ok;
}

}  // namespace

int outSetCommit(OutFile *const *files, int count, const char *journal, OutSetResult *result) {
  *result = OutSetResult{-1, 0, 0, -1, 0};
  for (int i = 0; i < count; i++)
    if (!outClose(files[i])) {
      result->failed = i;
      discardAll(files, count);
      return 0;
    }
  int n = 0;
  for (int i = 0; i < count; i++) n += files[i]->temp[0] != '\0';
  // One rename is all or none by itself.
  if (n <= 1) {
    for (int i = 0; i < count; i++)
      if (files[i]->temp[0] && !outCommit(files[i])) {
        result->failed = i;
        return 0;
      }
    return 1;
  }
  Entry *entries = (Entry *)calloc((size_t)n, sizeof(Entry));
  if (!entries) {
    result->journalError = ENOMEM;
    discardAll(files, count);
    return 0;
  }
  for (int i = 0, k = 0; i < count; i++)
    if (files[i]->temp[0]) entries[k++].index = i;
  outHoldSignals();
  const int ok = replaceAll(files, entries, n, journal, result);
  if (!ok) discardAll(files, count);
  outReleaseSignals();
  free(entries);
  return ok;
}

int outSetRecover(const char *journal, OutRecovery *r) {
  memset(r, 0, sizeof *r);
  const int fd = open(journal, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? 1 : recoveryFailed(r, journal, errno);
  struct stat st;
  char *buf = nullptr;
  size_t size = 0;
  int err = 0;
  if (fstat(fd, &st) != 0)
    err = errno;
  else if (!S_ISREG(st.st_mode) || st.st_size > OUT_JOURNAL_MAX)
    err = EINVAL;
  else if (!(buf = (char *)malloc((size_t)st.st_size + 1)))
    err = ENOMEM;
  while (!err && size < (size_t)st.st_size) {
    const ssize_t got = read(fd, buf + size, (size_t)st.st_size - size);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) err = got < 0 ? errno : EINVAL;
    else size += (size_t)got;
  }
  close(fd);
  const char **fields = nullptr;
  const int nf = err ? 0 : splitFields(buf, size, &fields);
  if (!err && nf < 0) err = ENOMEM;
  if (!err && (nf < OUTSET_HEAD || strcmp(fields[0], OUTSET_MAGIC) != 0 || strtol(fields[1], nullptr, 10) <= 0))
    err = EINVAL;
  if (err) {
    free(fields);
    free(buf);
    return recoveryFailed(r, journal, err);
  }
  r->pid = strtol(fields[1], nullptr, 10);
  int ok = 1;
  if (r->pid == (long)getpid() || outProcessGone(r->pid)) {
    int n = 0;
    while (OUTSET_HEAD + OUTSET_FIELDS * (n + 1) <= nf &&
           strcmp(fields[OUTSET_HEAD + OUTSET_FIELDS * n], OUTSET_END) != 0)
      n++;
    const int end = OUTSET_HEAD + OUTSET_FIELDS * n;
    const int listed = atoi(fields[2]);
    const int complete = end < nf && strcmp(fields[end], OUTSET_END) == 0 && n == listed;
    // Finished when every new file is there: in place, or still its temporary file.
    int finish = complete;
    for (int i = 0; i < n; i++) {
      const char *const *e = fields + OUTSET_HEAD + OUTSET_FIELDS * i;
      const int renamed = sameFile(e[0], e[3], e[4]);
      r->replaced += renamed;
      if (!renamed && !sameFile(e[1], e[3], e[4])) finish = 0;
    }
    r->found = 1;
    r->files = listed;
    r->finished = finish;
    outHoldSignals();
    ok = settle(fields, n, finish, r);
    if (ok && unlink(journal) != 0 && errno != ENOENT) ok = recoveryFailed(r, journal, errno);
    outReleaseSignals();
  }
  free(fields);
  free(buf);
  return ok;
}
