/*
 * Turns binary or ASCII STL bytes into a mesh of packed float corners and normals, or gives null
 * and a message. A file is first read whole into memory; its bytes, or the caller's own, then go
 * to the binary parser when the size fits, else to the ASCII one when they start with "solid".
 * Both parsers fill the same growing arrays, which pass to the mesh at the end. One progress
 * record runs through the read and then the parse. A separate check judges a file from its opening
 * bytes and its size, without building a mesh.
 */
#include "formats/stl.h"

#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fast_float/fast_float.h>

#include "formats/file.h"
#include "formats/le.h"

namespace {

const size_t STL_COUNT_BYTES = 4;
const size_t STL_SNIFF_BYTES = 1024;  // stlIsStlFile looks for "facet" this far
const size_t STL_READ_CHUNK = 1 << 20;  // read a chunk at a time, so that progress can be told

// A file's bytes held in memory.
struct Bytes {
  unsigned char *data;
  size_t size;
};

// The caller's progress over a read and a parse of the same bytes: each is half the work.
struct Told {
  const ProgressHook *hook;  // or null
  unsigned long long base, total, next;  // added to the offset; both halves; the next offset told
};

// ASCII tokens: a cursor over the bytes, counting lines for the messages.
struct Tokens {
  const char *p, *end;
  long line;
};

}  // namespace

// Writes from the start of message, so a second call replaces the first. A name that fills the
// buffer leaves the text out.
static void say(char *message, size_t size, const char *name, const char *format, ...) {
  if (!message || size == 0) return;
  int n = snprintf(message, size, "%s: ", name);
  if (n < 0 || (size_t)n >= size) return;
  va_list args;
  va_start(args, format);
  vsnprintf(message + n, size - n, format, args);
  va_end(args);
}

// Binary means that the size is exactly what the stored count calls for: with the format's 80-byte
// header, 4-byte count and 50-byte facets, a count of 2 needs 184 bytes. The first test keeps the
// count inside the data.
static bool isBinarySize(const unsigned char *data, size_t size) {
  if (size < STL_HEADER_BYTES + STL_COUNT_BYTES) return false;
  unsigned long long count = leGet(data + STL_HEADER_BYTES, 4);
  return size == STL_HEADER_BYTES + STL_COUNT_BYTES + count * STL_FACET_BYTES;
}

static inline bool isSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Next token (a run of non-space characters) into *token, *length; false at the end.
static bool nextToken(Tokens *t, const char **token, size_t *length) {
  // Newlines are counted only on the way to a token, so afterwards line is the one the token
  // stands on.
  while (t->p < t->end && isSpace(*t->p)) {
    if (*t->p == '\n') t->line++;
    t->p++;
  }
  if (t->p == t->end) return false;
  const char *start = t->p;
  while (t->p < t->end && !isSpace(*t->p)) t->p++;
  *token = start;
  *length = (size_t)(t->p - start);
  return true;
}

// Stops at the newline without taking it, so that the next nextToken counts it.
static void skipLine(Tokens *t) {
  while (t->p < t->end && *t->p != '\n') t->p++;
}

static bool isWord(const char *token, size_t length, const char *word) {
  size_t n = strlen(word);
  if (length != n) return false;
  for (size_t i = 0; i < n; i++) {
    char c = token[i];
    if (c >= 'A' && c <= 'Z') c = (char)(c - 'A' + 'a');
    if (c != word[i]) return false;
  }
  return true;
}

// Tells the share done at offset at of the current half, once per PROGRESS_STEP_BYTES.
static inline void tellAt(Told *told, size_t at) {
  // at restarts from 0 in each half and base shifts it: for a file of 1000000 bytes total is
  // 2000000, so offset 500000 of the parse is told as 0.75.
  if (!told || !told->hook || at < told->next) return;
  progressTell(told->hook, told->base + at, told->total);
  told->next = at + PROGRESS_STEP_BYTES;
}

// White space may come first, but the word must end after "solid": "solid part" passes,
// "solidpart" does not.
static bool startsWithSolid(const unsigned char *data, size_t size) {
  size_t i = 0;
  while (i < size && isSpace((char)data[i])) i++;
  return size - i >= 5 && isWord((const char *)data + i, 5, "solid") &&
         (size - i == 5 || isSpace((char)data[i + 5]));
}

// The facets of both forms go into growing arrays.
namespace {
struct Facets {
  float *xyz, *normals;
  size_t count, capacity, skipped;
};
}  // namespace

// Each pointer is stored as soon as its realloc succeeds, since the old block may be gone by then;
// capacity rises only when both arrays have grown. After a failure f still holds pointers that its
// caller can free.
static bool facetsReserve(Facets *f, size_t capacity) {
  if (capacity <= f->capacity) return true;
  if (capacity > ((size_t)-1) / (9 * sizeof(float))) return false;
  float *xyz = (float *)realloc(f->xyz, capacity * 9 * sizeof(float));
  if (!xyz) return false;
  f->xyz = xyz;
  float *normals = (float *)realloc(f->normals, capacity * 3 * sizeof(float));
  if (!normals) return false;
  f->normals = normals;
  f->capacity = capacity;
  return true;
}

// False means only that memory ran out. A facet with a nan or infinite corner is counted as
// skipped and gives true, so the parse goes on; the normal is not checked.
static bool facetsAdd(Facets *f, const float normal[3], const float corners[9]) {
  for (int k = 0; k < 9; k++)
    if (!std::isfinite(corners[k])) {
      f->skipped++;
      return true;
    }
  if (f->count == f->capacity && !facetsReserve(f, f->capacity ? 2 * f->capacity : 1024)) return false;
  memcpy(f->xyz + 9 * f->count, corners, 9 * sizeof(float));
  memcpy(f->normals + 3 * f->count, normal, 3 * sizeof(float));
  f->count++;
  return true;
}

// Takes over both arrays: they pass to the mesh or are freed here, so callers must not free them
// after this call.
static StlMesh *finish(Facets *f, int ascii, const char *name, char *message, size_t messageSize) {
  StlMesh *mesh = (StlMesh *)malloc(sizeof(StlMesh));
  if (!mesh) {
    free(f->xyz);
    free(f->normals);
    say(message, messageSize, name, "not enough memory");
    return nullptr;
  }
  mesh->triangles = f->count;
  mesh->xyz = f->count ? f->xyz : nullptr;
  mesh->normals = f->count ? f->normals : nullptr;
  // Room may have been made although no facet was kept, as when all were skipped; the mesh then
  // holds null pointers and the blocks are freed here.
  if (!f->count) {
    free(f->xyz);
    free(f->normals);
  }
  mesh->skipped = f->skipped;
  mesh->ascii = ascii;
  return mesh;
}

static StlMesh *readBinary(const unsigned char *data, size_t size, const char *name, char *message, size_t messageSize,
                           Told *told) {
  // Relies on isBinarySize having matched this count to the size, which keeps the walk below
  // inside data.
  size_t count = leGet(data + STL_HEADER_BYTES, 4);
  Facets f = {nullptr, nullptr, 0, 0, 0};
  if (count > 0 && !facetsReserve(&f, count)) {
    free(f.xyz);
    free(f.normals);
    say(message, messageSize, name, "not enough memory for %zu facets", count);
    return nullptr;
  }
  (void)size;
  const unsigned char *p = data + STL_HEADER_BYTES + STL_COUNT_BYTES;
  for (size_t i = 0; i < count; i++, p += STL_FACET_BYTES) {
    tellAt(told, (size_t)(p - data));
    float normal[3], corners[9];
    for (int k = 0; k < 3; k++) normal[k] = leGetFloat(p + 4 * k);
    for (int k = 0; k < 9; k++) corners[k] = leGetFloat(p + 12 + 4 * k);
    facetsAdd(&f, normal, corners);  // room was made for every facet
  }
  return finish(&f, 0, name, message, messageSize);
}

// Expects the next token to be word; a message otherwise.
static bool expectWord(Tokens *t, const char *word, const char *name, char *message, size_t messageSize) {
  const char *token;
  size_t length;
  if (!nextToken(t, &token, &length)) {
    say(message, messageSize, name, "line %ld: the file ends where \"%s\" was expected", t->line, word);
    return false;
  }
  if (!isWord(token, length, word)) {
    say(message, messageSize, name, "line %ld: \"%.*s\" where \"%s\" was expected", t->line,
        (int)(length < 40 ? length : 40), token, word);
    return false;
  }
  return true;
}

static bool readNumbers(Tokens *t, float *out, int n, const char *name, char *message, size_t messageSize) {
  for (int k = 0; k < n; k++) {
    const char *token;
    size_t length;
    if (!nextToken(t, &token, &length)) {
      say(message, messageSize, name, "line %ld: the file ends inside a facet", t->line);
      return false;
    }
    double v;
    auto result = fast_float::from_chars(token, token + length, v);
    // The whole token must be used, so "1.5x" is refused although 1.5 parses. "nan" and "inf" do
    // parse, and as a corner they make facetsAdd skip the facet.
    if (length > STL_MAX_TOKEN || result.ec != std::errc() || result.ptr != token + length) {
      say(message, messageSize, name, "line %ld: \"%.*s\" is not a number", t->line,
          (int)(length < 40 ? length : 40), token);
      return false;
    }
    out[k] = (float)v;
  }
  return true;
}

static StlMesh *readAscii(const unsigned char *data, size_t size, const char *name, char *message, size_t messageSize,
                          Told *told) {
  Tokens t = {(const char *)data, (const char *)data + size, 1};
  Facets f = {nullptr, nullptr, 0, 0, 0};
  const char *token;
  size_t length;
  bool inSolid = false, failed = false;
  while (!failed && nextToken(&t, &token, &length)) {
    // Outside a solid only "solid" is accepted, inside one only "facet" or "endsolid". Several
    // solids may follow one another; their facets go into the same arrays.
    if (!inSolid) {
      if (!isWord(token, length, "solid")) {
        say(message, messageSize, name, "line %ld: \"%.*s\" where \"solid\" was expected", t.line,
            (int)(length < 40 ? length : 40), token);
        failed = true;
        break;
      }
      skipLine(&t);  // the solid's name
      inSolid = true;
    } else if (isWord(token, length, "endsolid")) {
      skipLine(&t);
      inSolid = false;
    } else if (isWord(token, length, "facet")) {
      tellAt(told, (size_t)(t.p - (const char *)data));
      float normal[3], corners[9];
      // Each step runs only if those before it succeeded, so the message tells of the first wrong
      // token.
      failed = !expectWord(&t, "normal", name, message, messageSize) ||
               !readNumbers(&t, normal, 3, name, message, messageSize) ||
               !expectWord(&t, "outer", name, message, messageSize) ||
               !expectWord(&t, "loop", name, message, messageSize);
      for (int v = 0; v < 3 && !failed; v++)
        failed = !expectWord(&t, "vertex", name, message, messageSize) ||
                 !readNumbers(&t, corners + 3 * v, 3, name, message, messageSize);
      failed = failed || !expectWord(&t, "endloop", name, message, messageSize) ||
               !expectWord(&t, "endfacet", name, message, messageSize);
      if (!failed && !facetsAdd(&f, normal, corners)) {
        say(message, messageSize, name, "not enough memory for %zu facets", f.count + 1);
        failed = true;
      }
    } else {
      say(message, messageSize, name, "line %ld: \"%.*s\" where \"facet\" or \"endsolid\" was expected", t.line,
          (int)(length < 40 ? length : 40), token);
      failed = true;
    }
  }
  // Running out of tokens is a proper end only outside a solid.
  if (!failed && inSolid) {
    say(message, messageSize, name, "line %ld: the file ends before \"endsolid\"", t.line);
    failed = true;
  }
  if (failed) {
    free(f.xyz);
    free(f.normals);
    return nullptr;
  }
  return finish(&f, 1, name, message, messageSize);
}

static StlMesh *readBytes(const unsigned char *bytes, size_t size, const char *name, char *message, size_t messageSize,
                          Told *told) {
  // The size is tested first because a binary header may itself begin with "solid"; testing the
  // word first would send such a file to the ASCII parser.
  if (isBinarySize(bytes, size)) return readBinary(bytes, size, name, message, messageSize, told);
  if (startsWithSolid(bytes, size)) return readAscii(bytes, size, name, message, messageSize, told);
  say(message, messageSize, name, "not an STL file: %zu bytes do not match a binary facet count, and no \"solid\"",
      size);
  return nullptr;
}

// data stays the caller's: corners and normals are copied out of it, so the mesh does not need it
// afterwards.
StlMesh *stlReadMemory(const void *data, size_t size, const char *name, char *message, size_t messageSize) {
  return readBytes((const unsigned char *)data, size, name, message, messageSize, nullptr);
}

// The whole regular file at path; false after a message.
static bool readWhole(const char *path, Bytes *out, char *message, size_t messageSize, Told *told) {
  out->data = nullptr;
  out->size = 0;
  unsigned long long fileSize = 0;
  int notRegular = 0;
  int fd = fileOpenRegularFd(path, &fileSize, &notRegular);
  if (fd < 0) {
    if (notRegular) say(message, messageSize, path, "not a regular file");
    else say(message, messageSize, path, "%s", strerror(errno));
    return false;
  }
  size_t size = (size_t)fileSize;
  if (told) told->total = 2 * (unsigned long long)size;
  // malloc(0) may give null, which would look like a lack of memory; an empty file gets one byte
  // here and is refused later by readBytes.
  unsigned char *data = (unsigned char *)malloc(size ? size : 1);
  if (!data) {
    say(message, messageSize, path, "not enough memory for %zu bytes", size);
    close(fd);
    return false;
  }
  size_t got = 0;
  while (got < size) {
    tellAt(told, got);
    size_t want = size - got < STL_READ_CHUNK ? size - got : STL_READ_CHUNK;
    ssize_t n = read(fd, data + got, want);
    // An interrupted read is tried again at the same offset. Another error, or an early end of the
    // file, leaves the loop with got short of size, which is reported below.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += (size_t)n;
  }
  close(fd);
  if (got != size) {
    say(message, messageSize, path, "read %zu of %zu bytes", got, size);
    free(data);
    return false;
  }
  out->data = data;
  out->size = size;
  return true;
}

StlMesh *stlRead(const char *path, char *message, size_t messageSize, const ProgressHook *progress) {
  Bytes bytes;
  Told told = {progress, 0, 0, 0};
  if (!readWhole(path, &bytes, message, messageSize, &told)) return nullptr;
  // The read was the first half; the parse of the same bytes is the second.
  told.base = bytes.size;
  // The read left next well into the file; without this reset the parse would tell nothing until
  // it reached that offset.
  told.next = 0;
  StlMesh *mesh = readBytes(bytes.data, bytes.size, path, message, messageSize, &told);
  free(bytes.data);
  return mesh;
}

int stlIsStlFile(const char *path) {
  unsigned long long size = 0;
  int notRegular = 0;
  int fd = fileOpenRegularFd(path, &size, &notRegular);
  if (fd < 0) return 0;
  unsigned char head[STL_SNIFF_BYTES + 1];
  ssize_t n = read(fd, head, STL_SNIFF_BYTES);
  close(fd);
  if (n < 0) return 0;
  // Only the count comes from the bytes read here; it is checked against the size of the whole
  // file.
  if ((size_t)n >= STL_HEADER_BYTES + STL_COUNT_BYTES) {
    unsigned long long count = leGet(head + STL_HEADER_BYTES, 4);
    if (size == STL_HEADER_BYTES + STL_COUNT_BYTES + count * STL_FACET_BYTES) return 1;
  }
  if (!startsWithSolid(head, (size_t)n)) return 0;
  for (ssize_t i = 0; i < n; i++)
    if (head[i] == '\0') return 0;  // text only
  Tokens t = {(const char *)head, (const char *)head + n, 1};
  const char *token;
  size_t length;
  nextToken(&t, &token, &length);  // "solid"
  skipLine(&t);
  // The word after the first line must lie within the bytes read, so a text file whose solid name
  // runs past them gives 0, even where stlRead would accept it.
  return nextToken(&t, &token, &length) && (isWord(token, length, "facet") || isWord(token, length, "endsolid"));
}

void stlDestroy(StlMesh *mesh) {
  if (!mesh) return;
  free(mesh->xyz);
  free(mesh->normals);
  free(mesh);
}
