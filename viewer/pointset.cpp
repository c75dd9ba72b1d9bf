#include "viewer/pointset.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fast_float/fast_float.h>

#include "viewer/dense.h"
#include "viewer/ply.h"

// ---- Messages of a load (console, after the count line where they follow it) ----
static const char *const POINTSET_COUNT = "%zu pontos lidos\n";
static const char *const POINTSET_OPEN_FAILED = "Nao foi possivel abrir %s: %s\n";
static const char *const POINTSET_NOT_REGULAR = "%s nao e um arquivo comum; nada foi carregado\n";
static const char *const POINTSET_NO_MEMORY = "Memoria insuficiente para os pontos de %s; nada foi carregado\n";
static const char *const POINTSET_SKIPPED = "%zu pontos ignorados: coordenada nao finita\n";
static const char *const POINTSET_NOT_A_NUMBER = "Leitura interrompida na linha %ld: o texto nao e um numero\n";
static const char *const POINTSET_TOO_LONG = "Leitura interrompida na linha %ld: numero com mais de %zu caracteres\n";
static const char *const POINTSET_READ_ERROR = "Leitura interrompida na linha %ld: %s\n";
static const char *const POINTSET_PLY_FAILED = "%s; nada foi carregado\n";  // the PLY reader's line

// Room for this many points is made at first; it doubles whenever it is full.
static const size_t POINTSET_FIRST_CAPACITY = 4096;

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
static const size_t READ_CHUNK = 64 * 1024;
static const size_t READ_WINDOW = 4096;
static const size_t TOKEN_INLINE = 256;
static const unsigned char UTF8_BOM[3] = {0xEF, 0xBB, 0xBF};

// Why the reading ended.
enum ReadStop { STOP_END, STOP_NOT_A_NUMBER, STOP_TOO_LONG, STOP_NO_MEMORY };

struct NumberReader {
  FILE *file;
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

static inline bool isSpace(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
static inline bool isDigit(int c) { return c >= '0' && c <= '9'; }
static inline bool isHexDigit(int c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
static inline int lower(int c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; }

// Skips white space and comment lines (their first non-blank character is '#'),
// counting lines; the next character, or EOF.
static int readerSkipSpace(NumberReader *r) {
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

// Appends to the token; false when the token reaches POINTSET_TOKEN_MAX or memory for a
// very long token runs out (the reading then stops).
static bool tokenAdd(NumberReader *r, char c) {
  if (r->tokenLen + 1 >= r->tokenCap) {
    if (r->tokenCap >= POINTSET_TOKEN_MAX) {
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
static bool tokenExpect(NumberReader *r, int *c, char want) {
  if (*c == EOF || lower(*c) != want || !tokenAdd(r, (char)*c)) return false;
  *c = readerNext(r);
  return true;
}

// One " %lf", a character at a time: collects a token and converts it. 1 with a number;
// 0 at the end of the file; -1 where the scan would fail (a character that cannot start
// a number, a token of which strtod can use nothing) or a stop (r->stop says which).
static int readNumberSlowly(NumberReader *r, double *out) {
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
static bool readNumberInPlace(NumberReader *r, double *out) {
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

static int readNumber(NumberReader *r, double *out) {
  return readNumberInPlace(r, out) ? 1 : readNumberSlowly(r, out);
}

// 1 with a point; 0 at the end of the file (a partial group is no point); -1 when the
// reading stops for another reason (r->stop).
static int readPoint(NumberReader *r, double p[3]) {
  for (int k = 0; k < 3; k++) {
    int got = readNumber(r, &p[k]);
    if (got != 1) return got;
  }
  return 1;
}

// The points read so far, as packed doubles that grow as needed.
struct PointBuffer {
  double *xyz;
  size_t count, capacity;
};

static bool bufferAdd(PointBuffer *b, const double p[3]) {
  if (b->count == b->capacity) {
    size_t cap = b->capacity ? 2 * b->capacity : POINTSET_FIRST_CAPACITY;
    if (cap > ((size_t)-1) / (3 * sizeof(double))) return false;
    double *grown = (double *)realloc(b->xyz, cap * 3 * sizeof(double));
    if (!grown) return false;
    b->xyz = grown;
    b->capacity = cap;
  }
  memcpy(b->xyz + 3 * b->count++, p, 3 * sizeof(double));
  return true;
}

// Opens path for reading only if it is a regular file; a FIFO or device would block or
// never end. Null after a message naming the file.
static FILE *openRegularFile(const char *path) {
  int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    printf(POINTSET_OPEN_FAILED, path, strerror(errno));
    return nullptr;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    printf(POINTSET_NOT_REGULAR, path);
    close(fd);
    return nullptr;
  }
  int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  FILE *f = fdopen(fd, "r");
  if (!f) {
    printf(POINTSET_OPEN_FAILED, path, strerror(errno));
    close(fd);
  }
  return f;
}

void pointsetInit(PointSet *set) {
  set->xyz = nullptr;
  set->rgb = nullptr;
  set->count = 0;
  for (int k = 0; k < 3; k++) {
    set->centroid[k] = 0.0;
    set->e1[k] = k == 0;
    set->e2[k] = k == 1;
    set->e3[k] = k == 2;
  }
}

void pointsetClear(PointSet *set) {
  free(set->xyz);
  free(set->rgb);
  set->xyz = nullptr;
  set->rgb = nullptr;
  set->count = 0;
}

void pointsetAdopt(PointSet *set, double *xyz, unsigned char *rgb, size_t n) {
  // Float k ends before double k begins to be overwritten: 4k + 4 <= 8k + 8.
  unsigned char *bytes = (unsigned char *)xyz;
  for (size_t k = 0; k < 3 * n; k++) {
    double d;
    memcpy(&d, bytes + k * sizeof(double), sizeof d);
    float v = (float)d;
    memcpy(bytes + k * sizeof(float), &v, sizeof v);
  }
  float *packed = nullptr;
  if (n > 0) {
    // Shrinking cannot fail in a way that matters: the larger block then stays.
    void *shrunk = realloc(xyz, 3 * n * sizeof(float));
    packed = (float *)(shrunk ? shrunk : xyz);
  } else {
    free(xyz);
    free(rgb);
    rgb = nullptr;
  }
  pointsetClear(set);
  set->xyz = packed;
  set->rgb = rgb;
  set->count = n;
}

long pointsetReadNumbers(FILE *f, double **xyz, PointReadReport *report) {
  *xyz = nullptr;
  report->skipped = 0;
  report->stop = POINTSET_STOP_END;
  report->line = 0;
  report->error = 0;
  NumberReader *r = (NumberReader *)malloc(sizeof(NumberReader));
  if (!r) return -1;
  r->file = f;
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
  int got;
  while ((got = readPoint(r, p)) == 1) {
    if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2])) {
      report->skipped++;
    } else if (!bufferAdd(&points, p)) {
      noMemory = true;
      break;
    }
  }
  if (got < 0 && r->stop == STOP_NO_MEMORY) noMemory = true;
  if (ferror(f)) {
    report->stop = POINTSET_STOP_READ_ERROR;
    report->error = errno;
  } else if (got < 0) {
    report->stop = r->stop == STOP_TOO_LONG ? POINTSET_STOP_TOO_LONG : POINTSET_STOP_NOT_A_NUMBER;
  }
  if (report->stop != POINTSET_STOP_END) report->line = r->line;
  if (r->token != r->tokenInline) free(r->token);
  free(r);
  if (noMemory) {
    free(points.xyz);
    return -1;
  }
  *xyz = points.xyz;
  return (long)points.count;
}

int readPointFile(const char *path, PointSet *set, double *x, double *y, double *z, double *radius) {
  FILE *f = openRegularFile(path);
  if (!f) return 0;
  double *xyz;
  PointReadReport report;
  long n = pointsetReadNumbers(f, &xyz, &report);
  fclose(f);
  if (n < 0) {
    printf(POINTSET_NO_MEMORY, path);
    return 0;
  }
  printf(POINTSET_COUNT, (size_t)n);
  if (report.skipped > 0) printf(POINTSET_SKIPPED, report.skipped);
  if (report.stop == POINTSET_STOP_NOT_A_NUMBER) printf(POINTSET_NOT_A_NUMBER, report.line);
  if (report.stop == POINTSET_STOP_TOO_LONG) printf(POINTSET_TOO_LONG, report.line, POINTSET_TOKEN_MAX);
  if (report.stop == POINTSET_STOP_READ_ERROR) printf(POINTSET_READ_ERROR, report.line, strerror(report.error));
  pointsetFinishLoad(set, xyz, nullptr, (size_t)n, x, y, z, radius);
  return 1;
}

template <typename Coordinate>
static void principalAxes(const Coordinate *xyz, size_t n, PointSet *set, double *x, double *y, double *z,
                          double *radius);

int pointsetReadPlyFile(const char *path, PointSet *set, double *x, double *y, double *z, double *radius) {
  char message[PLY_MESSAGE_SIZE];
  // Doubles only where floats would round the file's values (int, uint, double types):
  // float coordinates go into the set as they are, without a copy.
  PlyCloud *cloud = plyRead(path, PLY_EXACT_UNLESS_FLOAT, message, sizeof message);
  if (!cloud) {
    printf(POINTSET_PLY_FAILED, message);
    return 0;
  }
  printf(POINTSET_COUNT, cloud->count);
  if (cloud->skipped > 0) printf(POINTSET_SKIPPED, cloud->skipped);
  size_t n = cloud->count;
  unsigned char *rgb = cloud->rgb;
  cloud->rgb = nullptr;
  if (cloud->xyzExact) {
    double *xyz = cloud->xyzExact;
    cloud->xyzExact = nullptr;
    pointsetFinishLoad(set, xyz, rgb, n, x, y, z, radius);
  } else {
    if (n > 0) principalAxes(cloud->xyz, n, set, x, y, z, radius);
    float *xyz = cloud->xyz;
    cloud->xyz = nullptr;
    if (cloud->skipped > 0 && n > 0) {
      // The arrays were made for every vertex; shrinking cannot fail in a way that matters.
      void *shrunk = realloc(xyz, 3 * n * sizeof(float));
      if (shrunk) xyz = (float *)shrunk;
      shrunk = rgb ? realloc(rgb, 3 * n) : nullptr;
      if (shrunk) rgb = (unsigned char *)shrunk;
    }
    pointsetClear(set);
    set->xyz = xyz;
    set->rgb = rgb;
    set->count = n;
  }
  plyDestroy(cloud);
  return 1;
}

int pointsetLoadFile(const char *path, PointSet *set, double *x, double *y, double *z, double *radius) {
  if (plyIsPlyFile(path)) return pointsetReadPlyFile(path, set, x, y, z, radius);
  return readPointFile(path, set, x, y, z, radius);
}

void pointsetFinishLoad(PointSet *set, double *xyz, unsigned char *rgb, size_t n, double *x, double *y, double *z,
                        double *radius) {
  if (n > 0) computePrincipalAxes(xyz, n, set, x, y, z, radius);
  pointsetAdopt(set, xyz, rgb, n);
}

// ---- Principal axes ----

// Coordinates given as doubles, or as floats that are the file's values exactly: the
// arithmetic is in double either way, so both give the same report to the bit.
template <typename Coordinate>
static void principalAxes(const Coordinate *xyz, size_t n, PointSet *set, double *x, double *y, double *z,
                          double *radius) {
  double minX = xyz[0], maxX = xyz[0];
  double minY = xyz[1], maxY = xyz[1];
  double minZ = xyz[2], maxZ = xyz[2];
  double sum[3] = {0.0, 0.0, 0.0};
  for (size_t i = 0; i < n; i++) {
    const double p[3] = {(double)xyz[3 * i], (double)xyz[3 * i + 1], (double)xyz[3 * i + 2]};
    if (p[0] < minX) minX = p[0];
    if (p[0] > maxX) maxX = p[0];
    if (p[1] < minY) minY = p[1];
    if (p[1] > maxY) maxY = p[1];
    if (p[2] < minZ) minZ = p[2];
    if (p[2] > maxZ) maxZ = p[2];
    sum[0] += p[0];
    sum[1] += p[1];
    sum[2] += p[2];
  }
  double *centroid = set->centroid;
  for (int k = 0; k < 3; k++) centroid[k] = sum[k] / n;

  *x = (minX + maxX) / 2.0;
  *y = (minY + maxY) / 2.0;
  *z = (minZ + maxZ) / 2.0;
  *radius = std::sqrt((maxX - *x) * (maxX - *x) + (maxY - *y) * (maxY - *y) + (maxZ - *z) * (maxZ - *z));

  double M[9] = {0.0}, U[9], D[3], V[9], tmp[3];
  for (size_t i = 0; i < n; i++) {
    const Coordinate *p = xyz + 3 * i;
    double d[3] = {p[0] - centroid[0], p[1] - centroid[1], p[2] - centroid[2]};
    denseOuterAdd(M, d, 3);
  }
  denseScale(M, 1.0 / n, 3, 3, M);
  densePrint("M", M, 3, 3);

  // A decomposition that did not converge still leaves its best V; the axes come from it.
  denseSvd(M, 3, 3, U, D, V, tmp);
  int i1, i2, i3;
  sortDescending3(D, &i1, &i2, &i3);
  for (int r = 0; r < 3; r++) {
    set->e1[r] = V[r * 3 + i1];
    set->e2[r] = V[r * 3 + i2];
    set->e3[r] = V[r * 3 + i3];
  }

  printf("\n\nEixos principais:\n");
  printf("e1=(%f,%f,%f)\n", set->e1[0], set->e1[1], set->e1[2]);
  printf("e2=(%f,%f,%f)\n", set->e2[0], set->e2[1], set->e2[2]);
  printf("e3=(%f,%f,%f)\n", set->e3[0], set->e3[1], set->e3[2]);
  densePrint("[U]", U, 3, 3);
  denseVecPrint("[D]", D, 3);
  densePrint("[V]", V, 3, 3);
}

void computePrincipalAxes(const double *xyz, size_t n, PointSet *set, double *x, double *y, double *z,
                          double *radius) {
  principalAxes(xyz, n, set, x, y, z, radius);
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
