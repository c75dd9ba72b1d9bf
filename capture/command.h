// command: the user's own commands (a cmd: camera or turntable), run through /bin/sh with
// a time limit.
//
// Functions:
//   commandExpand   a template with its fields filled in
//   commandQuote    a text as one single-quoted shell word
//   commandRun      runs a command line, waits for it at most a time limit
//
// Contract: a command is the user's own and is run as written; only the fields are
// ours. {angle} and {step} become whole numbers; {out} becomes a path quoted as one shell
// word (commandQuote), so that whatever the path holds (spaces, quotes, ";", "$(...)")
// it stays one argument and cannot change what the command does. Write {out} bare, not
// inside quotes of your own. Any other text, braces included, is left as it is. The
// command runs in a process group of its own with standard input from /dev/null; its
// output (standard output and error together) is kept for the caller. When the time
// limit passes, or *stop turns non-zero (Ctrl-C), the whole group is sent SIGTERM, then
// SIGKILL a second later, and reaped.
#ifndef CAPTURE_COMMAND_H
#define CAPTURE_COMMAND_H

#include <atomic>
#include <string>

#include "base/status.h"

constexpr size_t COMMAND_OUTPUT_KEEP = 64 * 1024;  // the last bytes of output kept
constexpr int COMMAND_KILL_GRACE_MS = 1000;

struct CommandFields {
  int angle = 0, step = 0;
  const char *out = nullptr;  // null: {out} is an error
};

Status commandExpand(const std::string &pattern, const CommandFields &fields, std::string *line);
std::string commandQuote(const std::string &text);
// commandRun: runs line; fails when it cannot be started, does not end within timeoutS
// seconds, ends by a signal or with a status other than 0 (the message gives the status
// and the output's last line), or is stopped. what names the command in messages
// ("camera 1's command").
Status commandRun(const std::string &line, double timeoutS, const std::atomic<int> *stop, const char *what,
                  std::string *output);
// The last non-empty line of text, without its line end (for messages).
std::string commandLastLine(const std::string &text);

#endif
