// progress: how far a reader has got through its file, told to a caller that shows it.
//
// Functions:
//   progressTell   calls the hook with done / total (nothing without a hook or a total)
//
// Contract: a reader that is given a hook calls it rarely, about once per chunk of
// PROGRESS_STEP_BYTES or more of its file, with a fraction in [0, 1] that never goes
// down; a reader given none (null) costs nothing more. The hook runs inside the read: it
// may paint a window and take events, but must not start another read of the same
// reader's state or free what the read uses. Readers do not call it at the end: the
// caller knows when the read has returned.
// Limits: the fraction is of the bytes read, not of the time: a file whose tail is
// slower to parse than its head (faces after vertices) moves unevenly.
#ifndef FORMATS_PROGRESS_H
#define FORMATS_PROGRESS_H

// Readers tell at most about once per this many bytes.
constexpr unsigned long long PROGRESS_STEP_BYTES = 64 * 1024;

struct ProgressHook {
  void (*tell)(void *user, double fraction);
  void *user;
};

inline void progressTell(const ProgressHook *hook, unsigned long long done, unsigned long long total) {
  if (!hook || !hook->tell || total == 0) return;
  hook->tell(hook->user, done >= total ? 1.0 : (double)done / (double)total);
}

#endif
