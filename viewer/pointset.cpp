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

#include "formats/stl.h"
#include "viewer/mesh.h"
#include "viewer/ply.h"

// ---- Messages of a load (console; the failure lines without their line end) ----
static const char *const POINTSET_COUNT = "%zu pontos lidos\n";
static const char *const POINTSET_OPEN_FAILED = "Nao foi possivel abrir %s: %s";
static const char *const POINTSET_NOT_REGULAR_LINE = "%s nao e um arquivo comum; nada foi carregado";
static const char *const POINTSET_NO_MEMORY_LINE = "Memoria insuficiente para os pontos de %s; nada foi carregado";
static const char *const POINTSET_SKIPPED = "%zu pontos ignorados: coordenada nao finita\n";
static const char *const POINTSET_NOT_A_NUMBER = "Leitura interrompida na linha %ld: o texto nao e um numero\n";
static const char *const POINTSET_TOO_LONG = "Leitura interrompida na linha %ld: numero com mais de %zu caracteres\n";
static const char *const POINTSET_READ_ERROR = "Leitura interrompida na linha %ld: %s\n";
static const char *const POINTSET_PLY_FAILED = "%s; nada foi carregado";  // the PLY or STL reader's line
static const char *const POINTSET_FACES = "\n%zu faces lidas\n";  // after the axes' report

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
// never end. Null after writing the failure line, naming the file, into report.
static FILE *openRegularFile(const char *path, PointsetReport *report) {
  int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    report->why = POINTSET_CANNOT_OPEN;
    report->error = errno;
    snprintf(report->failure, sizeof report->failure, POINTSET_OPEN_FAILED, path, strerror(errno));
    return nullptr;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    report->why = POINTSET_NOT_REGULAR;
    snprintf(report->failure, sizeof report->failure, POINTSET_NOT_REGULAR_LINE, path);
    close(fd);
    return nullptr;
  }
  int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  FILE *f = fdopen(fd, "r");
  if (!f) {
    report->why = POINTSET_CANNOT_OPEN;
    report->error = errno;
    snprintf(report->failure, sizeof report->failure, POINTSET_OPEN_FAILED, path, strerror(errno));
    close(fd);
  }
  return f;
}

void pointsetInit(PointSet *set) {
  set->xyz = nullptr;
  set->rgb = nullptr;
  set->count = 0;
  set->triangles = nullptr;
  set->triangleCount = 0;
  set->normals = nullptr;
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
  free(set->triangles);
  free(set->normals);
  set->xyz = nullptr;
  set->rgb = nullptr;
  set->count = 0;
  set->triangles = nullptr;
  set->triangleCount = 0;
  set->normals = nullptr;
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

// ---- Loads ----

// A fresh report: nothing loaded yet, nothing read.
static void reportStart(PointsetReport *report) {
  report->loaded = 0;
  report->why = POINTSET_LOADED;
  report->counted = 0;
  report->failure[0] = '\0';
  report->fault[0] = '\0';
  report->format = nullptr;
  report->faces = 0;
  report->error = 0;
  report->count = 0;
  report->read.skipped = 0;
  report->read.stop = POINTSET_STOP_END;
  report->read.line = 0;
  report->read.error = 0;
  report->hasAxes = 0;
}

// The set takes the statistics of a load that kept points.
static void takeAxes(PointSet *set, const PointsetReport *report) {
  if (!report->hasAxes) return;
  for (int k = 0; k < 3; k++) {
    set->centroid[k] = report->axes.centroid[k];
    set->e1[k] = report->axes.e1[k];
    set->e2[k] = report->axes.e2[k];
    set->e3[k] = report->axes.e3[k];
  }
}

// A reader's "PATH: fault" line: the fault alone serves the status line; a fault of
// memory is no malformed file.
static void readerFailed(const char *path, const char *message, PointsetReport *report) {
  size_t pathLength = strlen(path);
  const char *fault = strncmp(message, path, pathLength) == 0 && strncmp(message + pathLength, ": ", 2) == 0
                          ? message + pathLength + 2
                          : message;
  report->why = strstr(message, "not enough memory") ? POINTSET_NO_MEMORY : POINTSET_MALFORMED;
  snprintf(report->fault, sizeof report->fault, "%s", fault);
  snprintf(report->failure, sizeof report->failure, POINTSET_PLY_FAILED, message);
}

int pointsetLoadList(const char *path, PointSet *set, PointsetReport *report) {
  reportStart(report);
  FILE *f = openRegularFile(path, report);
  if (!f) return 0;
  double *xyz;
  long n = pointsetReadNumbers(f, &xyz, &report->read);
  fclose(f);
  if (n < 0) {
    report->why = POINTSET_NO_MEMORY;
    snprintf(report->failure, sizeof report->failure, POINTSET_NO_MEMORY_LINE, path);
    return 0;
  }
  report->counted = 1;
  report->count = (size_t)n;
  if (n == 0) {
    report->why = POINTSET_NO_POINT;
    free(xyz);
    return 0;
  }
  axesCompute(xyz, (size_t)n, &report->axes);
  report->hasAxes = 1;
  takeAxes(set, report);
  pointsetAdopt(set, xyz, nullptr, (size_t)n);
  report->loaded = 1;
  return 1;
}

int pointsetLoadPly(const char *path, PointSet *set, PointsetReport *report) {
  reportStart(report);
  char message[PLY_MESSAGE_SIZE];
  // Doubles only where floats would round the file's values (int, uint, double types):
  // float coordinates go into the set as they are, without a copy.
  report->format = "PLY";
  PlyCloud *cloud = plyRead(path, PLY_EXACT_UNLESS_FLOAT, message, sizeof message);
  if (!cloud) {
    readerFailed(path, message, report);
    return 0;
  }
  size_t n = cloud->count;
  report->counted = 1;
  report->count = n;
  report->read.skipped = cloud->skipped;
  if (n == 0) {
    report->why = POINTSET_NO_POINT;
    plyDestroy(cloud);
    return 0;
  }
  report->hasAxes = 1;
  unsigned char *rgb = cloud->rgb;
  cloud->rgb = nullptr;
  if (cloud->xyzExact) {
    double *xyz = cloud->xyzExact;
    cloud->xyzExact = nullptr;
    axesCompute(xyz, n, &report->axes);
    takeAxes(set, report);
    pointsetAdopt(set, xyz, rgb, n);
  } else {
    axesComputeFloat(cloud->xyz, n, &report->axes);
    takeAxes(set, report);
    float *xyz = cloud->xyz;
    cloud->xyz = nullptr;
    if (cloud->skipped > 0) {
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
  report->loaded = 1;
  return 1;
}

int pointsetLoadStl(const char *path, PointSet *set, PointsetReport *report) {
  reportStart(report);
  report->format = "STL";
  char message[STL_MESSAGE_SIZE];
  StlMesh *mesh = stlRead(path, message, sizeof message);
  if (!mesh) {
    readerFailed(path, message, report);
    return 0;
  }
  size_t n = 3 * mesh->triangles;
  report->counted = 1;
  report->count = n;
  report->read.skipped = 3 * mesh->skipped;
  report->faces = mesh->triangles;
  if (n == 0) {
    report->why = POINTSET_NO_POINT;
    stlDestroy(mesh);
    return 0;
  }
  uint32_t *triangles = n <= UINT32_MAX ? (uint32_t *)malloc(n * sizeof(uint32_t)) : nullptr;
  float *normals = (float *)malloc(3 * n * sizeof(float));
  if (!triangles || !normals) {
    free(triangles);
    free(normals);
    stlDestroy(mesh);
    report->counted = 0;
    report->why = POINTSET_NO_MEMORY;
    snprintf(report->failure, sizeof report->failure, POINTSET_NO_MEMORY_LINE, path);
    return 0;
  }
  for (size_t i = 0; i < n; i++) triangles[i] = (uint32_t)i;
  meshFlatNormals(mesh->xyz, mesh->triangles, normals);
  axesComputeFloat(mesh->xyz, n, &report->axes);
  report->hasAxes = 1;
  takeAxes(set, report);
  pointsetClear(set);
  set->xyz = mesh->xyz;
  set->count = n;
  set->triangles = triangles;
  set->triangleCount = mesh->triangles;
  set->normals = normals;
  mesh->xyz = nullptr;
  stlDestroy(mesh);
  report->loaded = 1;
  return 1;
}

int pointsetLoad(const char *path, PointSet *set, PointsetReport *report) {
  if (plyIsPlyFile(path)) return pointsetLoadPly(path, set, report);
  if (stlIsStlFile(path)) return pointsetLoadStl(path, set, report);
  return pointsetLoadList(path, set, report);
}

void pointsetPrintReport(const PointsetReport *report) {
  if (!report->counted) {
    printf("%s\n", report->failure);
    return;
  }
  const PointReadReport *read = &report->read;
  printf(POINTSET_COUNT, report->count);
  if (read->skipped > 0) printf(POINTSET_SKIPPED, read->skipped);
  if (read->stop == POINTSET_STOP_NOT_A_NUMBER) printf(POINTSET_NOT_A_NUMBER, read->line);
  if (read->stop == POINTSET_STOP_TOO_LONG) printf(POINTSET_TOO_LONG, read->line, POINTSET_TOKEN_MAX);
  if (read->stop == POINTSET_STOP_READ_ERROR) printf(POINTSET_READ_ERROR, read->line, strerror(read->error));
  if (report->hasAxes) axesPrint(&report->axes);
  if (report->faces > 0) printf(POINTSET_FACES, report->faces);
}

// Prints the report and hands back the framing of a load that kept points.
static int printed(int result, const PointsetReport *report, double *x, double *y, double *z, double *radius) {
  pointsetPrintReport(report);
  if (report->hasAxes) {
    *x = report->axes.centre[0];
    *y = report->axes.centre[1];
    *z = report->axes.centre[2];
    *radius = report->axes.radius;
  }
  return result;
}

int readPointFile(const char *path, PointSet *set, double *x, double *y, double *z, double *radius) {
  PointsetReport report;
  int result = pointsetLoadList(path, set, &report);
  return printed(result, &report, x, y, z, radius);
}

int pointsetLoadFile(const char *path, PointSet *set, double *x, double *y, double *z, double *radius) {
  PointsetReport report;
  int result = pointsetLoad(path, set, &report);
  return printed(result, &report, x, y, z, radius);
}
