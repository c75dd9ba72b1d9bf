#include "formats/ply.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fast_float/fast_float.h>

#include "formats/file.h"

// Bytes held from the file at a time; the header, a vertex record and an ascii token
// always fit.
static const size_t PLY_CHUNK = 256 * 1024;
static const size_t PLY_NAME_SIZE = 64;  // element and property names kept for messages
static const double PLY_FLOAT_MAX = FLT_MAX;  // beyond it a coordinate is no float
static const size_t PLY_HUGE_PAGE = 2 * 1024 * 1024;

// ---- Types ----

namespace {
enum PlyType { T_INT8, T_UINT8, T_INT16, T_UINT16, T_INT32, T_UINT32, T_FLOAT32, T_FLOAT64 };
}  // namespace

static const struct {
  const char *name, *sizedName;
  int size;
} PLY_TYPES[] = {{"char", "int8", 1},    {"uchar", "uint8", 1},    {"short", "int16", 2},
                 {"ushort", "uint16", 2}, {"int", "int32", 4},      {"uint", "uint32", 4},
                 {"float", "float32", 4}, {"double", "float64", 8}};
static const int PLY_TYPE_COUNT = (int)(sizeof PLY_TYPES / sizeof PLY_TYPES[0]);

namespace {
enum Role { R_OTHER, R_X, R_Y, R_Z, R_RED, R_GREEN, R_BLUE, R_NX, R_NY, R_NZ, R_ROLES };
}  // namespace
static const char *const ROLE_NAMES[R_ROLES] = {"", "x", "y", "z", "red", "green", "blue", "nx", "ny", "nz"};
// The face element's list of corners (a role of its own, outside the vertices' roles).
static const int R_CORNERS = R_ROLES;
static const char *const CORNER_NAMES[] = {"vertex_indices", "vertex_index"};
// A polygon of more corners than this ends the reading of the faces.
static const int PLY_MAX_CORNERS = 1024;

namespace {
enum Format { F_ASCII, F_LITTLE, F_BIG };

struct Property {
  int type;
  int list;       // 1: a list, countType items of type
  int countType;
  int role;
};

struct Element {
  char name[PLY_NAME_SIZE];
  unsigned long long count;
  int first, properties;  // range in the property table
};

struct Header {
  int format;
  int elements, properties;
  Element element[PLY_MAX_ELEMENTS];
  Property property[PLY_MAX_PROPERTIES];
};
}  // namespace

// ---- Byte source: a file read in chunks, or bytes in memory ----

namespace {
struct Source {
  int fd;                   // -1 for memory
  const unsigned char *data;
  size_t len, pos;          // held bytes and cursor
  unsigned long long before;  // bytes of the file before data[0]
  unsigned long long size;  // the file's size (fstat) or the memory's
  int atEnd;
  int readError;
  unsigned char *buffer;    // owned, PLY_CHUNK + 1 bytes, for a file
  const ProgressHook *progress;  // told at each fill, or null
};
}  // namespace

// Keeps the unread bytes and tops the buffer up.
static void sourceFill(Source *s) {
  if (s->fd < 0 || s->atEnd) return;
  size_t keep = s->len - s->pos;
  memmove(s->buffer, s->buffer + s->pos, keep);
  s->before += s->pos;
  s->pos = 0;
  s->len = keep;
  while (s->len < PLY_CHUNK) {
    ssize_t got = read(s->fd, s->buffer + s->len, PLY_CHUNK - s->len);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) s->readError = errno;
    if (got <= 0) {
      s->atEnd = 1;
      break;
    }
    s->len += (size_t)got;
  }
  s->data = s->buffer;
  progressTell(s->progress, s->before, s->size);
}

// At least n (<= PLY_CHUNK) bytes at the cursor? Fills as needed.
static inline int sourceHas(Source *s, size_t n) {
  if (s->len - s->pos >= n) return 1;
  sourceFill(s);
  return s->len - s->pos >= n;
}

static unsigned long long sourceOffset(const Source *s) { return s->before + s->pos; }

static unsigned long long sourceRemaining(const Source *s) {
  unsigned long long at = sourceOffset(s);
  return s->size > at ? s->size - at : 0;
}

// Skips n bytes; 0 when the data end first.
static int sourceSkip(Source *s, unsigned long long n) {
  size_t held = s->len - s->pos;
  if (n <= held) {
    s->pos += (size_t)n;
    return 1;
  }
  if (s->fd < 0) return 0;
  n -= held;
  s->before += s->len;
  s->pos = s->len = 0;
  if (n > sourceRemaining(s) || lseek(s->fd, (off_t)n, SEEK_CUR) < 0) return 0;
  s->before += n;
  return 1;
}

// ---- Messages ----

namespace {
struct Reader {
  const char *name;
  char *message;
  size_t messageSize;
  Source src;
  Header h;
};
}  // namespace

static int fail(Reader *r, const char *format, ...) __attribute__((format(printf, 2, 3)));
static int fail(Reader *r, const char *format, ...) {
  if (r->messageSize == 0) return 0;
  int n = snprintf(r->message, r->messageSize, "%s: ", r->name);
  if (n >= 0 && (size_t)n < r->messageSize) {
    va_list ap;
    va_start(ap, format);
    vsnprintf(r->message + n, r->messageSize - n, format, ap);
    va_end(ap);
  }
  return 0;
}

// ---- Header ----

static const char *const PLY_FORMAT_NAMES[] = {"ascii", "binary_little_endian",
                                               "binary_big_endian"};

static int isBlank(int c) { return c == ' ' || c == '\t'; }

// Splits a line into at most max words (pointers into line, which is changed).
static int splitWords(char *line, char **words, int max) {
  int n = 0;
  char *p = line;
  while (*p) {
    while (isBlank(*p)) p++;
    if (!*p) break;
    if (n == max) return max + 1;
    words[n++] = p;
    while (*p && !isBlank(*p)) p++;
    if (*p) *p++ = '\0';
  }
  return n;
}

static int typeOf(const char *word) {
  for (int t = 0; t < PLY_TYPE_COUNT; t++)
    if (!strcmp(word, PLY_TYPES[t].name) || !strcmp(word, PLY_TYPES[t].sizedName)) return t;
  return -1;
}

static int parseCount(const char *word, unsigned long long *out) {
  if (!*word) return 0;
  unsigned long long v = 0;
  for (const char *p = word; *p; p++) {
    if (*p < '0' || *p > '9') return 0;
    unsigned d = (unsigned)(*p - '0');
    if (v > (ULLONG_MAX - d) / 10) return 0;
    v = v * 10 + d;
  }
  *out = v;
  return 1;
}

static void copyName(char *to, const char *from) {
  snprintf(to, PLY_NAME_SIZE, "%s", from);
}

// One header line (no line end); 1 to go on, 2 at end_header, 0 after a message.
static int headerLine(Reader *r, char *line, int number, int *gotFormat) {
  Header *h = &r->h;
  char *w[8];
  int n = splitWords(line, w, 7);
  if (n == 0) return fail(r, "header line %d is empty", number);
  if (!strcmp(w[0], "comment") || !strcmp(w[0], "obj_info")) return 1;
  if (!strcmp(w[0], "end_header")) {
    if (n != 1) return fail(r, "header line %d: words after end_header", number);
    return 2;
  }
  if (!strcmp(w[0], "format")) {
    if (*gotFormat) return fail(r, "header line %d: a second format line", number);
    if (n != 3) return fail(r, "header line %d: format needs a name and a version", number);
    int f = -1;
    for (int i = 0; i < 3; i++)
      if (!strcmp(w[1], PLY_FORMAT_NAMES[i])) f = i;
    if (f < 0) return fail(r, "header line %d: unknown format '%.40s'", number, w[1]);
    if (strcmp(w[2], "1.0") != 0)
      return fail(r, "header line %d: unsupported version '%.20s' (1.0 is read)", number, w[2]);
    h->format = f;
    *gotFormat = 1;
    return 1;
  }
  if (!*gotFormat) return fail(r, "header line %d: '%.40s' before the format line", number, w[0]);
  if (!strcmp(w[0], "element")) {
    if (n != 3) return fail(r, "header line %d: element needs a name and a count", number);
    if (h->elements == PLY_MAX_ELEMENTS)
      return fail(r, "more than %d elements", PLY_MAX_ELEMENTS);
    Element *e = &h->element[h->elements];
    if (!parseCount(w[2], &e->count))
      return fail(r, "header line %d: bad count '%.40s' of element '%.40s'", number, w[2], w[1]);
    copyName(e->name, w[1]);
    e->first = h->properties;
    e->properties = 0;
    h->elements++;
    return 1;
  }
  if (!strcmp(w[0], "property")) {
    if (h->elements == 0)
      return fail(r, "header line %d: a property before any element", number);
    if (h->properties == PLY_MAX_PROPERTIES)
      return fail(r, "more than %d properties", PLY_MAX_PROPERTIES);
    Element *e = &h->element[h->elements - 1];
    Property *p = &h->property[h->properties];
    p->role = R_OTHER;
    const char *name;
    if (n >= 2 && !strcmp(w[1], "list")) {
      if (n != 5)
        return fail(r, "header line %d: a list property needs two types and a name", number);
      p->list = 1;
      p->countType = typeOf(w[2]);
      p->type = typeOf(w[3]);
      if (p->countType < 0) return fail(r, "header line %d: unknown type '%.40s'", number, w[2]);
      if (p->type < 0) return fail(r, "header line %d: unknown type '%.40s'", number, w[3]);
      if (p->countType >= T_FLOAT32)
        return fail(r, "header line %d: list count type '%s' is not an integer type", number, w[2]);
      name = w[4];
    } else {
      if (n != 3) return fail(r, "header line %d: a property needs a type and a name", number);
      p->list = 0;
      p->countType = -1;
      p->type = typeOf(w[1]);
      if (p->type < 0) return fail(r, "header line %d: unknown type '%.40s'", number, w[1]);
      name = w[2];
    }
    if (!strcmp(e->name, "vertex")) {
      for (int role = R_X; role < R_ROLES; role++)
        if (!strcmp(name, ROLE_NAMES[role])) p->role = role;
      if (p->list)
        return fail(r, "header line %d: list property '%.40s' on vertices", number, name);
      for (int i = e->first; i < h->properties; i++)
        if (p->role != R_OTHER && h->property[i].role == p->role)
          return fail(r, "header line %d: a second vertex property '%s'", number, name);
    }
    if (!strcmp(e->name, "face") && p->list)
      for (const char *corners : CORNER_NAMES)
        if (!strcmp(name, corners)) p->role = R_CORNERS;
    e->properties++;
    h->properties++;
    return 1;
  }
  return fail(r, "header line %d: unknown keyword '%.40s'", number, w[0]);
}

// Reads the header up to and including the end_header line; 1, or 0 after a message.
static int readHeader(Reader *r) {
  Source *s = &r->src;
  sourceHas(s, PLY_MAX_HEADER);
  if (s->readError) return fail(r, "cannot be read: %s", strerror(s->readError));
  const size_t held = s->len - s->pos;
  const size_t avail = held < PLY_MAX_HEADER ? held : PLY_MAX_HEADER;
  const unsigned char *d = s->data + s->pos;
  if (avail < 4 || memcmp(d, "ply", 3) != 0 || (d[3] != '\n' && d[3] != '\r'))
    return fail(r, "not a PLY file (the first line is not \"ply\")");
  char line[PLY_MAX_TOKEN * 2];
  int gotFormat = 0;
  size_t at = 0;
  for (int number = 1;; number++) {
    const unsigned char *end = (const unsigned char *)memchr(d + at, '\n', avail - at);
    if (!end) {
      if (avail >= PLY_MAX_HEADER)
        return fail(r, "no end_header within the first %zu bytes", PLY_MAX_HEADER);
      return fail(r, "the header ends without end_header");
    }
    size_t len = (size_t)(end - (d + at));
    const size_t next = at + len + 1;
    if (len > 0 && d[at + len - 1] == '\r') len--;
    if (len >= sizeof line) return fail(r, "header line %d is too long", number);
    memcpy(line, d + at, len);
    line[len] = '\0';
    if (memchr(line, '\0', len)) return fail(r, "header line %d holds a zero byte", number);
    at = next;
    if (number == 1) continue;  // "ply"
    int k = headerLine(r, line, number, &gotFormat);
    if (k == 0) return 0;
    if (k == 2) break;
  }
  if (!gotFormat) return fail(r, "the header has no format line");
  s->pos += at;
  return 1;
}

// ---- Binary data ----

static inline uint64_t loadBits(const unsigned char *p, int size, int big) {
  uint64_t v = 0;
  if (big)
    for (int i = 0; i < size; i++) v = (v << 8) | p[i];
  else
    for (int i = size - 1; i >= 0; i--) v = (v << 8) | p[i];
  return v;
}

static inline double decodeBinary(const unsigned char *p, int type, int big) {
  switch (type) {
    case T_INT8: return (int8_t)p[0];
    case T_UINT8: return p[0];
    case T_INT16: return (int16_t)(uint16_t)loadBits(p, 2, big);
    case T_UINT16: return (uint16_t)loadBits(p, 2, big);
    case T_INT32: return (int32_t)(uint32_t)loadBits(p, 4, big);
    case T_UINT32: return (uint32_t)loadBits(p, 4, big);
    case T_FLOAT32: {
      uint32_t u = (uint32_t)loadBits(p, 4, big);
      float f;
      memcpy(&f, &u, sizeof f);
      return f;
    }
    default: {
      uint64_t u = loadBits(p, 8, big);
      double f;
      memcpy(&f, &u, sizeof f);
      return f;
    }
  }
}

// Size of an element's record without lists, and whether it has lists.
static unsigned long long fixedSize(const Header *h, const Element *e, int *hasList) {
  unsigned long long size = 0;
  *hasList = 0;
  for (int i = e->first; i < e->first + e->properties; i++) {
    const Property *p = &h->property[i];
    if (p->list) {
      *hasList = 1;
      size += PLY_TYPES[p->countType].size;
    } else {
      size += PLY_TYPES[p->type].size;
    }
  }
  return size;
}

// Skips a whole binary element; 1, or 0 after a message.
static int skipBinary(Reader *r, const Element *e) {
  Source *s = &r->src;
  const int big = r->h.format == F_BIG;
  int hasList;
  const unsigned long long size = fixedSize(&r->h, e, &hasList);
  if (size == 0) return 1;
  if (e->count > sourceRemaining(s) / size)
    return fail(r, "element '%s' holds %llu records, more than the data can hold", e->name,
                e->count);
  if (!hasList) {
    if (!sourceSkip(s, e->count * size))
      return fail(r, "the data end inside element '%s'", e->name);
    return 1;
  }
  for (unsigned long long k = 0; k < e->count; k++)
    for (int i = e->first; i < e->first + e->properties; i++) {
      const Property *p = &r->h.property[i];
      if (!p->list) {
        if (!sourceSkip(s, PLY_TYPES[p->type].size))
          return fail(r, "the data end inside element '%s'", e->name);
        continue;
      }
      const int cs = PLY_TYPES[p->countType].size;
      if (!sourceHas(s, cs)) return fail(r, "the data end inside element '%s'", e->name);
      const double items = decodeBinary(s->data + s->pos, p->countType, big);
      s->pos += cs;
      if (items < 0) return fail(r, "a negative list length in element '%s'", e->name);
      if (!sourceSkip(s, (unsigned long long)items * PLY_TYPES[p->type].size))
        return fail(r, "the data end inside element '%s'", e->name);
    }
  return 1;
}

// ---- Ascii data ----

static inline int isSpace(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The next token; 1 with [*start, *end) in the held bytes, 0 at the end of the data,
// -1 for a token longer than PLY_MAX_TOKEN.
static int nextToken(Source *s, const char **start, const char **end) {
  for (;;) {
    while (s->pos < s->len && isSpace(s->data[s->pos])) s->pos++;
    if (s->pos < s->len) break;
    if (s->fd < 0 || s->atEnd) return 0;
    sourceFill(s);
  }
  size_t e = s->pos;
  for (;;) {
    while (e < s->len && !isSpace(s->data[e])) e++;
    if (e - s->pos > PLY_MAX_TOKEN) return -1;
    if (e < s->len || s->fd < 0 || s->atEnd) break;
    const size_t offset = e - s->pos;
    sourceFill(s);
    e = s->pos + offset;
  }
  *start = (const char *)s->data + s->pos;
  *end = (const char *)s->data + e;
  s->pos = e;
  return 1;
}

// An ascii number; 1, or 0 when the token is not one.
static int parseNumber(const char *start, const char *end, double *out) {
  if (start < end && *start == '+') start++;
  if (start == end || *start == '+') return 0;
  fast_float::from_chars_result res = fast_float::from_chars(start, end, *out);
  return res.ec == std::errc() && res.ptr == end;
}

// The next ascii value of the data; 1, or 0 after a message naming what was read.
static int asciiValue(Reader *r, const char *what, unsigned long long index, double *out) {
  const char *a, *b;
  int t = nextToken(&r->src, &a, &b);
  if (t == 0) return fail(r, "the data end inside %s %llu", what, index);
  if (t < 0) return fail(r, "a token of more than %zu characters in %s %llu", PLY_MAX_TOKEN,
                         what, index);
  if (!parseNumber(a, b, out))
    return fail(r, "'%.*s' in %s %llu is not a number", (int)(b - a > 40 ? 40 : b - a), a, what,
                index);
  return 1;
}

// Fewest bytes an ascii record of this many values takes: a character and a separator each.
static int asciiCountFits(const Source *s, unsigned long long count, unsigned long long values) {
  if (values == 0) return 1;
  return count <= (sourceRemaining(s) + 1) / (2 * values);
}

static int skipAscii(Reader *r, const Element *e) {
  unsigned long long scalars = 0;
  for (int i = e->first; i < e->first + e->properties; i++) scalars++;
  if (!asciiCountFits(&r->src, e->count, scalars))
    return fail(r, "element '%s' holds %llu records, more than the data can hold", e->name,
                e->count);
  double v, item;
  for (unsigned long long k = 0; k < e->count; k++)
    for (int i = e->first; i < e->first + e->properties; i++) {
      const Property *p = &r->h.property[i];
      if (!asciiValue(r, e->name, k, &v)) return 0;
      if (!p->list) continue;
      if (!(v >= 0) || v != std::floor(v))
        return fail(r, "a bad list length in element '%s' %llu", e->name, k);
      // Each item takes at least one byte, so the data end stops a huge length.
      for (double j = 0; j < v; j++)
        if (!asciiValue(r, e->name, k, &item)) return 0;
    }
  return 1;
}

// ---- Vertices ----

// An output array, for free and realloc like malloc's. Where the kernel leaves huge
// pages to the program's advice, an array of a huge page or more is placed and sized on
// them and asks for them: its first touch then faults once every 2 MB instead of every
// 4 KB, which on a virtual machine costs more than the reading itself.
static void *allocateArray(size_t bytes) {
#ifdef MADV_HUGEPAGE
  if (bytes >= PLY_HUGE_PAGE && bytes <= SIZE_MAX - PLY_HUGE_PAGE) {
    size_t size = (bytes + PLY_HUGE_PAGE - 1) / PLY_HUGE_PAGE * PLY_HUGE_PAGE;
    void *p = aligned_alloc(PLY_HUGE_PAGE, size);
    if (p) madvise(p, size, MADV_HUGEPAGE);  // advice only: its failure changes nothing
    return p;
  }
#endif
  return malloc(bytes);
}

static inline unsigned char colourByte(double v, int type) {
  if (type == T_FLOAT32 || type == T_FLOAT64)
    v *= 255.0;
  else if (type == T_UINT16)
    v *= 255.0 / 65535.0;
  // Rounded, since an ascii file may give any number for any type.
  v += 0.5;
  if (!(v > 0)) return 0;
  return v >= 255 ? 255 : (unsigned char)v;
}

// Where the vertex element's wanted values sit in a binary record.
namespace {
struct Slot {
  int offset, type, role;
};

struct Output {
  PlyCloud *cloud;
  int colour;
  int colourType[3];
  int normal;                      // nx, ny and nz are there
  unsigned long long *skippedAt;   // file indices of the vertices left out (for faces)
  size_t skippedCap;
  int skippedLost;                 // memory for skippedAt ran out: faces cannot be mapped
};
}  // namespace

// Counts a vertex left out and remembers its index in the file, for the faces.
static void skipVertex(Output *o) {
  PlyCloud *c = o->cloud;
  const unsigned long long at = c->count + c->skipped;
  c->skipped++;
  if (o->skippedLost) return;
  if (c->skipped > o->skippedCap) {
    size_t cap = o->skippedCap ? 2 * o->skippedCap : 64;
    void *grown = realloc(o->skippedAt, cap * sizeof *o->skippedAt);
    if (!grown) {
      o->skippedLost = 1;
      return;
    }
    o->skippedAt = (unsigned long long *)grown;
    o->skippedCap = cap;
  }
  o->skippedAt[c->skipped - 1] = at;
}

// Stores one vertex, or counts it as skipped.
static inline void keep(Output *o, const double v[R_ROLES]) {
  PlyCloud *c = o->cloud;
  const double x = v[R_X], y = v[R_Y], z = v[R_Z];
  if (!(std::fabs(x) <= PLY_FLOAT_MAX && std::fabs(y) <= PLY_FLOAT_MAX &&
        std::fabs(z) <= PLY_FLOAT_MAX)) {
    skipVertex(o);
    return;
  }
  const size_t i = 3 * c->count++;
  c->xyz[i] = (float)x;
  c->xyz[i + 1] = (float)y;
  c->xyz[i + 2] = (float)z;
  if (c->xyzExact) {
    c->xyzExact[i] = x;
    c->xyzExact[i + 1] = y;
    c->xyzExact[i + 2] = z;
  }
  if (o->colour) {
    c->rgb[i] = colourByte(v[R_RED], o->colourType[0]);
    c->rgb[i + 1] = colourByte(v[R_GREEN], o->colourType[1]);
    c->rgb[i + 2] = colourByte(v[R_BLUE], o->colourType[2]);
  }
  if (o->normal) {
    c->normals[i] = (float)v[R_NX];
    c->normals[i + 1] = (float)v[R_NY];
    c->normals[i + 2] = (float)v[R_NZ];
  }
}

// lumistrip's layout and most others: little-endian floats x, y, z side by side, and
// uchar colours, on a little-endian host. Copied without decoding.
static int plainLayout(const Slot *slots, int slotCount, int format) {
  if (format != F_LITTLE || __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__) return 0;
  int at[R_ROLES];
  for (int j = 0; j < slotCount; j++) {
    const int role = slots[j].role;
    if (slots[j].type != (role <= R_Z ? T_FLOAT32 : T_UINT8)) return 0;
    at[role] = slots[j].offset;
  }
  return at[R_Y] == at[R_X] + 4 && at[R_Z] == at[R_X] + 8;
}

static int readVerticesBinary(Reader *r, const Element *e, Output *o) {
  Source *s = &r->src;
  const int big = r->h.format == F_BIG;
  Slot slots[R_ROLES];
  int slotCount = 0, offset = 0, at[R_ROLES] = {0};
  for (int i = e->first; i < e->first + e->properties; i++) {
    const Property *p = &r->h.property[i];
    const int colour = p->role >= R_RED && p->role <= R_BLUE, normal = p->role >= R_NX && p->role <= R_NZ;
    if (p->role != R_OTHER && (p->role <= R_Z || (o->colour && colour) || (o->normal && normal))) {
      slots[slotCount++] = Slot{offset, p->type, p->role};
      at[p->role] = offset;
    }
    offset += PLY_TYPES[p->type].size;
  }
  const size_t record = (size_t)offset;
  const int plain = !o->normal && plainLayout(slots, slotCount, r->h.format);
  PlyCloud *c = o->cloud;
  double v[R_ROLES] = {0};
  for (unsigned long long k = 0; k < e->count;) {
    if (!sourceHas(s, record)) {
      if (s->readError) return fail(r, "cannot be read: %s", strerror(s->readError));
      return fail(r, "the data end inside vertex %llu of %llu", k, e->count);
    }
    // Every whole record that the buffer holds, without further checks.
    unsigned long long n = (s->len - s->pos) / record;
    if (n > e->count - k) n = e->count - k;
    const unsigned char *rec = s->data + s->pos;
    if (plain) {
      for (unsigned long long j = 0; j < n; j++, rec += record) {
        float f[3];
        memcpy(f, rec + at[R_X], sizeof f);
        if (!(std::isfinite(f[0]) && std::isfinite(f[1]) && std::isfinite(f[2]))) {
          skipVertex(o);
          continue;
        }
        const size_t i = 3 * c->count++;
        memcpy(c->xyz + i, f, sizeof f);
        if (c->xyzExact) {
          c->xyzExact[i] = f[0];
          c->xyzExact[i + 1] = f[1];
          c->xyzExact[i + 2] = f[2];
        }
        if (o->colour) {
          c->rgb[i] = rec[at[R_RED]];
          c->rgb[i + 1] = rec[at[R_GREEN]];
          c->rgb[i + 2] = rec[at[R_BLUE]];
        }
      }
    } else {
      for (unsigned long long j = 0; j < n; j++, rec += record) {
        for (int q = 0; q < slotCount; q++)
          v[slots[q].role] = decodeBinary(rec + slots[q].offset, slots[q].type, big);
        keep(o, v);
      }
    }
    s->pos += (size_t)(n * record);
    k += n;
  }
  return 1;
}

static int readVerticesAscii(Reader *r, const Element *e, Output *o) {
  double v[R_ROLES] = {0}, value;
  for (unsigned long long k = 0; k < e->count; k++) {
    for (int i = e->first; i < e->first + e->properties; i++) {
      if (!asciiValue(r, "vertex", k, &value)) return 0;
      v[r->h.property[i].role] = value;
    }
    keep(o, v);
  }
  if (r->src.readError) return fail(r, "cannot be read: %s", strerror(r->src.readError));
  return 1;
}

// Checks the vertex element, sizes the record from the data left, and reads it.
static PlyCloud *readVertices(Reader *r, const Element *e, int keepExact, Output *out) {
  int found[R_ROLES] = {0};
  for (int i = e->first; i < e->first + e->properties; i++) found[r->h.property[i].role] = 1;
  for (int role = R_X; role <= R_Z; role++)
    if (!found[role]) {
      fail(r, "the vertex element has no property '%s'", ROLE_NAMES[role]);
      return nullptr;
    }
  Output o;
  memset(&o, 0, sizeof o);
  o.colour = found[R_RED] && found[R_GREEN] && found[R_BLUE];
  o.normal = found[R_NX] && found[R_NY] && found[R_NZ];
  for (int i = e->first; i < e->first + e->properties; i++) {
    const Property *p = &r->h.property[i];
    if (p->role >= R_RED && p->role <= R_BLUE) o.colourType[p->role - R_RED] = p->type;
  }
  int hasList;
  const unsigned long long record = fixedSize(&r->h, e, &hasList);
  const unsigned long long left = sourceRemaining(&r->src);
  const int fits = r->h.format == F_ASCII
                       ? asciiCountFits(&r->src, e->count, (unsigned long long)e->properties)
                       : e->count <= left / record;
  if (!fits) {
    fail(r, "%llu vertices announced, more than the %llu bytes of data can hold", e->count, left);
    return nullptr;
  }
  int exact = keepExact == PLY_EXACT_ALWAYS;
  if (keepExact == PLY_EXACT_UNLESS_FLOAT)
    for (int i = e->first; i < e->first + e->properties; i++) {
      const Property *p = &r->h.property[i];
      if (p->role >= R_X && p->role <= R_Z && (p->type == T_INT32 || p->type == T_UINT32 || p->type == T_FLOAT64))
        exact = 1;
    }
  // From here the count is bounded by the file's size.
  const size_t n = (size_t)e->count;
  PlyCloud *c = (PlyCloud *)calloc(1, sizeof(PlyCloud));
  if (c && n > 0) {
    c->xyz = (float *)allocateArray(n * 3 * sizeof(float));
    c->xyzExact = exact ? (double *)allocateArray(n * 3 * sizeof(double)) : nullptr;
    c->rgb = o.colour ? (unsigned char *)allocateArray(n * 3) : nullptr;
    c->normals = o.normal ? (float *)allocateArray(n * 3 * sizeof(float)) : nullptr;
    if (!c->xyz || (exact && !c->xyzExact) || (o.colour && !c->rgb) || (o.normal && !c->normals)) {
      plyDestroy(c);
      c = nullptr;
    }
  }
  if (!c) {
    fail(r, "not enough memory for %zu points", n);
    return nullptr;
  }
  o.cloud = c;
  const int ok = r->h.format == F_ASCII ? readVerticesAscii(r, e, &o)
                                        : readVerticesBinary(r, e, &o);
  if (!ok) {
    free(o.skippedAt);
    plyDestroy(c);
    return nullptr;
  }
  if (c->count == 0) {
    free(c->xyz);
    free(c->xyzExact);
    free(c->rgb);
    free(c->normals);
    c->xyz = nullptr;
    c->xyzExact = nullptr;
    c->rgb = nullptr;
    c->normals = nullptr;
  }
  *out = o;
  return c;
}

// ---- Faces ----
//
// The face element after the vertices gives the surface: each polygon is fanned into
// triangles from its first corner. Lenient where the vertices are strict: a face with a
// corner out of range, on a vertex left out, or of fewer than three corners is left out
// and counted; data that end inside the faces, or faces that cannot be read, keep the
// faces before them and set facesCut, so that the points always load.

namespace {
struct FaceOutput {
  PlyCloud *cloud;
  const Output *vertices;
  unsigned long long vertexCount;  // in the file, left-out vertices included
  size_t capacity;                 // triangles
  uint32_t corners[PLY_MAX_CORNERS];
};
}  // namespace

// The kept index of a file index, or -1 for a vertex out of range or left out.
static long long keptIndex(const FaceOutput *f, double index) {
  if (!(index >= 0) || index >= (double)f->vertexCount) return -1;
  const unsigned long long at = (unsigned long long)index;
  const PlyCloud *c = f->cloud;
  if (c->skipped == 0) return (long long)at;
  if (f->vertices->skippedLost) return -1;
  // The skipped indices are ascending: count those below, and refuse the index itself.
  const unsigned long long *s = f->vertices->skippedAt;
  size_t lo = 0, hi = c->skipped;
  while (lo < hi) {
    size_t mid = (lo + hi) / 2;
    if (s[mid] < at) lo = mid + 1;
    else hi = mid;
  }
  if (lo < c->skipped && s[lo] == at) return -1;
  return (long long)(at - lo);
}

// One polygon of k corners (already mapped) into triangles; 0 when memory runs out.
static int addPolygon(FaceOutput *f, int k) {
  PlyCloud *c = f->cloud;
  const size_t need = c->triangleCount + (size_t)(k - 2);
  if (need > f->capacity) {
    size_t cap = f->capacity ? 2 * f->capacity : 1024;
    while (cap < need) cap *= 2;
    void *grown = realloc(c->triangles, cap * 3 * sizeof(uint32_t));
    if (!grown) return 0;
    c->triangles = (uint32_t *)grown;
    f->capacity = cap;
  }
  uint32_t *out = c->triangles + 3 * c->triangleCount;
  for (int i = 1; i + 1 < k; i++) {
    *out++ = f->corners[0];
    *out++ = f->corners[i];
    *out++ = f->corners[i + 1];
  }
  c->triangleCount = need;
  return 1;
}

// Maps a polygon's corners and adds it, or counts it as left out; 0 when memory runs out.
static int takePolygon(FaceOutput *f, const double *corners, int k) {
  PlyCloud *c = f->cloud;
  c->faces++;
  if (k < 3) {
    c->facesLeftOut++;
    return 1;
  }
  for (int i = 0; i < k; i++) {
    const long long at = keptIndex(f, corners[i]);
    if (at < 0) {
      c->facesLeftOut++;
      return 1;
    }
    f->corners[i] = (uint32_t)at;
  }
  return addPolygon(f, k);
}

// Reads the faces; 1 (facesCut set when they end early), or 0 when memory runs out.
static int readFaces(Reader *r, const Element *e, FaceOutput *f) {
  Source *s = &r->src;
  const int big = r->h.format == F_BIG, ascii = r->h.format == F_ASCII;
  double corners[PLY_MAX_CORNERS];
  PlyCloud *c = f->cloud;
  for (unsigned long long k = 0; k < e->count; k++) {
    int cornerCount = -1;
    for (int i = e->first; i < e->first + e->properties; i++) {
      const Property *p = &r->h.property[i];
      double items = 1.0;
      if (p->list) {
        if (ascii) {
          if (!asciiValue(r, "face", k, &items)) goto cut;
        } else {
          const int cs = PLY_TYPES[p->countType].size;
          if (!sourceHas(s, cs)) goto cut;
          items = decodeBinary(s->data + s->pos, p->countType, big);
          s->pos += cs;
        }
        if (!(items >= 0) || items != std::floor(items)) goto cut;
      }
      const int wanted = p->role == R_CORNERS;
      if (wanted && items > PLY_MAX_CORNERS) goto cut;
      const int size = PLY_TYPES[p->type].size;
      for (double j = 0; j < items; j++) {
        double value;
        if (ascii) {
          if (!asciiValue(r, "face", k, &value)) goto cut;
        } else if (wanted) {
          if (!sourceHas(s, size)) goto cut;
          value = decodeBinary(s->data + s->pos, p->type, big);
          s->pos += size;
        } else {
          if (!sourceSkip(s, (unsigned long long)(items - j) * size)) goto cut;
          break;
        }
        if (wanted) corners[(int)j] = value;
      }
      if (wanted) cornerCount = (int)items;
    }
    if (cornerCount >= 0 && !takePolygon(f, corners, cornerCount)) return 0;
  }
  return 1;
cut:
  c->facesCut = 1;
  if (r->messageSize > 0) r->message[0] = '\0';
  return 1;
}

static PlyCloud *readAll(Reader *r, int keepExact) {
  if (!readHeader(r)) return nullptr;
  const Header *h = &r->h;
  int vertex = -1;
  for (int i = 0; i < h->elements; i++)
    if (!strcmp(h->element[i].name, "vertex")) {
      if (vertex >= 0) {
        fail(r, "two vertex elements");
        return nullptr;
      }
      vertex = i;
    }
  if (vertex < 0) {
    fail(r, "no vertex element");
    return nullptr;
  }
  // Elements before the vertices are skipped; after them only a face element is read,
  // up to its end (elements between are skipped), so a file cut short after its last
  // vertex still loads.
  for (int i = 0; i < vertex; i++) {
    const int ok = h->format == F_ASCII ? skipAscii(r, &h->element[i])
                                        : skipBinary(r, &h->element[i]);
    if (!ok) return nullptr;
  }
  Output o;
  PlyCloud *c = readVertices(r, &h->element[vertex], keepExact, &o);
  if (!c) return nullptr;
  int face = -1;
  for (int i = vertex + 1; i < h->elements && face < 0; i++) {
    const Element *e = &h->element[i];
    int corners = 0;
    for (int j = e->first; j < e->first + e->properties; j++) corners |= h->property[j].role == R_CORNERS;
    if (!strcmp(e->name, "face") && corners) face = i;
  }
  if (face >= 0) {
    int reached = 1;
    for (int i = vertex + 1; i < face && reached; i++)
      reached = h->format == F_ASCII ? skipAscii(r, &h->element[i]) : skipBinary(r, &h->element[i]);
    FaceOutput *f = (FaceOutput *)malloc(sizeof(FaceOutput));
    if (!reached || !f) {
      c->facesCut = 1;
      if (r->messageSize > 0) r->message[0] = '\0';
    } else {
      f->cloud = c;
      f->vertices = &o;
      f->vertexCount = h->element[vertex].count;
      f->capacity = 0;
      if (!readFaces(r, &h->element[face], f)) {
        free(f);
        free(o.skippedAt);
        plyDestroy(c);
        fail(r, "not enough memory for the triangles of %zu faces", (size_t)h->element[face].count);
        return nullptr;
      }
    }
    free(f);
    if (c->triangleCount == 0) {
      free(c->triangles);
      c->triangles = nullptr;
    }
  }
  free(o.skippedAt);
  return c;
}

static void readerInit(Reader *r, const char *name, char *message, size_t messageSize) {
  r->name = name;
  r->message = message;
  r->messageSize = messageSize;
  if (messageSize > 0) message[0] = '\0';
  memset(&r->src, 0, sizeof r->src);
  r->src.fd = -1;
  r->h.elements = r->h.properties = 0;
  r->h.format = F_ASCII;
}

PlyCloud *plyReadMemory(const void *data, size_t size, const char *name, int keepExact,
                        char *message, size_t messageSize) {
  Reader *r = (Reader *)malloc(sizeof(Reader));
  if (!r) {
    if (messageSize > 0) snprintf(message, messageSize, "%s: not enough memory", name);
    return nullptr;
  }
  readerInit(r, name, message, messageSize);
  r->src.data = (const unsigned char *)data;
  r->src.len = size;
  r->src.size = size;
  r->src.atEnd = 1;
  PlyCloud *c = readAll(r, keepExact);
  free(r);
  return c;
}

// Opens path for reading without blocking; the descriptor, or -1 after a message when
// r is given.
static int openRegular(const char *path, unsigned long long *size, Reader *r) {
  int notRegular;
  int fd = fileOpenRegularFd(path, size, &notRegular);
  if (fd < 0 && r) {
    if (notRegular) fail(r, "not a regular file");
    else fail(r, "cannot be opened: %s", strerror(errno));
  }
  return fd;
}

PlyCloud *plyRead(const char *path, int keepExact, char *message, size_t messageSize,
                  const ProgressHook *progress) {
  Reader *r = (Reader *)malloc(sizeof(Reader));
  unsigned char *buffer = (unsigned char *)malloc(PLY_CHUNK + 1);
  if (!r || !buffer) {
    if (messageSize > 0) snprintf(message, messageSize, "%s: not enough memory", path);
    free(r);
    free(buffer);
    return nullptr;
  }
  readerInit(r, path, message, messageSize);
  unsigned long long size = 0;
  PlyCloud *c = nullptr;
  int fd = openRegular(path, &size, r);
  if (fd >= 0) {
    r->src.fd = fd;
    r->src.buffer = buffer;
    r->src.data = buffer;
    r->src.size = size;
    r->src.progress = progress;
    c = readAll(r, keepExact);
    close(fd);
  }
  free(buffer);
  free(r);
  return c;
}

int plyIsPlyFile(const char *path) {
  int fd = openRegular(path, nullptr, nullptr);
  if (fd < 0) return 0;
  unsigned char head[4];
  ssize_t got;
  do {
    got = read(fd, head, sizeof head);
  } while (got < 0 && errno == EINTR);
  close(fd);
  return got == 4 && memcmp(head, "ply", 3) == 0 && (head[3] == '\n' || head[3] == '\r');
}

void plyDestroy(PlyCloud *cloud) {
  if (!cloud) return;
  free(cloud->xyz);
  free(cloud->xyzExact);
  free(cloud->rgb);
  free(cloud->normals);
  free(cloud->triangles);
  free(cloud);
}
