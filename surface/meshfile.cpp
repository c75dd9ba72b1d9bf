#include "surface/meshfile.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace {

const char *const PLY_HEADER =
    "ply\nformat binary_little_endian 1.0\nelement vertex %ld\nproperty float x\n"
    "property float y\nproperty float z\nproperty float nx\nproperty float ny\n"
    "property float nz\nproperty uchar red\nproperty uchar green\nproperty uchar blue\n"
    "element face %ld\nproperty list uchar int vertex_indices\nend_header\n";
const int STL_HEADER_BYTES = 80;
const char *const STL_HEADER_TEXT = "lumistrip mesh";
// Largest header the reader takes, and its longest line.
const size_t PLY_MAX_HEADER = 1 << 16;
const int PLY_MAX_POLYGON = 255;

void putFloat(unsigned char *p, float v) {
  uint32_t u;
  std::memcpy(&u, &v, 4);
  for (int i = 0; i < 4; i++) p[i] = (unsigned char)(u >> (8 * i));
}

void putU32(unsigned char *p, uint32_t u) {
  for (int i = 0; i < 4; i++) p[i] = (unsigned char)(u >> (8 * i));
}

enum Type { T_NONE, T_I8, T_U8, T_I16, T_U16, T_I32, T_U32, T_F32, T_F64 };

Type typeOf(const std::string &s) {
  if (s == "char" || s == "int8") return T_I8;
  if (s == "uchar" || s == "uint8") return T_U8;
  if (s == "short" || s == "int16") return T_I16;
  if (s == "ushort" || s == "uint16") return T_U16;
  if (s == "int" || s == "int32") return T_I32;
  if (s == "uint" || s == "uint32") return T_U32;
  if (s == "float" || s == "float32") return T_F32;
  if (s == "double" || s == "float64") return T_F64;
  return T_NONE;
}

int sizeOf(Type t) {
  static const int SIZES[] = {0, 1, 1, 2, 2, 4, 4, 4, 8};
  return SIZES[t];
}

// A little-endian value of type t at p.
double valueAt(const unsigned char *p, Type t) {
  uint64_t u = 0;
  for (int i = 0; i < sizeOf(t); i++) u |= (uint64_t)p[i] << (8 * i);
  switch (t) {
    case T_I8: return (double)(int8_t)u;
    case T_U8: return (double)(uint8_t)u;
    case T_I16: return (double)(int16_t)u;
    case T_U16: return (double)(uint16_t)u;
    case T_I32: return (double)(int32_t)u;
    case T_U32: return (double)(uint32_t)u;
    case T_F32: {
      uint32_t w = (uint32_t)u;
      float f;
      std::memcpy(&f, &w, 4);
      return f;
    }
    case T_F64: {
      double d;
      std::memcpy(&d, &u, 8);
      return d;
    }
    default: return 0;
  }
}

struct Property {
  std::string name;
  Type type;       // scalar type, or the list's item type
  Type countType;  // T_NONE for a scalar
};

struct Element {
  std::string name;
  long count;
  std::vector<Property> props;
};

// Reads the file's bytes after the header one value at a time, ASCII or binary.
struct Source {
  const unsigned char *p, *end;
  int ascii;
  int ok;
};

double next(Source *s, Type t) {
  if (!s->ok) return 0;
  if (!s->ascii) {
    if (s->end - s->p < sizeOf(t)) {
      s->ok = 0;
      return 0;
    }
    double v = valueAt(s->p, t);
    s->p += sizeOf(t);
    return v;
  }
  while (s->p < s->end && std::isspace(*s->p)) s->p++;
  char buf[64];
  int n = 0;
  while (s->p < s->end && !std::isspace(*s->p) && n < 63) buf[n++] = (char)*s->p++;
  buf[n] = 0;
  char *stop;
  double v = std::strtod(buf, &stop);
  if (n == 0 || *stop) s->ok = 0;
  return v;
}

int failWith(char *why, size_t size, const char *text, long line = 0) {
  if (line)
    std::snprintf(why, size, "header line %ld: %s", line, text);
  else
    std::snprintf(why, size, "%s", text);
  return 0;
}

}  // namespace

int meshfileWritePly(FILE *out, const Mesh *m) {
  const long nv = meshVertices(m), nt = meshTriangles(m);
  if (std::fprintf(out, PLY_HEADER, nv, nt) < 0) return 0;
  const int hasNormal = m->normal.size() == m->xyz.size(), hasColour = m->rgb.size() == m->xyz.size();
  unsigned char v[27], t[13];
  for (long i = 0; i < nv; i++) {
    for (int k = 0; k < 3; k++) {
      putFloat(v + 4 * k, m->xyz[3 * i + k]);
      putFloat(v + 12 + 4 * k, hasNormal ? m->normal[3 * i + k] : 0.0f);
      v[24 + k] = hasColour ? m->rgb[3 * i + k] : 0;
    }
    if (std::fwrite(v, sizeof v, 1, out) != 1) return 0;
  }
  t[0] = 3;
  for (long i = 0; i < nt; i++) {
    for (int k = 0; k < 3; k++) putU32(t + 1 + 4 * k, (uint32_t)m->tri[3 * i + k]);
    if (std::fwrite(t, sizeof t, 1, out) != 1) return 0;
  }
  return 1;
}

int meshfileWriteStl(FILE *out, const Mesh *m) {
  unsigned char header[STL_HEADER_BYTES + 4] = {0};
  std::memcpy(header, STL_HEADER_TEXT, std::strlen(STL_HEADER_TEXT));
  const long nt = meshTriangles(m);
  putU32(header + STL_HEADER_BYTES, (uint32_t)nt);
  if (std::fwrite(header, sizeof header, 1, out) != 1) return 0;
  unsigned char f[50];
  for (long i = 0; i < nt; i++) {
    const float *c[3];
    for (int k = 0; k < 3; k++) c[k] = &m->xyz[3 * (size_t)m->tri[3 * i + k]];
    double e1[3], e2[3];
    for (int k = 0; k < 3; k++) {
      e1[k] = (double)c[1][k] - c[0][k];
      e2[k] = (double)c[2][k] - c[0][k];
    }
    double n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
    double len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    for (int k = 0; k < 3; k++) putFloat(f + 4 * k, len > 0 ? (float)(n[k] / len) : 0.0f);
    for (int j = 0; j < 3; j++)
      for (int k = 0; k < 3; k++) putFloat(f + 12 + 12 * j + 4 * k, c[j][k]);
    f[48] = f[49] = 0;
    if (std::fwrite(f, sizeof f, 1, out) != 1) return 0;
  }
  return 1;
}

int meshfileReadPly(const char *path, Mesh *m, char *why, size_t whySize) {
  try {
    *m = Mesh{};
    FILE *f = std::fopen(path, "rb");
    if (!f) return failWith(why, whySize, std::strerror(errno));
    std::vector<unsigned char> data;
    unsigned char buf[1 << 16];
    size_t got;
    while ((got = std::fread(buf, 1, sizeof buf, f)) > 0) data.insert(data.end(), buf, buf + got);
    const int readError = std::ferror(f);
    std::fclose(f);
    if (readError) return failWith(why, whySize, "cannot be read");
    // The header, line by line.
    std::vector<Element> elements;
    int ascii = -1;
    size_t at = 0;
    long lineNo = 0;
    for (;;) {
      size_t eol = at;
      while (eol < data.size() && data[eol] != '\n' && eol - at < PLY_MAX_HEADER) eol++;
      if (eol >= data.size() || eol - at >= PLY_MAX_HEADER) return failWith(why, whySize, "no end_header");
      std::string line((const char *)&data[at], eol - at);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      at = eol + 1;
      lineNo++;
      std::vector<std::string> w;
      for (size_t i = 0; i < line.size();) {
        while (i < line.size() && line[i] == ' ') i++;
        size_t j = i;
        while (j < line.size() && line[j] != ' ') j++;
        if (j > i) w.push_back(line.substr(i, j - i));
        i = j;
      }
      if (lineNo == 1) {
        if (line != "ply") return failWith(why, whySize, "not a PLY file");
        continue;
      }
      if (w.empty() || w[0] == "comment" || w[0] == "obj_info") continue;
      if (w[0] == "end_header") break;
      if (w[0] == "format") {
        if (w.size() != 3 || w[2] != "1.0") return failWith(why, whySize, "unknown format", lineNo);
        if (w[1] == "ascii") ascii = 1;
        else if (w[1] == "binary_little_endian") ascii = 0;
        else return failWith(why, whySize, "only ASCII and binary little-endian are read", lineNo);
      } else if (w[0] == "element") {
        char *stop;
        if (w.size() != 3) return failWith(why, whySize, "bad element line", lineNo);
        long n = std::strtol(w[2].c_str(), &stop, 10);
        if (*stop || n < 0) return failWith(why, whySize, "bad element count", lineNo);
        elements.push_back(Element{w[1], n, {}});
      } else if (w[0] == "property") {
        if (elements.empty()) return failWith(why, whySize, "property before any element", lineNo);
        Property p;
        if (w.size() == 3) {
          p = Property{w[2], typeOf(w[1]), T_NONE};
          if (p.type == T_NONE) return failWith(why, whySize, "unknown type", lineNo);
        } else if (w.size() == 5 && w[1] == "list") {
          p = Property{w[4], typeOf(w[3]), typeOf(w[2])};
          if (p.type == T_NONE || p.countType == T_NONE || p.countType == T_F32 || p.countType == T_F64)
            return failWith(why, whySize, "unknown list type", lineNo);
        } else {
          return failWith(why, whySize, "bad property line", lineNo);
        }
        elements.back().props.push_back(p);
      } else {
        return failWith(why, whySize, "unknown keyword", lineNo);
      }
    }
    if (ascii < 0) return failWith(why, whySize, "no format line");
    Source src{data.data() + at, data.data() + data.size(), ascii, 1};
    long nv = -1;
    for (const Element &e : elements) {
      const int isVertex = e.name == "vertex", isFace = e.name == "face";
      if (isVertex) {
        // Every vertex takes at least one byte (ASCII) or its scalars' size.
        if ((size_t)e.count > (size_t)(src.end - src.p)) return failWith(why, whySize, "more vertices than data");
        nv = e.count;
        m->xyz.assign(3 * (size_t)e.count, 0);
      }
      int slot[64];
      int hasNormal = 0, hasColour = 0;
      for (size_t k = 0; k < e.props.size() && k < 64; k++) {
        static const char *const NAMES[] = {"x", "y", "z", "nx", "ny", "nz", "red", "green", "blue"};
        slot[k] = -1;
        for (int s = 0; s < 9; s++)
          if (isVertex && e.props[k].countType == T_NONE && e.props[k].name == NAMES[s]) slot[k] = s;
        if (isFace && e.props[k].countType != T_NONE &&
            (e.props[k].name == "vertex_indices" || e.props[k].name == "vertex_index"))
          slot[k] = 9;
        if (slot[k] >= 3 && slot[k] < 6) hasNormal = 1;
        if (slot[k] >= 6 && slot[k] < 9) hasColour = 1;
      }
      if (e.props.size() > 64) return failWith(why, whySize, "too many properties");
      if (isVertex && hasNormal) m->normal.assign(3 * (size_t)e.count, 0);
      if (isVertex && hasColour) m->rgb.assign(3 * (size_t)e.count, 0);
      for (long i = 0; i < e.count; i++) {
        for (size_t k = 0; k < e.props.size(); k++) {
          const Property &p = e.props[k];
          if (p.countType == T_NONE) {
            double v = next(&src, p.type);
            if (slot[k] >= 0 && slot[k] < 3) m->xyz[3 * i + slot[k]] = (float)v;
            else if (slot[k] >= 3 && slot[k] < 6) m->normal[3 * i + slot[k] - 3] = (float)v;
            else if (slot[k] >= 6 && slot[k] < 9) {
              double c = p.type == T_F32 || p.type == T_F64 ? v * 255 : v;
              m->rgb[3 * i + slot[k] - 6] = (unsigned char)(c < 0 ? 0 : c > 255 ? 255 : c + 0.5);
            }
            continue;
          }
          double n = next(&src, p.countType);
          if (!src.ok) break;
          if (n < 0 || n > PLY_MAX_POLYGON) return failWith(why, whySize, "a face with a bad vertex count");
          int idx[PLY_MAX_POLYGON];
          for (int j = 0; j < (int)n; j++) idx[j] = (int)next(&src, p.type);
          if (slot[k] != 9 || !src.ok) continue;
          if (nv < 0) return failWith(why, whySize, "faces before the vertices");
          for (int j = 0; j < (int)n; j++)
            if (idx[j] < 0 || idx[j] >= nv) return failWith(why, whySize, "a face index out of range");
          for (int j = 1; j + 1 < (int)n; j++) {
            m->tri.push_back(idx[0]);
            m->tri.push_back(idx[j]);
            m->tri.push_back(idx[j + 1]);
          }
        }
        if (!src.ok) return failWith(why, whySize, "the data end before the counts the header gives");
      }
    }
    if (nv < 0) return failWith(why, whySize, "no vertex element");
    return 1;
  } catch (const std::bad_alloc &) {
    *m = Mesh{};
    return failWith(why, whySize, "not enough memory");
  }
}
