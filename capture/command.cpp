/*
 * Runs a shell command line as a child in its own process group and watches it by polling:
 * commandRun checks in turn for its exit, the stop flag and the deadline, and empties its output
 * pipe in between. endGroup serves both early endings, and commandLastLine picks the line of kept
 * output that goes into an error message. commandExpand builds such a command line beforehand,
 * quoting the path through commandQuote.
 */
#include "capture/command.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "formats/quote.h"

extern char **environ;

namespace {

double now() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec + t.tv_nsec * 1e-9;
}

void keepTail(std::string *output, const char *data, size_t n) {
  output->append(data, n);
  // Drops the oldest bytes: 65536 kept plus 4096 new ones erases the first 4096.
  if (output->size() > COMMAND_OUTPUT_KEEP) output->erase(0, output->size() - COMMAND_OUTPUT_KEEP);
}

// Reads what the pipe holds now; 0 at its end.
int drain(int fd, std::string *output) {
  char buf[4096];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0) {
      keepTail(output, buf, (size_t)n);
      continue;
    }
    if (n == 0) return 0;
    // Needs a non-blocking fd, where EAGAIN means empty for now. EINTR also gives 1, so the caller
    // tries again; another error counts as the end.
    return errno == EAGAIN || errno == EINTR;
  }
}

// Ends the command's process group and reaps its leader.
void endGroup(pid_t pid) {
  // A negative number addresses the whole group, whose id is the shell's pid because commandRun
  // spawns it with process group 0.
  kill(-pid, SIGTERM);
  const double until = now() + COMMAND_KILL_GRACE_MS / 1000.0;
  int status;
  while (now() < until) {
    if (waitpid(pid, &status, WNOHANG) == pid) {
      kill(-pid, SIGKILL);  // whatever it left behind
      return;
    }
    usleep(10000);
  }
  kill(-pid, SIGKILL);
  // May block, but SIGKILL can't be caught or ignored; without the wait the shell would remain a
  // zombie.
  waitpid(pid, &status, 0);
}

}  // namespace

// Nothing is special to the shell inside single quotes except the quote itself, so each one closes
// the word, adds an escaped quote and reopens it: it's becomes 'it'\''s'. An empty text gives '',
// still one argument.
std::string commandQuote(const std::string &text) {
  std::string q = "'";
  for (char c : text) {
    if (c == '\'')
      q += "'\\''";
    else
      q += c;
  }
  return q + "'";
}

// Goes through the pattern once and never rescans what it put in, so a path that contains
// "{angle}" keeps it. With angle 40 and step 2, "turn {angle} {step}" gives "turn 40 2". On
// failure *line is left as it was.
Status commandExpand(const std::string &pattern, const CommandFields &fields, std::string *line) {
  std::string out;
  for (size_t i = 0; i < pattern.size();) {
    if (pattern.compare(i, 7, "{angle}") == 0) {
      out += std::to_string(fields.angle);
      i += 7;
    } else if (pattern.compare(i, 6, "{step}") == 0) {
      out += std::to_string(fields.step);
      i += 6;
    } else if (pattern.compare(i, 5, "{out}") == 0) {
      if (!fields.out) return statusFail("\"%s\": {out} has no meaning here", Quoted(pattern.c_str()).c_str());
      out += commandQuote(fields.out);
      i += 5;
    } else {
      out += pattern[i++];
    }
  }
  *line = out;
  return statusOk();
}

std::string commandLastLine(const std::string &text) {
  size_t end = text.size();
  while (end > 0 && (text[end - 1] == '\n' || text[end - 1] == '\r' || text[end - 1] == ' ')) end--;
  // Searches back from the last character kept: for "a\nb \n" end is 3, the newline is found at 1
  // and the result is "b". Text of only blanks and line ends gives an empty string.
  size_t start = text.rfind('\n', end ? end - 1 : 0);
  start = start == std::string::npos || end == 0 ? 0 : start + 1;
  return text.substr(start, end - start);
}

Status commandRun(const std::string &line, double timeoutS, const std::atomic<int> *stop, const char *what,
                  std::string *output) {
  output->clear();
  int fds[2];
  // Close-on-exec keeps the pipe's own descriptors out of the command; the copies made by dup2 as
  // 1 and 2 stay open in it.
  if (pipe2(fds, O_CLOEXEC) != 0) return statusFail("%s: cannot make a pipe: %s", what, std::strerror(errno));
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
  posix_spawnattr_setpgroup(&attr, 0);
  // The child starts with the signals a shell expects, whatever this program set.
  sigset_t none, all;
  sigemptyset(&none);
  sigemptyset(&all);
  sigaddset(&all, SIGINT);
  sigaddset(&all, SIGTERM);
  sigaddset(&all, SIGPIPE);
  posix_spawnattr_setsigmask(&attr, &none);
  // Ignored signals stay ignored across exec, so without this the command could inherit an ignored
  // SIGINT or SIGPIPE.
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid;
  const char *argv[] = {"sh", "-c", line.c_str(), nullptr};
  const int err = posix_spawn(&pid, "/bin/sh", &actions, &attr, (char *const *)argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // While this copy of the write end is open, read would never report the pipe's end.
  close(fds[1]);
  if (err != 0) {
    close(fds[0]);
    return statusFail("%s: cannot start /bin/sh: %s", what, std::strerror(err));
  }
  fcntl(fds[0], F_SETFL, O_NONBLOCK);
  const double deadline = now() + timeoutS;
  int status = 0, open = 1;
  for (;;) {
    // Comes first, so a command that has already ended is judged by its status even if the
    // deadline has just passed. The shell's exit ends the loop, not the pipe's end, since a
    // background process may hold the pipe open.
    if (waitpid(pid, &status, WNOHANG) == pid) break;
    if (stop && stop->load()) {
      endGroup(pid);
      close(fds[0]);
      return statusFail("%s was stopped (interrupted)", what);
    }
    if (now() >= deadline) {
      endGroup(pid);
      drain(fds[0], output);
      close(fds[0]);
      const std::string last = commandLastLine(*output);
      return statusFail("%s did not finish within %g s%s%s", what, timeoutS, last.empty() ? "" : "; its last line: ",
                        Quoted(last.c_str()).c_str());
    }
    if (open) {
      pollfd p = {fds[0], POLLIN, 0};
      poll(&p, 1, 20);
      open = drain(fds[0], output);
    } else {
      // A command can close its output and run on; the pause keeps the loop from spinning.
      usleep(10000);
    }
  }
  // Collects what was written between the last read and the exit, often the very line that
  // explains a failure.
  drain(fds[0], output);
  close(fds[0]);
  // Whatever the command left running in its group goes with it.
  kill(-pid, SIGKILL);
  const std::string last = commandLastLine(*output);
  const char *sep = last.empty() ? "" : ": ";
  if (WIFSIGNALED(status))
    return statusFail("%s ended by signal %d%s%s", what, WTERMSIG(status), sep, Quoted(last.c_str()).c_str());
  if (WEXITSTATUS(status) != 0)
    return statusFail("%s failed with status %d%s%s", what, WEXITSTATUS(status), sep, Quoted(last.c_str()).c_str());
  return statusOk();
}
