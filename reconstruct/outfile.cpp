#include "reconstruct/outfile.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

namespace {

// Temporary names tried before giving up (another process may hold some).
const int OUT_TEMP_ATTEMPTS = 100;

// ---- The signals' table: the one mutable global state of the module ----
// A slot is free (0), being written (2) or names a temporary file (1); the handler reads
// only slots at 1. Lock-free atomics are safe in a handler.
struct SignalSlot {
  std::atomic<int> state;
  char name[OUT_SIGNAL_NAME];
};
SignalSlot signalSlots[OUT_SIGNAL_SLOTS];
const int OUT_CAUGHT[] = {SIGINT, SIGTERM};
struct sigaction signalsBefore[sizeof OUT_CAUGHT / sizeof OUT_CAUGHT[0]];
int signalsCaught = 0;
std::atomic<int> signalsHeld{0};    // a set is being put in place
std::atomic<int> signalWaiting{0};  // a signal that came meanwhile to another thread
int holdDepth = 0;                  // nested holds of the holding thread
sigset_t maskBefore;

void removeTemporaries() {
  for (SignalSlot &s : signalSlots)
    if (s.state.load() == 1) unlink(s.name);
}

void onSignal(int sig) {
  if (signalsHeld.load()) {
    signalWaiting.store(sig);
    return;
  }
  removeTemporaries();
  signal(sig, SIG_DFL);
  raise(sig);
}

// Puts name into the file's slot, taking a free one first; a full table or a long name
// leaves the file without one (the next run removes what a signal left).
void signalName(OutFile *file, const char *name) {
  const size_t n = strlen(name);
  if (n >= (size_t)OUT_SIGNAL_NAME) return;
  if (!file->slot) {
    for (int i = 0; i < OUT_SIGNAL_SLOTS && !file->slot; i++) {
      int expected = 0;
      if (signalSlots[i].state.compare_exchange_strong(expected, 2)) file->slot = i + 1;
    }
    if (!file->slot) return;
  }
  SignalSlot &s = signalSlots[file->slot - 1];
  s.state.store(2);
  memcpy(s.name, name, n + 1);
  s.state.store(1);
}

void signalForget(OutFile *file) {
  if (file->slot) signalSlots[file->slot - 1].state.store(0);
  file->slot = 0;
}

int fail(OutFile *file, int failure, int error) {
  file->failure = failure;
  file->error = error;
  return 0;
}

}  // namespace

int outResolve(const char *name, char *target, size_t size) {
  int n = snprintf(target, size, "%s", name);
  if (n < 0 || (size_t)n >= size) {
    errno = ENAMETOOLONG;
    return 0;
  }
  for (int hops = 0;; hops++) {
    struct stat st;
    // Any other failure to look is left to the opening, which names it.
    if (lstat(target, &st) != 0 || !S_ISLNK(st.st_mode)) return 1;
    if (hops == OUT_MAX_LINKS) {
      errno = ELOOP;
      return 0;
    }
    char link[OUT_PATH_SIZE];
    ssize_t len = readlink(target, link, sizeof link);
    if (len < 0) return 0;
    if ((size_t)len >= sizeof link) {
      errno = ENAMETOOLONG;
      return 0;
    }
    link[len] = '\0';
    // A relative link is read from the folder that holds it.
    const char *slash = strrchr(target, '/');
    size_t keep = link[0] == '/' || !slash ? 0 : (size_t)(slash - target) + 1;
    if (keep + (size_t)len >= size) {
      errno = ENAMETOOLONG;
      return 0;
    }
    memcpy(target + keep, link, (size_t)len + 1);
  }
}

namespace {

// A special file (a device, a FIFO) is written in place; a FIFO without a reader is refused
// (ENXIO) rather than waited for. Gives the descriptor, or -1 with errno.
int openInPlace(const char *target) {
  int fd = open(target, O_WRONLY | O_TRUNC | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

int allDigits(const char *s) {
  if (!*s) return 0;
  for (; *s; s++)
    if (!isdigit((unsigned char)*s)) return 0;
  return 1;
}

// Whether n, a name in target's folder, is a temporary or kept earlier file of target
// (".NAME.PID.N", ".NAME.PID.anterior") of another process; gives that process, or 0.
long staleOf(const char *n, const char *target) {
  const char *slash = strrchr(target, '/');
  const char *base = slash ? slash + 1 : target;
  char of[OUT_PATH_SIZE];
  const long pid = outStaleOf(n, of, sizeof of);
  return pid && pid != (long)getpid() && strcmp(of, base) == 0 ? pid : 0;
}

// Removes beside the targets their temporary and kept earlier files whose process is gone;
// nothing else. Each folder is read once, however many targets it holds. Gives how many it
// removed.
int removeStale(const char *const *targets, int count) {
  int removed = 0;
  char dir[OUT_PATH_SIZE], other[OUT_PATH_SIZE];
  for (int i = 0; i < count; i++) {
    outFolderOf(targets[i], dir, sizeof dir);
    int seen = 0;
    for (int j = 0; j < i && !seen; j++) {
      outFolderOf(targets[j], other, sizeof other);
      seen = strcmp(dir, other) == 0;
    }
    if (seen) continue;
    DIR *d = opendir(dir);
    if (!d) continue;
    while (const dirent *e = readdir(d)) {
      long pid = 0;
      for (int j = i; j < count && !pid; j++) {
        outFolderOf(targets[j], other, sizeof other);
        if (strcmp(dir, other) == 0) pid = staleOf(e->d_name, targets[j]);
      }
      if (pid && outProcessGone(pid)) removed += unlinkat(dirfd(d), e->d_name, 0) == 0;
    }
    closedir(d);
  }
  return removed;
}

// A new file beside target with the permissions that a fresh file gets, or those of the
// file it replaces (mode, or -1 for none). Gives the descriptor, or -1 with errno.
int openTemporary(OutFile *file, const char *target, int mode, char *temp, size_t size) {
  const char *slash = strrchr(target, '/');
  int dirLen = slash ? (int)(slash - target) + 1 : 0;
  for (int attempt = 0; attempt < OUT_TEMP_ATTEMPTS; attempt++) {
    int n = snprintf(temp, size, "%.*s.%s.%ld.%d", dirLen, target, target + dirLen, (long)getpid(), attempt);
    if (n < 0 || (size_t)n >= size) {
      errno = ENAMETOOLONG;
      break;
    }
    // Named before it exists, so that a signal can never miss it.
    signalName(file, temp);
    int fd = open(temp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      if (mode >= 0) fchmod(fd, (mode_t)mode);
      return fd;
    }
    if (errno != EEXIST) break;
  }
  const int err = errno;
  signalForget(file);
  temp[0] = '\0';
  errno = err;
  return -1;
}

}  // namespace

int outOpen(OutFile *file, const char *name, int complete) {
  snprintf(file->name, sizeof file->name, "%s", name);
  file->f = nullptr;
  file->temp[0] = '\0';
  file->target[0] = '\0';
  file->failure = OUT_FAILED_NONE;
  file->error = 0;
  file->slot = 0;
  int fd = -1;
  if (!complete) {
    errno = ENAMETOOLONG;
  } else if (outResolve(file->name, file->target, sizeof file->target)) {
    struct stat st;
    const int exists = stat(file->target, &st) == 0;
    if (exists && !S_ISREG(st.st_mode))
      fd = openInPlace(file->target);
    // A file that could not be written over is not replaced either.
    else if (!exists || access(file->target, W_OK) == 0) {
      const char *target = file->target;
      removeStale(&target, 1);
      fd = openTemporary(file, file->target, exists ? (int)(st.st_mode & 07777) : -1, file->temp,
                         sizeof file->temp);
    }
  }
  if (fd >= 0) {
    file->f = fdopen(fd, "w");
    if (!file->f) close(fd);
  }
  if (!file->f) {
    const int err = errno;
    if (file->temp[0]) unlink(file->temp);
    signalForget(file);
    file->temp[0] = '\0';
    return fail(file, OUT_FAILED_CREATE, err);
  }
  return 1;
}

int outSync(OutFile *file) {
  if (!file->f) return 1;
  errno = 0;
  if (fflush(file->f) != 0 || ferror(file->f)) return fail(file, OUT_FAILED_WRITE, errno);
  if (file->temp[0] && fsync(fileno(file->f)) != 0) return fail(file, OUT_FAILED_WRITE, errno);
  return 1;
}

int outClose(OutFile *file) {
  if (!file->f) return 1;
  FILE *f = file->f;
  file->f = nullptr;
  errno = 0;
  int ok = fflush(f) == 0 && !ferror(f);
  int err = errno;
  if (fclose(f) != 0 && ok) {
    ok = 0;
    err = errno;
  }
  return ok ? 1 : fail(file, OUT_FAILED_WRITE, err);
}

int outCommit(OutFile *file) {
  if (!outClose(file)) {
    outDiscard(file);
    return 0;
  }
  if (file->temp[0] && rename(file->temp, file->target) != 0) {
    const int err = errno;
    outDiscard(file);
    return fail(file, OUT_FAILED_REPLACE, err);
  }
  signalForget(file);
  file->temp[0] = '\0';
  return 1;
}

void outDiscard(OutFile *file) {
  if (file->f) fclose(file->f);
  file->f = nullptr;
  if (file->temp[0]) unlink(file->temp);
  signalForget(file);
  file->temp[0] = '\0';
}

void outCatchSignals(int on) {
  const int n = (int)(sizeof OUT_CAUGHT / sizeof OUT_CAUGHT[0]);
  if (!on) {
    if (signalsCaught)
      for (int i = 0; i < n; i++) sigaction(OUT_CAUGHT[i], &signalsBefore[i], nullptr);
    signalsCaught = 0;
    return;
  }
  struct sigaction a;
  memset(&a, 0, sizeof a);
  a.sa_handler = onSignal;
  sigemptyset(&a.sa_mask);
  for (int s : OUT_CAUGHT) sigaddset(&a.sa_mask, s);
  // Threads reading photographs go on after a deferred signal.
  a.sa_flags = SA_RESTART;
  for (int i = 0; i < n; i++) {
    sigaction(OUT_CAUGHT[i], nullptr, &signalsBefore[i]);
    // A signal the caller ignores (a run in the background) stays ignored.
    if (signalsBefore[i].sa_handler != SIG_IGN) sigaction(OUT_CAUGHT[i], &a, nullptr);
  }
  signalsCaught = 1;
}

void outHoldSignals() {
  if (holdDepth++ > 0) return;
  sigset_t block;
  sigemptyset(&block);
  for (int s : OUT_CAUGHT) sigaddset(&block, s);
  signalsHeld.store(1);
  pthread_sigmask(SIG_BLOCK, &block, &maskBefore);
}

void outReleaseSignals() {
  if (holdDepth <= 0 || --holdDepth > 0) return;
  signalsHeld.store(0);
  // A signal blocked here acts now; one deferred on another thread is raised again.
  pthread_sigmask(SIG_SETMASK, &maskBefore, nullptr);
  const int waiting = signalWaiting.exchange(0);
  if (waiting) raise(waiting);
}

int outSignalWaiting() {
  const int deferred = signalWaiting.load();
  if (deferred) return deferred;
  sigset_t pending;
  if (sigpending(&pending) != 0) return 0;
  for (int s : OUT_CAUGHT)
    if (sigismember(&pending, s) == 1) return s;
  return 0;
}

long outStaleOf(const char *n, char *base, size_t size) {
  // From the end: the suffix, then the process, then the name between the first dot and them.
  const char *suffix = strrchr(n, '.');
  if (n[0] != '.' || !suffix || suffix == n) return 0;
  if (!allDigits(suffix + 1) && strcmp(suffix + 1, OUT_BACKUP_SUFFIX) != 0) return 0;
  const char *dot = suffix - 1;
  while (dot > n && *dot != '.') dot--;
  if (dot <= n || dot + 1 == suffix) return 0;
  for (const char *p = dot + 1; p < suffix; p++)
    if (!isdigit((unsigned char)*p)) return 0;
  errno = 0;
  const long pid = strtol(dot + 1, nullptr, 10);
  const size_t len = (size_t)(dot - n - 1);
  if (pid <= 0 || errno == ERANGE || len == 0 || len >= size) return 0;
  memcpy(base, n + 1, len);
  base[len] = '\0';
  return pid;
}

int outSyncFolder(const char *dir) {
  const int fd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return 0;
  int ok = fsync(fd) == 0 || errno == EINVAL;
  const int err = errno;
  close(fd);
  errno = err;
  return ok;
}

void outFolderOf(const char *path, char *dir, size_t size) {
  const char *slash = strrchr(path, '/');
  snprintf(dir, size, "%.*s", slash ? (int)(slash - path) + 1 : 1, slash ? path : ".");
}

int outProcessGone(long pid) { return kill((pid_t)pid, 0) != 0 && errno == ESRCH; }

int outRemoveStale(const char *const *names, int count) {
  if (count <= 0) return 0;
  char *buffer = (char *)malloc((size_t)count * OUT_PATH_SIZE);
  const char **targets = (const char **)malloc((size_t)count * sizeof(char *));
  int n = 0;
  if (buffer && targets)
    for (int i = 0; i < count; i++) {
      char *target = buffer + (size_t)n * OUT_PATH_SIZE;
      if (outResolve(names[i], target, OUT_PATH_SIZE)) targets[n++] = target;
    }
  const int removed = removeStale(targets, n);
  free(targets);
  free(buffer);
  return removed;
}
