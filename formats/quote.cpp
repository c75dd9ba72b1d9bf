/*
 * Copies text into the caller's buffer byte by byte, spelling control characters as escapes and
 * ending in a cut mark when room runs out.
 */
#include "formats/quote.h"

#include <cstdio>
#include <cstring>

static const char *const QUOTE_CUT = "...";

const char *quoteText(const char *text, char *out, size_t size) {
  if (size == 0) return out;
  size_t n = 0;
  // With size 10 room is 6, so seven plain letters come out as six and the mark; an escape is
  // never split.
  const size_t room = size > 4 ? size - 4 : 0;  // the cut mark and the terminator
  for (const unsigned char *p = (const unsigned char *)(text ? text : ""); *p; p++) {
    char esc[5];
    if (*p == '\n') {
      strcpy(esc, "\\n");
    } else if (*p == '\r') {
      strcpy(esc, "\\r");
    } else if (*p == '\t') {
      strcpy(esc, "\\t");
    } else if (*p < 0x20 || *p == 0x7f) {
      snprintf(esc, sizeof esc, "\\x%02x", *p);
    } else {
      esc[0] = (char)*p;
      esc[1] = '\0';
    }
    const size_t len = strlen(esc);
    if (n + len > room) {
      strcpy(out + n, QUOTE_CUT);
      return out;
    }
    memcpy(out + n, esc, len);
    n += len;
  }
  out[n] = '\0';
  return out;
}
