// status: how a library function says that it failed, and why.
//
// Functions:
//   statusOk     success
//   statusFail   failure, with a printf-style message
//   statusWhy    the message, prefixed by the context the caller adds
//
// Contract: a library decides and returns; it never prints. A function that can fail
// returns a Status (its results through out-parameters, left neutral on failure); the
// message names the file or the value at fault, in the words of the program that will
// print it, and carries no line end. The program that calls prints it, once, at its edge.
// Exceptions from the libraries we build on (OpenCV, the standard containers) are caught
// at our module's edge and become a Status; none crosses one of our headers.
#ifndef BASE_STATUS_H
#define BASE_STATUS_H

#include <string>

struct Status {
  int ok = 1;           // 1 success, 0 failure
  std::string message;  // why it failed; empty on success
};

inline Status statusOk() { return Status(); }
Status statusFail(const char *format, ...) __attribute__((format(printf, 1, 2)));
// The message of a failure behind a context of the caller's ("rig file \"x\": " + message).
Status statusWhy(const Status &s, const std::string &context);

#endif
