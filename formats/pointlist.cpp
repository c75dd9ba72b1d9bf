#include "formats/pointlist.h"

#include <sys/stat.h>

#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fast_float/fast_float.h>

namespace {

const char *const POINTLIST_LINE_FORMAT = "%f %f %f\n";

// Room for this many points is made at first; it doubles whenever it is full.
const size_t POINTLIST_FIRST_CAPACITY = 4096;

// ---- Reading ----
//
// The numbers are read as the C scan format " %lf %lf %lf" reads them, without its cost:
// the same token rules as glibc's scanf (a token is the longest run of characters that
// may still grow into a number, then converted by strtod, which may use only a prefix of
// it). Ordinary decimal tokens are parsed where they lie, by fast_float; everything
// else goes through the rules one character at a time. Before each
// number, besides white space, a leading byte-order mark and comment lines are skipped.

// Bytes held from the file at a time; before each number at least READ_WINDOW of them
// are ahead of the cursor (or the file ends), so a number of ordinary length is parsed
// where it lies. Longer runs go through the character-by-character path below.
const size_t READ_CHUNK = 64 * 1024;
const size_t READ_WINDOW = 4096;
const size_t TOKEN_INLINE = 256;
const unsigned char UTF8_BOM[3] = {0xEF, 0xBB, 0xBF};

// Why the reading ended.
enum ReadStop { STOP_END, STOP_NOT_A_NUMBER, STOP_TOO_LONG, STOP_NO_MEMORY };

struct NumberReader {
  FILE *file;
  const ProgressHook *progress;       // told at each fill, or null
  unsigned long long bytesRead, size;  // from the file so far; its size (0: unknown)
  size_t pos, len;  // cursor and end of the held bytes; chunk[len] is '\0'
  bool atEnd;
  long line;        // line of the cursor, from 1
  bool lineBlank;   // nothing but white space so far on the cursor's line
  ReadStop stop;
  char *token;  // tokenInline, or a heap copy for a very long token
  size_t tokenLen, tokenCap;
  char tokenInline[TOKEN_INLINE];
  char chunk[READ_CHUNK + 1];
};

// Keeps the unread bytes and tops the chunk up from the file.
void readerFill(NumberReader *r) {
  size_t keep = r->len - r->pos;
  memmove(r->chunk, r->chunk + r->pos, keep);
  r->pos = 0;
  r->len = keep;
  while (!r->atEnd && r->len < READ_CHUNK) {
    size_t got = fread(r->chunk + r->len, 1, READ_CHUNK - r->len, r->file);
    if (got == 0) r->atEnd = true;
    r->len += got;
    r->bytesRead += got;
  }
  r->chunk[r->len] = '\0';
  progressTell(r->progress, r->bytesRead, r->size);
}

// Next character, or EOF.
inline int readerPeek(NumberReader *r) {
  if (r->pos == r->len) {
    if (r->atEnd) return EOF;
    readerFill(r);
    if (r->pos == r->len) return EOF;
  }
  return (unsigned char)r->chunk[r->pos];
}

inline int readerNext(NumberReader *r) {
  r->pos++;
  return readerPeek(r);
}

inline bool isSpace(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
inline bool isDigit(int c) { return c >= '0' && c <= '9'; }
inline bool isHexDigit(int c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
inline int lower(int c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; }

// Skips white space and comment lines (their first non-blank character is '#'),
// counting lines; the next character, or EOF.
int readerSkipSpace(NumberReader *r) {
  int c = readerPeek(r);
  for (;;) {
    if (c == '\n') {
      r->line++;
      r->lineBlank = true;
      c = readerNext(r);
    } else if (isSpace(c)) {
      c = readerNext(r);
    } else if (c == '#' && r->lineBlank) {
      while (c != EOF && c != '\n') c = readerNext(r);
    } else {
      return c;
    }
  }
}

// Appends to the token; false when the token reaches POINTLIST_TOKEN_MAX or memory for a
// very long token runs out (the reading then stops).
bool tokenAdd(NumberReader *r, char c) {
  if (r->tokenLen + 1 >= r->tokenCap) {
    if (r->tokenCap >= POINTLIST_TOKEN_MAX) {
      r->stop = STOP_TOO_LONG;
      return false;
    }
    size_t cap = 2 * r->tokenCap;
    char *grown = (char *)malloc(cap);
    if (!grown) {
      r->stop = STOP_NO_MEMORY;
      return false;
    }
    memcpy(grown, r->token, r->tokenLen);
    if (r->token != r->tokenInline) free(r->token);
    r->token = grown;
    r->tokenCap = cap;
  }
  r->token[r->tokenLen++] = c;
  return true;
}

// Adds the current character and moves on when it matches want (lower case); false
// otherwise, as scanf fails on a broken "nan" or "infinity".
bool tokenExpect(NumberReader *r, int *c, char want) {
  if (*c == EOF || lower(*c) != want || !tokenAdd(r, (char)*c)) return false;
  *c = readerNext(r);
  return true;
}

// One " %lf", a character at a time: collects a token and converts it. 1 with a number;
// 0 at the end of the file; -1 where the scan would fail (a character that cannot start
// a number, a token of which strtod can use nothing) or a stop (r->stop says which).
int readNumberSlowly(NumberReader *r, double *out) {
  int c = readerSkipSpace(r);
  if (c == EOF) return 0;
  r->stop = STOP_NOT_A_NUMBER;  // unless the token turns out to be a number
  r->tokenLen = 0;
  bool gotSign = false;
  if (c == '+' || c == '-') {
    gotSign = true;
    tokenAdd(r, (char)c);
    c = readerNext(r);
    if (c == EOF) return -1;
  }
  if (lower(c) == 'n') {
    if (!tokenExpect(r, &c, 'n') || !tokenExpect(r, &c, 'a') || !tokenExpect(r, &c, 'n')) return -1;
  } else if (lower(c) == 'i') {
    if (!tokenExpect(r, &c, 'i') || !tokenExpect(r, &c, 'n') || !tokenExpect(r, &c, 'f')) return -1;
    if (lower(c) == 'i') {
      for (const char *rest = "inity"; *rest; rest++)
        if (!tokenExpect(r, &c, *rest)) return -1;
    }
  } else {
    bool hex = false, gotDigit = false, gotDot = false, gotE = false;
    int expChar = 'e';
    if (c == '0') {
      if (!tokenAdd(r, '0')) return -1;
      c = readerNext(r);
      if (lower(c) == 'x') {
        if (!tokenAdd(r, (char)c)) return -1;
        hex = true;
        expChar = 'p';
        c = readerNext(r);
      } else {
        gotDigit = true;
      }
    }
    for (;; c = readerNext(r)) {
      char add;
      if (isDigit(c) || (hex && !gotE && isHexDigit(c))) {
        add = (char)c;
        gotDigit = true;
      } else if (gotE && lower(r->token[r->tokenLen - 1]) == expChar && (c == '+' || c == '-')) {
        add = (char)c;
      } else if (gotDigit && !gotE && lower(c) == expChar) {
        add = (char)c;
        gotE = gotDot = true;
      } else if (!gotDot && c == '.') {
        add = '.';
        gotDot = true;
      } else {
        break;  // not part of the number; stays for the next read
      }
      if (!tokenAdd(r, add)) return -1;
    }
    if (r->tokenLen == (size_t)gotSign || (hex && r->tokenLen == 2 + (size_t)gotSign)) return -1;
  }
  if (!tokenAdd(r, '\0')) return -1;
  char *end;
  *out = strtod(r->token, &end);
  if (end == r->token) return -1;
  r->stop = STOP_END;
  r->lineBlank = false;
  return 1;
}

// One " %lf" for the common token [sign] digits [. digits] [e [sign] digits], parsed in
// place by fast_float, which rounds correctly as strtod does. False, with nothing
// consumed but white space and comments, whenever the token is anything else or might
// read differently under the scan rules (an 'e' without digits, "0x", a token that
// reaches the end of the held bytes); the slow path then decides.
bool readNumberInPlace(NumberReader *r, double *out) {
  if (r->len - r->pos < READ_WINDOW && !r->atEnd) readerFill(r);
  const char *p = r->chunk + r->pos, *end = r->chunk + r->len;
  // The usual separators here; comments, and the end of the held bytes, below.
  for (; p < end && isSpace(*p); p++) {
    if (*p == '\n') {
      r->line++;
      r->lineBlank = true;
    }
  }
  r->pos = p - r->chunk;
  if (p == end || *p == '#') {
    if (readerSkipSpace(r) == EOF) return false;
    if (r->len - r->pos < READ_WINDOW && !r->atEnd) readerFill(r);
    p = r->chunk + r->pos;
    end = r->chunk + r->len;
  }
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  // chunk[len] is '\0', so p[1] is readable.
  if (!isDigit(*p) && !(*p == '.' && isDigit(p[1]))) return false;
  double v;
  fast_float::from_chars_result got = fast_float::from_chars(p, end, v);
  if (got.ec != std::errc()) return false;
  const char *next = got.ptr;
  if (next == end && !r->atEnd) return false;
  int c = lower(*next);
  if (c == 'e' || c == 'x') return false;
  *out = negative ? -v : v;
  r->pos = next - r->chunk;
  r->lineBlank = false;
  return true;
}

int readNumber(NumberReader *r, double *out) {
  return readNumberInPlace(r, out) ? 1 : readNumberSlowly(r, out);
}

// 1 with a point; 0 at the end of the file (a partial group is no point); -1 when the
// reading stops for another reason (r->stop). *numbers: the numbers of the group read.
int readPoint(NumberReader *r, double p[3], int *numbers) {
  for (*numbers = 0; *numbers < 3; ++*numbers) {
    int got = readNumber(r, &p[*numbers]);
    if (got != 1) return got;
  }
  return 1;
}

// The points read so far, as packed doubles that grow as needed.
struct PointBuffer {
  double *xyz;
  size_t count, capacity;
};

bool bufferAdd(PointBuffer *b, const double p[3]) {
  if (b->count == b->capacity) {
    size_t cap = b->capacity ? 2 * b->capacity : POINTLIST_FIRST_CAPACITY;
    if (cap > ((size_t)-1) / (3 * sizeof(double))) return false;
    double *grown = (double *)realloc(b->xyz, cap * 3 * sizeof(double));
    if (!grown) return false;
    b->xyz = grown;
    b->capacity = cap;
  }
  memcpy(b->xyz + 3 * b->count++, p, 3 * sizeof(double));
  return true;
}

}  // namespace

int pointlistRead(FILE *f, int nonFinite, double **xyz, size_t *count, PointListReport *report,
                  const ProgressHook *progress) {
  *xyz = nullptr;
  *count = 0;
  report->nonFinite = 0;
  report->stop = POINTLIST_STOP_END;
  report->line = 0;
  report->error = 0;
  report->partial = 0;
  NumberReader *r = (NumberReader *)malloc(sizeof(NumberReader));
  if (!r) return 0;
  r->file = f;
  r->progress = progress;
  r->bytesRead = r->size = 0;
  struct stat st;
  if (progress && fstat(fileno(f), &st) == 0 && S_ISREG(st.st_mode)) r->size = (unsigned long long)st.st_size;
  r->pos = r->len = 0;
  r->atEnd = false;
  r->line = 1;
  r->lineBlank = true;
  r->stop = STOP_END;
  r->chunk[0] = '\0';
  r->token = r->tokenInline;
  r->tokenLen = 0;
  r->tokenCap = TOKEN_INLINE;
  readerFill(r);
  if (r->len >= 3 && memcmp(r->chunk, UTF8_BOM, 3) == 0) r->pos = 3;

  PointBuffer points = {nullptr, 0, 0};
  bool noMemory = false;
  double p[3];
  int got, numbers;
  while ((got = readPoint(r, p, &numbers)) == 1) {
    // Beyond the float range counts as not finite: the viewer draws and sums in floats.
    const bool finite = std::fabs(p[0]) <= FLT_MAX && std::fabs(p[1]) <= FLT_MAX && std::fabs(p[2]) <= FLT_MAX;
    if (!finite) report->nonFinite++;
    if (!finite && nonFinite == POINTLIST_SKIP_NON_FINITE) continue;
    if (!bufferAdd(&points, p)) {
      noMemory = true;
      break;
    }
  }
  if (got < 0 && r->stop == STOP_NO_MEMORY) noMemory = true;
  if (ferror(f)) {
    report->stop = POINTLIST_STOP_READ_ERROR;
    report->error = errno;
  } else if (got < 0) {
    report->stop = r->stop == STOP_TOO_LONG ? POINTLIST_STOP_TOO_LONG : POINTLIST_STOP_NOT_A_NUMBER;
  } else if (got == 0) {
    report->partial = numbers;
  }
  if (report->stop != POINTLIST_STOP_END) report->line = r->line;
  if (r->token != r->tokenInline) free(r->token);
  free(r);
  if (noMemory) {
    free(points.xyz);
    return 0;
  }
  *xyz = points.xyz;
  *count = points.count;
  return 1;
}

int pointlistWriteLine(FILE *out, double x, double y, double z) {
  return fprintf(out, POINTLIST_LINE_FORMAT, x, y, z) > 0;
}
