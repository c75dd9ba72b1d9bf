#include "pointset.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dense.h"

// Said once, after the count line, when a file holds more points than the set can keep.
static const char *const POINTSET_TRUNCATED_MESSAGE =
    "Arquivo com mais de %d pontos: o restante foi ignorado\n";

// ---- Module state (the only mutable globals of this module) ----
double pointX[MAX_POINTS];
double pointY[MAX_POINTS];
double pointZ[MAX_POINTS];
int pointCount = 0;
double centroid[3] = {0.0, 0.0, 0.0};
double e1[3] = {1.0, 0.0, 0.0}, e2[3] = {0.0, 1.0, 0.0}, e3[3] = {0.0, 0.0, 1.0};
// ----------------------------------------------------------------

// ---- Reading ----
//
// The numbers are read as the C scan format " %lf %lf %lf" reads them, without its cost:
// the same token rules as glibc's scanf (a token is the longest run of characters that
// may still grow into a number, then converted by strtod, which may use only a prefix of
// it). Short decimal tokens are parsed where they lie and converted exactly without
// strtod; everything else goes through the rules one character at a time.

// Bytes held from the file at a time; before each number at least READ_WINDOW of them
// are ahead of the cursor (or the file ends), so a number of ordinary length is parsed
// where it lies. Longer runs go through the character-by-character path below.
static const size_t READ_CHUNK = 64 * 1024;
static const size_t READ_WINDOW = 4096;
static const int TOKEN_INLINE = 256;

struct NumberReader {
  FILE *file;
  size_t pos, len;  // cursor and end of the held bytes; chunk[len] is '\0'
  bool atEnd;
  char *token;  // tokenInline, or a heap copy for a very long token
  int tokenLen, tokenCap;
  char tokenInline[TOKEN_INLINE];
  char chunk[READ_CHUNK + 1];
};

// Keeps the unread bytes and tops the chunk up from the file.
static void readerFill(NumberReader *r) {
  size_t keep = r->len - r->pos;
  memmove(r->chunk, r->chunk + r->pos, keep);
  r->pos = 0;
  r->len = keep;
  while (!r->atEnd && r->len < READ_CHUNK) {
    size_t got = fread(r->chunk + r->len, 1, READ_CHUNK - r->len, r->file);
    if (got == 0) r->atEnd = true;
    r->len += got;
  }
  r->chunk[r->len] = '\0';
}

// Next character, or EOF.
static inline int readerPeek(NumberReader *r) {
  if (r->pos == r->len) {
    if (r->atEnd) return EOF;
    readerFill(r);
    if (r->pos == r->len) return EOF;
  }
  return (unsigned char)r->chunk[r->pos];
}

static inline int readerNext(NumberReader *r) {
  r->pos++;
  return readerPeek(r);
}

// Appends to the token; false when memory for a very long token runs out.
static bool tokenAdd(NumberReader *r, char c) {
  if (r->tokenLen + 1 >= r->tokenCap) {
    int cap = 2 * r->tokenCap;
    char *grown = (char *)malloc(cap);
    if (!grown) return false;
    memcpy(grown, r->token, r->tokenLen);
    if (r->token != r->tokenInline) free(r->token);
    r->token = grown;
    r->tokenCap = cap;
  }
  r->token[r->tokenLen++] = c;
  return true;
}

static inline bool isSpace(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
static inline bool isDigit(int c) { return c >= '0' && c <= '9'; }
static inline bool isHexDigit(int c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
static inline int lower(int c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; }

// Adds the current character and moves on when it matches want (lower case); false
// otherwise, as scanf fails on a broken "nan" or "infinity".
static bool tokenExpect(NumberReader *r, int *c, char want) {
  if (*c == EOF || lower(*c) != want || !tokenAdd(r, (char)*c)) return false;
  *c = readerNext(r);
  return true;
}

static const double POWERS_OF_TEN[23] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                         1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                         1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// One " %lf", a character at a time: skips white space, collects a token and converts
// it; false where the scan would fail (end of file, a character that cannot start a
// number, a token of which strtod can use nothing).
static bool readNumberSlowly(NumberReader *r, double *out) {
  int c = readerPeek(r);
  while (isSpace(c)) c = readerNext(r);
  if (c == EOF) return false;
  r->tokenLen = 0;
  bool gotSign = false;
  if (c == '+' || c == '-') {
    gotSign = true;
    tokenAdd(r, (char)c);
    c = readerNext(r);
    if (c == EOF) return false;
  }
  if (lower(c) == 'n') {
    if (!tokenExpect(r, &c, 'n') || !tokenExpect(r, &c, 'a') || !tokenExpect(r, &c, 'n')) return false;
  } else if (lower(c) == 'i') {
    if (!tokenExpect(r, &c, 'i') || !tokenExpect(r, &c, 'n') || !tokenExpect(r, &c, 'f')) return false;
    if (lower(c) == 'i') {
      for (const char *rest = "inity"; *rest; rest++)
        if (!tokenExpect(r, &c, *rest)) return false;
    }
  } else {
    bool hex = false, gotDigit = false, gotDot = false, gotE = false;
    int expChar = 'e';
    if (c == '0') {
      if (!tokenAdd(r, '0')) return false;
      c = readerNext(r);
      if (lower(c) == 'x') {
        if (!tokenAdd(r, (char)c)) return false;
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
      if (!tokenAdd(r, add)) return false;
    }
    if (r->tokenLen == (int)gotSign || (hex && r->tokenLen == 2 + (int)gotSign)) return false;
  }
  if (!tokenAdd(r, '\0')) return false;
  char *end;
  *out = strtod(r->token, &end);
  return end != r->token;
}

// One " %lf" for the common token [sign] digits [. digits] [e [sign] digits], parsed in
// place. False, with nothing consumed but white space, whenever the token is anything
// else or might read differently under the scan rules; the slow path then decides.
static bool readNumberInPlace(NumberReader *r, double *out) {
  if (r->len - r->pos < READ_WINDOW && !r->atEnd) readerFill(r);
  const char *p = r->chunk + r->pos, *end = r->chunk + r->len;
  while (p < end && isSpace(*p)) p++;
  r->pos = p - r->chunk;
  if (p == end) return false;
  const char *start = p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  // "0x" starts a hexadecimal number.
  if (p + 1 < end && p[0] == '0' && lower(p[1]) == 'x') return false;
  // chunk[len] is '\0', so the digit loops stop at the end of the held bytes.
  unsigned long long mant = 0;  // wraps past 19 digits, but then strtod takes over
  const char *digitsStart = p;
  while (*p == '0') p++;
  const char *significant = p;
  for (; isDigit(*p); p++) mant = mant * 10 + (*p - '0');
  int digits = (int)(p - significant), scale = 0;
  bool anyDigit = p > digitsStart;
  if (*p == '.') {
    const char *fraction = ++p;
    if (mant == 0)
      while (*p == '0') p++;
    significant = p;
    for (; isDigit(*p); p++) mant = mant * 10 + (*p - '0');
    digits += (int)(p - significant);
    scale = -(int)(p - fraction);
    anyDigit = anyDigit || p > fraction;
  }
  if (!anyDigit) return false;
  if (p < end && lower(*p) == 'e') {
    const char *q = p + 1;
    bool expNegative = false;
    if (q < end && (*q == '+' || *q == '-')) expNegative = *q++ == '-';
    if (q == end || !isDigit(*q)) return false;  // "1e" and the like: the scan rules differ
    int exponent = 0;
    for (; q < end && isDigit(*q); q++)
      if (exponent < 100000) exponent = exponent * 10 + (*q - '0');
    scale += expNegative ? -exponent : exponent;
    p = q;
  }
  // Whatever follows cannot extend the token (a '.' or 'e' would have been taken above),
  // but the token must end inside the held bytes.
  if (p == end && !r->atEnd) return false;
  if (digits <= 18 && mant <= (1ull << 53) && scale >= -22 && scale <= 22) {
    // One correctly rounded operation on exact values: the same double strtod gives.
    double v = (double)mant;
    v = scale >= 0 ? v * POWERS_OF_TEN[scale] : v / POWERS_OF_TEN[-scale];
    *out = negative ? -v : v;
  } else {
    char *stop;
    *out = strtod(start, &stop);
    if (stop != p) return false;
  }
  r->pos = p - r->chunk;
  return true;
}

static bool readNumber(NumberReader *r, double *out) {
  return readNumberInPlace(r, out) || readNumberSlowly(r, out);
}

static bool readPoint(NumberReader *r, double *px, double *py, double *pz) {
  return readNumber(r, px) && readNumber(r, py) && readNumber(r, pz);
}

void readPointFile(const char *path, double *x, double *y, double *z, double *radius) {
  FILE *f = fopen(path, "rt");
  if (!f) return;
  NumberReader reader;  // about 64 KiB of stack, only while the file is read
  NumberReader *r = &reader;
  r->file = f;
  r->pos = r->len = 0;
  r->atEnd = false;
  r->chunk[0] = '\0';
  r->token = r->tokenInline;
  r->tokenCap = TOKEN_INLINE;
  int n = 0;
  while (n < MAX_POINTS && readPoint(r, &pointX[n], &pointY[n], &pointZ[n])) n++;
  double spare[3];
  bool truncated = n == MAX_POINTS && readPoint(r, &spare[0], &spare[1], &spare[2]);
  if (r->token != r->tokenInline) free(r->token);
  fclose(f);

  pointCount = n;
  printf("%d pontos lidos\n", n);
  if (truncated) printf(POINTSET_TRUNCATED_MESSAGE, MAX_POINTS);
  if (n > 0) computePrincipalAxes(x, y, z, radius);
}

// ---- Principal axes ----

void computePrincipalAxes(double *x, double *y, double *z, double *radius) {
  int n = pointCount;
  double minX = pointX[0], maxX = pointX[0];
  double minY = pointY[0], maxY = pointY[0];
  double minZ = pointZ[0], maxZ = pointZ[0];
  double sum[3] = {0.0, 0.0, 0.0};
  for (int i = 0; i < n; i++) {
    if (pointX[i] < minX) minX = pointX[i];
    if (pointX[i] > maxX) maxX = pointX[i];
    if (pointY[i] < minY) minY = pointY[i];
    if (pointY[i] > maxY) maxY = pointY[i];
    if (pointZ[i] < minZ) minZ = pointZ[i];
    if (pointZ[i] > maxZ) maxZ = pointZ[i];
    sum[0] += pointX[i];
    sum[1] += pointY[i];
    sum[2] += pointZ[i];
  }
  for (int k = 0; k < 3; k++) centroid[k] = sum[k] / n;

  *x = (minX + maxX) / 2.0;
  *y = (minY + maxY) / 2.0;
  *z = (minZ + maxZ) / 2.0;
  *radius = std::sqrt((maxX - *x) * (maxX - *x) + (maxY - *y) * (maxY - *y) + (maxZ - *z) * (maxZ - *z));

  double M[9] = {0.0}, U[9], D[3], V[9], tmp[3];
  for (int i = 0; i < n; i++) {
    double d[3] = {pointX[i] - centroid[0], pointY[i] - centroid[1], pointZ[i] - centroid[2]};
    denseOuterAdd(M, d, 3);
  }
  denseScale(M, 1.0 / n, 3, 3, M);
  densePrint("M", M, 3, 3);

  // A decomposition that did not converge still leaves its best V; the axes come from it.
  denseSvd(M, 3, 3, U, D, V, tmp);
  int i1, i2, i3;
  sortDescending3(D, &i1, &i2, &i3);
  for (int r = 0; r < 3; r++) {
    e1[r] = V[r * 3 + i1];
    e2[r] = V[r * 3 + i2];
    e3[r] = V[r * 3 + i3];
  }

  printf("\n\nEixos principais:\n");
  printf("e1=(%f,%f,%f)\n", e1[0], e1[1], e1[2]);
  printf("e2=(%f,%f,%f)\n", e2[0], e2[1], e2[2]);
  printf("e3=(%f,%f,%f)\n", e3[0], e3[1], e3[2]);
  densePrint("[U]", U, 3, 3);
  denseVecPrint("[D]", D, 3);
  densePrint("[V]", V, 3, 3);
}

void sortDescending3(const double d[3], int *first, int *second, int *third) {
  struct Order {
    int a, b, c;
  };
  // Tried in this order; the first that holds wins, which fixes how ties resolve.
  Order order = {0, 1, 2};
  if (d[1] <= d[0] && d[2] <= d[1]) order = {0, 1, 2};
  else if (d[2] <= d[0] && d[1] <= d[2]) order = {0, 2, 1};
  else if (d[0] <= d[1] && d[2] <= d[0]) order = {1, 0, 2};
  else if (d[2] <= d[1] && d[0] <= d[2]) order = {1, 2, 0};
  else if (d[1] <= d[2] && d[0] <= d[1]) order = {2, 1, 0};
  else if (d[0] <= d[2] && d[1] <= d[0]) order = {2, 0, 1};
  // No test holds only with a NaN among the values: the order stays 0, 1, 2.
  *first = order.a;
  *second = order.b;
  *third = order.c;
}
