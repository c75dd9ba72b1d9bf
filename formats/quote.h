// quote: outside text (a path, a token of a file) made safe for a one-line message.
//
// Functions:
//   quoteText   a copy with every control character written as an escape
//
// Contract: bytes below 0x20 and 0x7f become \n, \r, \t or \xNN, so that a name with a
// newline or an escape sequence can neither break a message's line nor drive the
// terminal; every other byte (UTF-8 included) is copied as it is, so ordinary names print
// unchanged. Every message that prints a path goes through it.
// Limits: the copy is cut short, ending in "...", when out is too small; QUOTE_SIZE holds
// any path of PATH_MAX bytes escaped.
#ifndef FORMATS_QUOTE_H
#define FORMATS_QUOTE_H

#include <cstddef>

constexpr size_t QUOTE_SIZE = 4 * 4096 + 4;

// Writes the escaped copy of text into out (size bytes, at least 4) and gives out; a null
// text gives "".
const char *quoteText(const char *text, char *out, size_t size);

// A buffer of its own for one message argument: quoteText into it.
struct Quoted {
  char text[QUOTE_SIZE];
  explicit Quoted(const char *s) { quoteText(s, text, sizeof text); }
  const char *c_str() const { return text; }
};

#endif
