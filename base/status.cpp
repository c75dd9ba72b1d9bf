/*
 * Formats failure text in two passes over the arguments, one to measure and one to write, and puts
 * a caller's context before an existing failure's message.
 */
#include "base/status.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

Status statusFail(const char *format, ...) {
  Status s;
  s.ok = 0;
  va_list args, again;
  va_start(args, format);
  // The measuring pass uses up args, so the writing pass needs its own copy.
  va_copy(again, args);
  const int n = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  if (n > 0) {
    std::vector<char> text((size_t)n + 1);
    std::vsnprintf(text.data(), text.size(), format, again);
    s.message.assign(text.data(), (size_t)n);
  }
  va_end(again);
  return s;
}

Status statusWhy(const Status &s, const std::string &context) {
  if (s.ok) return s;
  Status out = s;
  out.message = context + s.message;
  return out;
}
