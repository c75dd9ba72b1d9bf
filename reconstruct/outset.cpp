#include "reconstruct/outset.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The journal: NUL-terminated fields; the magic, the process, the number of files, then five
// fields per file, then the end mark. The earlier version wrote only replacements, under
// its own magic; this one marks a removal with an empty temporary file.
const char OUTSET_MAGIC_1[] = "lumistrip-diario-1";
const char OUTSET_MAGIC[] = "lumistrip-diario-2";
const char OUTSET_END[] = "fim";
const int OUTSET_HEAD = 3;
const int OUTSET_FIELDS = 5;  // target, temporary file ("" for a removal), earlier file ("" for none), device, inode
const size_t OUTSET_COPY_BLOCK = 16 * 1024;
// Temporary names tried for the journal before giving up.
const int OUTSET_TEMP_ATTEMPTS = 100;

// ".NAME.PID.anterior" beside target. Gives 1, or 0 when it does not fit.
int backupName(const char *target, long pid, char *name, size_t size) {
  const char *slash = strrchr(target, '/');
  const int dirLen = slash ? (int)(slash - target) + 1 : 0;
  const int n = snprintf(name, size, "%.*s.%s.%ld.%s", dirLen, target, target + dirLen, pid, OUT_BACKUP_SUFFIX);
  if (n >= 0 && (size_t)n < size) return 1;
  errno = ENAMETOOLONG;
  return 0;
}

// Writes all of size bytes; gives 1, or 0 with errno.
int writeAll(int fd, const char *data, size_t size) {
  for (size_t done = 0; done < size;) {
    const ssize_t put = write(fd, data + done, size - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      if (put == 0) errno = EIO;
      return 0;
    }
    done += (size_t)put;
  }
  return 1;
}

// A copy of from as to, with from's permissions, on disk before it is used: for file
// systems without hard links. Gives 1, or 0 with errno.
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
    ok = writeAll(out, block, (size_t)got);
  }
  if (ok) ok = fchmod(out, st.st_mode & 07777) == 0 && fsync(out) == 0;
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

int sameFile(const char *name, const char *dev, const char *ino) {
  struct stat st;
  return lstat(name, &st) == 0 && (unsigned long long)st.st_dev == strtoull(dev, nullptr, 10) &&
         (unsigned long long)st.st_ino == strtoull(ino, nullptr, 10);
}

// Whether target is still the earlier file that kept holds: the same file (a second name),
// or, for a copy, the same bytes.
int stillKept(const char *target, const char *kept) {
  struct stat a, b;
  if (lstat(target, &a) != 0 || lstat(kept, &b) != 0) return 0;
  if (a.st_dev == b.st_dev && a.st_ino == b.st_ino) return 1;
  if (!S_ISREG(a.st_mode) || !S_ISREG(b.st_mode) || a.st_size != b.st_size) return 0;
  FILE *fa = fopen(target, "rb"), *fb = fopen(kept, "rb");
  int same = fa && fb;
  char x[OUTSET_COPY_BLOCK], y[OUTSET_COPY_BLOCK];
  while (same) {
    const size_t n = fread(x, 1, sizeof x, fa);
    same = fread(y, 1, sizeof y, fb) == n && memcmp(x, y, n) == 0 && !ferror(fa);
    if (n < sizeof x) break;
  }
  if (fa) fclose(fa);
  if (fb) fclose(fb);
  return same;
}

// Has the disk hold the names of every folder that holds one of the count paths (each
// folder once). Gives 1, or 0 with errno after the first that failed.
int syncFolders(const char *const *paths, int count) {
  char dir[OUT_PATH_SIZE], other[OUT_PATH_SIZE];
  int ok = 1, err = 0;
  for (int i = 0; i < count; i++) {
    outFolderOf(paths[i], dir, sizeof dir);
    int seen = 0;
    for (int j = 0; j < i && !seen; j++) {
      outFolderOf(paths[j], other, sizeof other);
      seen = strcmp(dir, other) == 0;
    }
    if (!seen && !outSyncFolder(dir) && ok) {
      ok = 0;
      err = errno;
    }
  }
  errno = err;
  return ok;
}

// A growing buffer that remembers running out of memory.
struct Buffer {
  char *data;
  size_t size, capacity;
  int failed;
};

void bufferAdd(Buffer *b, const char *text, size_t n) {
  if (b->failed) return;
  if (b->size + n > b->capacity) {
    size_t capacity = b->capacity ? b->capacity : 4096;
    while (capacity < b->size + n) capacity *= 2;
    char *grown = (char *)realloc(b->data, capacity);
    if (!grown) {
      b->failed = 1;
      return;
    }
    b->data = grown;
    b->capacity = capacity;
  }
  memcpy(b->data + b->size, text, n);
  b->size += n;
}

// A field and its NUL; a relative name made absolute with cwd.
void bufferField(Buffer *b, const char *cwd, const char *name) {
  if (cwd && name[0] && name[0] != '/') {
    bufferAdd(b, cwd, strlen(cwd));
    bufferAdd(b, "/", 1);
  }
  bufferAdd(b, name, strlen(name) + 1);
}

void bufferNumber(Buffer *b, unsigned long long v) {
  char text[32];
  snprintf(text, sizeof text, "%llu", v);
  bufferField(b, nullptr, text);
}

// ---- Putting a set in place ----

// One member of a set being put in place: a file replaced, or an earlier file removed.
struct Member {
  int index;    // in the caller's numbering (files, then removals)
  int removal;  // 1: an earlier file that goes
  int skip;     // a removal whose file is gone already
  char target[OUT_PATH_SIZE];
  const char *temp;  // the new file, "" for a removal
  int kept;          // the earlier file is kept as backup
  char backup[OUT_PATH_SIZE];
  dev_t dev;  // the new file's, or the earlier one's for a removal
  ino_t ino;
  int done;      // renamed into place, or removed
  int restored;  // put back after a failure
};

int memberFailed(Member *m, OutFile *const *files, int err, OutSetResult *result) {
  result->failed = m->index;
  result->failedError = err;
  if (!m->removal) {
    files[m->index]->failure = OUT_FAILED_REPLACE;
    files[m->index]->error = err;
  }
  return 0;
}

// Writes the journal of the members in order under a temporary name, has the disk hold
// it, then gives it its own name (refused when there is one: another run's) and has the
// disk hold that. Gives 1, or 0 with errno and no journal left.
int writeJournal(const char *journal, const Member *m, const int *order, int n) {
  char cwd[OUT_PATH_SIZE], temp[OUT_PATH_SIZE];
  if (!getcwd(cwd, sizeof cwd)) return 0;
  Buffer b = {nullptr, 0, 0, 0};
  bufferField(&b, nullptr, OUTSET_MAGIC);
  bufferNumber(&b, (unsigned long long)getpid());
  int listed = 0;
  for (int k = 0; k < n; k++) listed += !m[order[k]].skip;
  bufferNumber(&b, (unsigned long long)listed);
  for (int k = 0; k < n; k++) {
    const Member &e = m[order[k]];
    if (e.skip) continue;
    bufferField(&b, cwd, e.target);
    bufferField(&b, cwd, e.temp);
    bufferField(&b, cwd, e.kept ? e.backup : "");
    bufferNumber(&b, (unsigned long long)e.dev);
    bufferNumber(&b, (unsigned long long)e.ino);
  }
  bufferField(&b, nullptr, OUTSET_END);
  if (b.failed) {
    free(b.data);
    errno = ENOMEM;
    return 0;
  }
  const char *slash = strrchr(journal, '/');
  const int dirLen = slash ? (int)(slash - journal) + 1 : 0;
  int fd = -1;
  errno = EEXIST;
  for (int attempt = 0; attempt < OUTSET_TEMP_ATTEMPTS && fd < 0 && errno == EEXIST; attempt++) {
    const int len = snprintf(temp, sizeof temp, "%.*s.%s.%ld.%d", dirLen, journal, journal + dirLen, (long)getpid(),
                             attempt);
    if (len < 0 || (size_t)len >= sizeof temp) {
      errno = ENAMETOOLONG;
      break;
    }
    fd = open(temp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  }
  if (fd < 0) {
    free(b.data);
    return 0;
  }
  int ok = writeAll(fd, b.data, b.size) && fsync(fd) == 0;
  int err = errno;
  if (close(fd) != 0 && ok) {
    ok = 0;
    err = errno;
  }
  free(b.data);
  int linked = 0;
  if (ok) {
    // A second name, which fails when a journal is there; a file system without hard
    // links gets the rename after a look.
    linked = link(temp, journal) == 0;
    if (!linked && errno != EEXIST) {
      struct stat st;
      if (lstat(journal, &st) == 0) errno = EEXIST;
      else if (errno == ENOENT && rename(temp, journal) == 0) ok = 2;
    }
    if (ok != 2 && !linked) {
      ok = 0;
      err = errno;
    }
  }
  if (ok != 2) unlink(temp);
  char dir[OUT_PATH_SIZE];
  outFolderOf(journal, dir, sizeof dir);
  if (ok && !outSyncFolder(dir)) {
    err = errno;
    unlink(journal);
    ok = 0;
  }
  errno = err;
  return ok;
}

// The paths of every member's target and the journal, for syncFolders; null without memory.
const char **targetsOf(const Member *m, int n, const char *journal, int *count) {
  const char **paths = (const char **)calloc((size_t)n + 1, sizeof(char *));
  *count = 0;
  if (!paths) return nullptr;
  for (int i = 0; i < n; i++)
    if (!m[i].skip) paths[(*count)++] = m[i].target;
  if (journal) paths[(*count)++] = journal;
  return paths;
}

// Prepares the members: the new files' identities, every earlier file kept, the folders on
// disk. Gives 1, or 0 as outSetCommit.
int prepare(OutFile *const *files, Member *m, int n, const char *const *removals, int count, OutSetResult *result) {
  const long pid = (long)getpid();
  for (int i = 0; i < n; i++) {
    Member &e = m[i];
    struct stat st;
    if (e.removal) {
      if (!outResolve(removals[e.index - count], e.target, sizeof e.target))
        return memberFailed(&e, files, errno, result);
      // Gone already, or no longer a plain file: nothing of the set to remove.
      if (lstat(e.target, &st) != 0 || !S_ISREG(st.st_mode)) {
        e.skip = 1;
        continue;
      }
      e.dev = st.st_dev;
      e.ino = st.st_ino;
    } else {
      OutFile *file = files[e.index];
      snprintf(e.target, sizeof e.target, "%s", file->target);
      e.temp = file->temp;
      if (stat(file->temp, &st) != 0) return memberFailed(&e, files, errno, result);
      e.dev = st.st_dev;
      e.ino = st.st_ino;
      if (stat(e.target, &st) != 0) continue;
    }
    if (!backupName(e.target, pid, e.backup, sizeof e.backup) || !keepEarlier(e.target, e.backup))
      return memberFailed(&e, files, errno, result);
    e.kept = 1;
  }
  int paths = 0;
  const char **targets = targetsOf(m, n, nullptr, &paths);
  if (!targets) {
    result->journalError = ENOMEM;
    return 0;
  }
  const int ok = syncFolders(targets, paths);
  const int err = errno;
  free(targets);
  if (!ok) {
    for (int i = 0; i < n; i++)
      if (!m[i].skip) return memberFailed(&m[i], files, err, result);
  }
  return 1;
}

// Puts the done members back, the last first. Gives how many were done.
int putBackAll(Member *m, const int *order, int n, OutSetResult *result) {
  int done = 0;
  for (int k = n - 1; k >= 0; k--) {
    Member &e = m[order[k]];
    if (!e.done) continue;
    done++;
    e.restored = e.kept ? rename(e.backup, e.target) == 0 : unlink(e.target) == 0;
    if (!e.restored && result->unrestored < 0) {
      result->unrestored = e.index;
      result->unrestoredError = errno;
    }
  }
  return done;
}

// Puts the members in place: the kept ones first, then the new files, each step after a
// look for a signal. Gives 1, or 0 as outSetCommit.
int replaceAll(OutFile *const *files, Member *m, int n, const char *const *removals, int count, const char *journal,
               OutSetResult *result) {
  int *order = (int *)malloc((size_t)n * sizeof(int));
  if (!order) {
    result->journalError = ENOMEM;
    return 0;
  }
  int ok = prepare(files, m, n, removals, count, result);
  int journalWritten = 0;
  int k = 0;
  for (int pass = 1; pass >= 0; pass--)
    for (int i = 0; i < n; i++)
      if (m[i].kept == pass) order[k++] = i;
  if (ok && journal) {
    journalWritten = writeJournal(journal, m, order, n);
    if (!journalWritten) {
      result->journalError = errno;
      ok = 0;
    }
  }
  for (k = 0; ok && k <= n; k++) {
    // A signal now keeps the earlier files, as before the set began.
    if ((result->interrupted = outSignalWaiting()) != 0) {
      ok = 0;
      break;
    }
    if (k == n) break;
    Member &e = m[order[k]];
    if (e.skip) continue;
    if (e.removal ? unlink(e.target) != 0 : !outCommit(files[e.index])) {
      if (e.removal) memberFailed(&e, files, errno, result);
      else result->failed = e.index;
      ok = 0;
      break;
    }
    e.done = 1;
  }
  int paths = 0;
  const char **targets = targetsOf(m, n, nullptr, &paths);
  if (!ok) {
    result->replaced = putBackAll(m, order, n, result);
    for (int i = 0; i < count; i++) outDiscard(files[i]);
  }
  // The renames and removals on disk before the kept files go (best effort: without memory
  // for the list, the next kill may cost the replacement's undo, not its files).
  if (targets) syncFolders(targets, paths);
  free(targets);
  // The kept files not needed any more; those of a failed put-back stay for the next run.
  for (int i = 0; i < n; i++)
    if (m[i].kept && !(m[i].done && !m[i].restored && !ok)) unlink(m[i].backup);
  if (ok) {
    for (int i = 0; i < n; i++) result->removed += m[i].removal && m[i].done;
    if (journalWritten && unlink(journal) != 0) result->journalLeft = errno;
  } else if (journalWritten && result->unrestored < 0) {
    unlink(journal);
  }
  free(order);
  return ok;
}

// ---- Recovery ----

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

// Whether entry e's step happened: its new file is the target, or its removed file is gone.
int entryDone(const char *const *e) {
  return e[1][0] ? sameFile(e[0], e[3], e[4]) : !sameFile(e[0], e[3], e[4]);
}

// Finishes (finish 1) or undoes the replacement of the n entries of a journal; the kept
// files go only when every entry is settled. Gives 1, or 0 after recording the first file
// that could not be handled.
int settleJournal(const char *const *entries, int n, int finish, OutRecovery *r) {
  int ok = 1;
  for (int i = 0; i < n && ok; i++) {
    const char *const *e = entries + OUTSET_FIELDS * i;
    const char *target = e[0], *temp = e[1], *backup = e[2];
    const int done = entryDone(e);
    int settled;
    if (finish)
      settled = done || (temp[0] ? rename(temp, target) == 0 : unlink(target) == 0);
    else if (done)
      settled = backup[0] ? rename(backup, target) == 0 : unlink(target) == 0;
    else
      settled = !temp[0] || !sameFile(temp, e[3], e[4]) || unlink(temp) == 0;
    if (!settled) ok = recoveryFailed(r, target, errno);
  }
  if (!ok) return 0;
  const char **targets = (const char **)calloc((size_t)n + 1, sizeof(char *));
  if (targets) {
    for (int i = 0; i < n; i++) targets[i] = entries[OUTSET_FIELDS * i];
    syncFolders(targets, n);
    free(targets);
  }
  for (int i = 0; i < n; i++)
    if (entries[OUTSET_FIELDS * i + 2][0]) unlink(entries[OUTSET_FIELDS * i + 2]);
  return 1;
}

// A file of the set, as its kept and temporary files of one process show it.
struct Found {
  long pid;
  char target[OUT_PATH_SIZE];
  char kept[OUT_PATH_SIZE];  // "" when none
  char temp[OUT_PATH_SIZE];  // "" when none
};

struct FoundList {
  Found *items;
  int count, capacity;
};

// The entry of pid and target, made when missing; null without memory.
Found *foundFor(FoundList *list, long pid, const char *target) {
  for (int i = 0; i < list->count; i++)
    if (list->items[i].pid == pid && strcmp(list->items[i].target, target) == 0) return &list->items[i];
  if (list->count == list->capacity) {
    const int capacity = list->capacity ? 2 * list->capacity : 16;
    Found *grown = (Found *)realloc(list->items, (size_t)capacity * sizeof(Found));
    if (!grown) return nullptr;
    list->items = grown;
    list->capacity = capacity;
  }
  Found *f = &list->items[list->count++];
  f->pid = pid;
  snprintf(f->target, sizeof f->target, "%s", target);
  f->kept[0] = f->temp[0] = '\0';
  return f;
}

// The kept and temporary files beside the names' targets, of process pid (0: of any process
// that is gone, not this one). Each folder is read once. Gives 1, or 0 without memory.
int findLeftFiles(const char *const *names, int count, long pid, FoundList *list) {
  char *targets = (char *)malloc((size_t)(count > 0 ? count : 1) * OUT_PATH_SIZE);
  if (!targets) return 0;
  int n = 0;
  for (int i = 0; i < count; i++)
    if (outResolve(names[i], targets + (size_t)n * OUT_PATH_SIZE, OUT_PATH_SIZE)) n++;
  char dir[OUT_PATH_SIZE], other[OUT_PATH_SIZE], base[OUT_PATH_SIZE], path[OUT_PATH_SIZE];
  int ok = 1;
  for (int i = 0; i < n && ok; i++) {
    const char *target = targets + (size_t)i * OUT_PATH_SIZE;
    outFolderOf(target, dir, sizeof dir);
    int seen = 0;
    for (int j = 0; j < i && !seen; j++) {
      outFolderOf(targets + (size_t)j * OUT_PATH_SIZE, other, sizeof other);
      seen = strcmp(dir, other) == 0;
    }
    if (seen) continue;
    DIR *d = opendir(dir);
    if (!d) continue;
    while (const dirent *de = readdir(d)) {
      const long of = outStaleOf(de->d_name, base, sizeof base);
      if (!of || (pid ? of != pid : (of == (long)getpid() || !outProcessGone(of)))) continue;
      // Only files of the names given.
      const char *match = nullptr;
      for (int j = i; j < n && !match; j++) {
        const char *t = targets + (size_t)j * OUT_PATH_SIZE;
        outFolderOf(t, other, sizeof other);
        const char *slash = strrchr(t, '/');
        if (strcmp(dir, other) == 0 && strcmp(slash ? slash + 1 : t, base) == 0) match = t;
      }
      if (!match) continue;
      Found *f = foundFor(list, of, match);
      if (!f) {
        ok = 0;
        break;
      }
      const int len = snprintf(path, sizeof path, "%s%s", strrchr(match, '/') ? dir : "", de->d_name);
      if (len < 0 || (size_t)len >= sizeof path) continue;
      const int isKept = strcmp(strrchr(de->d_name, '.') + 1, OUT_BACKUP_SUFFIX) == 0;
      snprintf(isKept ? f->kept : f->temp, OUT_PATH_SIZE, "%s", path);
    }
    closedir(d);
  }
  free(targets);
  return ok;
}

// Settles from the files alone the replacement of process pid (0: of every gone process
// that kept earlier files): while any kept file is still its target, no new file was in
// place yet, so every earlier file goes back; else every new file is put in place. Gives
// 1, or 0 after recording the file that could not be handled.
int settleFromFiles(const char *const *names, int count, long pid, OutRecovery *r) {
  FoundList list = {nullptr, 0, 0};
  if (!findLeftFiles(names, count, pid, &list)) {
    free(list.items);
    return recoveryFailed(r, count > 0 ? names[0] : "", ENOMEM);
  }
  int ok = 1;
  r->finished = 1;
  for (int g = 0; g < list.count && ok; g++) {
    const long of = list.items[g].pid;
    int first = 1, keeps = 0, pending = 0;
    for (int i = 0; i < g; i++) first &= list.items[i].pid != of;
    if (!first) continue;
    for (int i = g; i < list.count; i++) {
      const Found &f = list.items[i];
      if (f.pid != of || !f.kept[0]) continue;
      keeps++;
      pending |= stillKept(f.target, f.kept);
    }
    // A process that kept nothing was not putting a set in place, unless the journal names it.
    if (!pid && keeps == 0) continue;
    r->pid = r->pid ? r->pid : of;
    for (int i = g; i < list.count && ok; i++) {
      const Found &f = list.items[i];
      if (f.pid != of) continue;
      const int done = f.kept[0] && !stillKept(f.target, f.kept);
      r->files++;
      r->replaced += done;
      int settled = 1;
      if (pending) {
        if (done) settled = rename(f.kept, f.target) == 0;
        if (settled && f.temp[0]) settled = unlink(f.temp) == 0;
      } else if (f.temp[0]) {
        settled = rename(f.temp, f.target) == 0;
      }
      if (!settled) ok = recoveryFailed(r, f.target, errno);
    }
    if (pending) r->finished = 0;
    if (!ok) break;
    const char **targets = (const char **)malloc((size_t)list.count * sizeof(char *));
    int n = 0;
    for (int i = g; i < list.count && targets; i++)
      if (list.items[i].pid == of) targets[n++] = list.items[i].target;
    if (targets) syncFolders(targets, n);
    free(targets);
    for (int i = g; i < list.count; i++)
      if (list.items[i].pid == of && list.items[i].kept[0]) unlink(list.items[i].kept);
  }
  free(list.items);
  return ok;
}

}  // namespace

int outSetCommit(OutFile *const *files, int count, const char *const *removals, int removalCount,
                 const char *journal, OutSetResult *result) {
  *result = OutSetResult{-1, 0, 0, 0, -1, 0, 0, 0, 0};
  for (int i = 0; i < count; i++)
    if (!outSync(files[i]) || !outClose(files[i])) {
      result->failed = i;
      for (int j = 0; j < count; j++) outDiscard(files[j]);
      return 0;
    }
  int n = removalCount;
  for (int i = 0; i < count; i++) n += files[i]->temp[0] != '\0';
  // One rename is all or none by itself.
  if (n <= 1 && removalCount == 0) {
    for (int i = 0; i < count; i++)
      if (files[i]->temp[0] && !outCommit(files[i])) {
        result->failed = i;
        return 0;
      }
    return 1;
  }
  Member *m = (Member *)calloc((size_t)n, sizeof(Member));
  if (!m) {
    result->journalError = ENOMEM;
    for (int i = 0; i < count; i++) outDiscard(files[i]);
    return 0;
  }
  int k = 0;
  for (int i = 0; i < count; i++)
    if (files[i]->temp[0]) m[k++].index = i;
  for (int j = 0; j < removalCount; j++) {
    m[k].index = count + j;
    m[k].removal = 1;
    m[k++].temp = "";
  }
  outHoldSignals();
  const int ok = replaceAll(files, m, n, removals, count, journal, result);
  outReleaseSignals();
  free(m);
  return ok;
}

int outSetRecover(const char *journal, const char *const *names, int count, OutRecovery *r) {
  memset(r, 0, sizeof *r);
  const int fd = open(journal, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? 1 : recoveryFailed(r, journal, errno);
  struct stat st;
  char *buf = nullptr;
  size_t size = 0;
  int err = 0, unreadable = 0;
  if (fstat(fd, &st) != 0)
    err = errno;
  else if (!S_ISREG(st.st_mode))
    err = EINVAL;  // not a journal this program wrote: not ours to remove
  else if (st.st_size > OUT_JOURNAL_MAX)
    unreadable = EFBIG;
  else if (!(buf = (char *)malloc((size_t)st.st_size + 1)))
    err = ENOMEM;
  while (!err && !unreadable && size < (size_t)st.st_size) {
    const ssize_t got = read(fd, buf + size, (size_t)st.st_size - size);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) err = errno;
    else if (got == 0) break;  // shrunk meanwhile: cut short
    else size += (size_t)got;
  }
  close(fd);
  const char **fields = nullptr;
  const int nf = err || unreadable ? 0 : splitFields(buf, size, &fields);
  if (!err && nf < 0) err = ENOMEM;
  if (err) {
    free(fields);
    free(buf);
    return recoveryFailed(r, journal, err);
  }
  // The head: the magic and the process, when they are there.
  const int version = nf >= 1 && strcmp(fields[0], OUTSET_MAGIC) == 0     ? 2
                      : nf >= 1 && strcmp(fields[0], OUTSET_MAGIC_1) == 0 ? 1
                                                                           : 0;
  const long pid = version && nf >= 2 ? strtol(fields[1], nullptr, 10) : 0;
  int n = 0;
  while (OUTSET_HEAD + OUTSET_FIELDS * (n + 1) <= nf &&
         strcmp(fields[OUTSET_HEAD + OUTSET_FIELDS * n], OUTSET_END) != 0)
    n++;
  const int end = OUTSET_HEAD + OUTSET_FIELDS * n;
  const int complete = version && pid > 0 && nf >= OUTSET_HEAD && end < nf && strcmp(fields[end], OUTSET_END) == 0 &&
                       n == atoi(fields[2]);
  if (!complete && !unreadable) unreadable = EINVAL;
  int ok = 1;
  if (pid > 0 && pid != (long)getpid() && !outProcessGone(pid)) {
    // A run that still goes on.
  } else {
    r->found = 1;
    r->pid = pid > 0 ? pid : 0;
    r->unreadable = unreadable;
    outHoldSignals();
    if (complete) {
      const char *const *entries = fields + OUTSET_HEAD;
      // Finished when every new file is there: in place, or still its temporary file.
      int finish = 1;
      for (int i = 0; i < n; i++) {
        const char *const *e = entries + OUTSET_FIELDS * i;
        const int done = entryDone(e);
        r->replaced += done;
        if (!done && e[1][0] && !sameFile(e[1], e[3], e[4])) finish = 0;
      }
      r->files = n;
      r->finished = finish;
      ok = settleJournal(entries, n, finish, r);
    } else {
      ok = settleFromFiles(names, count, pid > 0 ? pid : 0, r);
    }
    if (ok && unlink(journal) != 0 && errno != ENOENT) ok = recoveryFailed(r, journal, errno);
    outReleaseSignals();
  }
  free(fields);
  free(buf);
  return ok;
}
