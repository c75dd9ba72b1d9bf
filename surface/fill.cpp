#include "surface/fill.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <new>

#include "algebra/vec.h"
#include "surface/split.h"

namespace {

// Relaxes the vertices that are not fixed towards the mean of their six neighbours
// (Gauss-Seidel), the outer layer kept.
void relax(FillGrid *g, const std::vector<unsigned char> &fixed, int sweeps) {
  const int nx = g->n[0], ny = g->n[1], nz = g->n[2];
  const size_t sy = (size_t)nx, sz = (size_t)nx * ny;
  for (int s = 0; s < sweeps; s++)
    for (int z = 1; z < nz - 1; z++)
      for (int y = 1; y < ny - 1; y++) {
        size_t i = g->at(1, y, z);
        for (int x = 1; x < nx - 1; x++, i++) {
          if (fixed[i]) continue;
          float *f = g->f.data();
          f[i] = (f[i - 1] + f[i + 1] + f[i - sy] + f[i + sy] + f[i - sz] + f[i + sz]) * (1.0f / 6);
        }
      }
}

// One grid of the thin-plate problem: values, states, and (after solve) which free
// vertices some second difference reached.
struct Level {
  int n[3];
  std::vector<double> f;
  std::vector<unsigned char> state, used;
  size_t size() const { return (size_t)n[0] * n[1] * n[2]; }
};

// Below this many items a loop runs on the calling thread: starting threads would cost more.
const long FILL_THREADED_ITEMS = 1 << 16;

// body(lo, hi) over [0, count), on the threads when count is large.
template <class Body>
void run(long count, Body body) {
  if (count < FILL_THREADED_ITEMS) body(0, count);
  else splitRun(count, body);
}

// Sums body(i) over [0, count) on the threads.
template <class Body>
double splitSum(size_t count, Body body) {
  double part[SPLIT_THREADS] = {0};
  if ((long)count < FILL_THREADED_ITEMS) {
    double s = 0;
    for (size_t i = 0; i < count; i++) s += body(i);
    return s;
  }
  splitRun(SPLIT_THREADS, [&](long t0, long t1) {
    for (long t = t0; t < t1; t++) {
      double s = 0;
      for (size_t i = count * t / SPLIT_THREADS; i < count * (t + 1) / SPLIT_THREADS; i++) s += body(i);
      part[t] = s;
    }
  });
  double s = 0;
  for (double v : part) s += v;
  return s;
}

// The second differences of the thin-plate energy: three along the axes (f(v - e) - 2 f(v)
// + f(v + e)) and three across two axes (f(v) - f(v + a) - f(v + b) + f(v + a + b), counted
// twice). All of them, not only the Laplacian's sum: with a free edge the Laplacian alone
// leaves every harmonic function free, the full set only the linear ones.
const int TERMS = 6;

// Conjugate gradients on the free vertices of l: minimises the sum of the squared second
// differences whose vertices all take part. Only the free vertices and the differences that
// reach them are visited (lists of grid indices).
void solve(Level *l, int iterations) {
  const size_t size = l->size();
  const long st[3] = {1, (long)l->n[0], (long)l->n[0] * l->n[1]};
  // Per term: its vertices as offsets from v.
  long off[TERMS][4];
  int len[TERMS];
  for (int a = 0; a < 3; a++) {
    const int b = (a + 1) % 3;
    const long axial[3] = {-st[a], 0, st[a]}, cross[4] = {0, st[a], st[b], st[a] + st[b]};
    len[a] = 3;
    len[3 + a] = 4;
    for (int k = 0; k < 3; k++) off[a][k] = axial[k];
    for (int k = 0; k < 4; k++) off[3 + a][k] = cross[k];
  }
  const int nx = l->n[0], ny = l->n[1], nz = l->n[2];
  // Whether term t at v lies in the grid with all its vertices taking part, and reaches a free one.
  auto reaches = [&](int t, int x, int y, int z) {
    const int q[3] = {x, y, z};
    const int a = t % 3, b = (a + 1) % 3;
    if (t < 3 ? q[a] < 1 || q[a] > l->n[a] - 2 : q[a] > l->n[a] - 2 || q[b] > l->n[b] - 2) return 0;
    const long v = ((long)z * ny + y) * nx + x;
    int free = 0;
    for (int k = 0; k < len[t]; k++) {
      const unsigned char s = l->state[v + off[t][k]];
      if (s == FILL_OUT) return 0;
      free |= s == FILL_FREE;
    }
    return free;
  };
  // Every term that reaches a free vertex: its v and its type, in grid order.
  std::vector<uint32_t> freeList, all;
  std::vector<unsigned char> allType;
  l->used.assign(size, 0);
  for (int z = 0; z < nz; z++)
    for (int y = 0; y < ny; y++)
      for (int x = 0; x < nx; x++) {
        const size_t v = ((size_t)z * ny + y) * nx + x;
        if (l->state[v] == FILL_FREE) freeList.push_back((uint32_t)v);
        for (int t = 0; t < TERMS; t++)
          if (reaches(t, x, y, z)) {
            all.push_back((uint32_t)v);
            allType.push_back((unsigned char)t);
            for (int k = 0; k < len[t]; k++) l->used[v + off[t][k]] = 1;
          }
      }
  if (freeList.empty()) return;
  const size_t nf = freeList.size();
  // d: the terms' values, TERMS per grid vertex v (0 where a term does not reach a free vertex).
  std::vector<float> d((size_t)TERMS * size, 0);
  std::vector<double> p(size, 0), r(nf), ap(nf);
  const long sx = st[0], sy = st[1], sz = st[2];
  auto terms = [&](const double *in) {
    run((long)all.size(), [&](long a, long b) {
      for (long k = a; k < b; k++) {
        const long v = all[k];
        const int t = allType[k];
        double s;
        switch (t) {
          case 0: s = in[v - sx] - 2 * in[v] + in[v + sx]; break;
          case 1: s = in[v - sy] - 2 * in[v] + in[v + sy]; break;
          case 2: s = in[v - sz] - 2 * in[v] + in[v + sz]; break;
          case 3: s = in[v] - in[v + sx] - in[v + sy] + in[v + sx + sy]; break;
          case 4: s = in[v] - in[v + sy] - in[v + sz] + in[v + sy + sz]; break;
          default: s = in[v] - in[v + sz] - in[v + sx] + in[v + sz + sx]; break;
        }
        d[TERMS * (size_t)v + t] = (float)s;
      }
    });
  };
  // The energy's half gradient at free vertex i: every term through i, by i's coefficient.
  auto gradient = [&](long i) {
    const float *c = &d[TERMS * (size_t)i];
    auto at = [&](long o, int t) { return (double)d[TERMS * (size_t)(i + o) + t]; };
    return at(-sx, 0) - 2 * c[0] + at(sx, 0) + at(-sy, 1) - 2 * c[1] + at(sy, 1) + at(-sz, 2) - 2 * c[2] + at(sz, 2) +
           2 * (c[3] - at(-sx, 3) - at(-sy, 3) + at(-sx - sy, 3)) + 2 * (c[4] - at(-sy, 4) - at(-sz, 4) + at(-sy - sz, 4)) +
           2 * (c[5] - at(-sz, 5) - at(-sx, 5) + at(-sz - sx, 5));
  };
  terms(l->f.data());
  double rr = splitSum(nf, [&](size_t k) {
    r[k] = -gradient(freeList[k]);
    p[freeList[k]] = r[k];
    return r[k] * r[k];
  });
  const double stop = rr * FILL_SMOOTH_TOLERANCE * FILL_SMOOTH_TOLERANCE;
  for (int it = 0; it < iterations && rr > stop && rr > 0; it++) {
    terms(p.data());
    const double pap = splitSum(nf, [&](size_t k) {
      ap[k] = gradient(freeList[k]);
      return p[freeList[k]] * ap[k];
    });
    if (!(pap > 0)) break;
    const double alpha = rr / pap;
    const double next = splitSum(nf, [&](size_t k) {
      l->f[freeList[k]] += alpha * p[freeList[k]];
      r[k] -= alpha * ap[k];
      return r[k] * r[k];
    });
    const double beta = next / rr;
    rr = next;
    run((long)nf, [&](long a, long b) {
      for (long k = a; k < b; k++) p[freeList[k]] = r[k] + beta * p[freeList[k]];
    });
  }
}

// Solves l, first on a grid twice coarser (its vertices the even ones of l) for a start.
void smooth(Level *l, int levels, int top) {
  if (levels > 0 && l->n[0] > 8 && l->n[1] > 8 && l->n[2] > 8) {
    Level c;
    for (int k = 0; k < 3; k++) c.n[k] = (l->n[k] - 1) / 2 + 1;
    c.f.resize(c.size());
    c.state.resize(c.size());
    for (int z = 0; z < c.n[2]; z++)
      for (int y = 0; y < c.n[1]; y++)
        for (int x = 0; x < c.n[0]; x++) {
          const size_t i = ((size_t)z * c.n[1] + y) * c.n[0] + x;
          const size_t j = ((size_t)(2 * z) * l->n[1] + 2 * y) * l->n[0] + 2 * x;
          c.f[i] = l->f[j];
          const int border = x == 0 || y == 0 || z == 0 || x == c.n[0] - 1 || y == c.n[1] - 1 || z == c.n[2] - 1;
          c.state[i] = border && l->state[j] == FILL_FREE ? (unsigned char)FILL_OUT : l->state[j];
        }
    smooth(&c, levels - 1, 0);
    // Free fine vertices start from the coarse values around them.
    for (int z = 0; z < l->n[2]; z++)
      for (int y = 0; y < l->n[1]; y++)
        for (int x = 0; x < l->n[0]; x++) {
          const size_t i = ((size_t)z * l->n[1] + y) * l->n[0] + x;
          if (l->state[i] != FILL_FREE) continue;
          double sum = 0, wsum = 0;
          for (int corner = 0; corner < 8; corner++) {
            int q[3] = {x, y, z}, cq[3];
            double w = 1;
            for (int k = 0; k < 3; k++) {
              const int lo = q[k] / 2, odd = q[k] & 1, bit = (corner >> k) & 1;
              if (bit && !odd) {
                w = 0;
                break;
              }
              cq[k] = std::min(lo + bit, c.n[k] - 1);
              w *= odd ? 0.5 : 1;
            }
            if (w == 0) continue;
            const size_t j = ((size_t)cq[2] * c.n[1] + cq[1]) * c.n[0] + cq[0];
            if (c.state[j] == FILL_OUT) continue;
            sum += w * c.f[j];
            wsum += w;
          }
          if (wsum > 0) l->f[i] = sum / wsum;
        }
  }
  solve(l, top ? FILL_SMOOTH_FINE_ITERATIONS : FILL_SMOOTH_COARSE_ITERATIONS);
}

}  // namespace

void fillWinding(FillGrid *g, double outsideValue, const float *xyz, const float *normals, size_t count,
                 const NearGrid *near, int coarse, double areaRadius, int sweeps) {
  const float outside = (float)outsideValue;
  std::vector<unsigned char> fixed(g->f.size(), 0);
  for (int z = 0; z < g->n[2]; z++)
    for (int y = 0; y < g->n[1]; y++)
      for (int x = 0; x < g->n[0]; x++) {
        size_t i = g->at(x, y, z);
        int border = x == 0 || y == 0 || z == 0 || x == g->n[0] - 1 || y == g->n[1] - 1 || z == g->n[2] - 1;
        if (border) g->f[i] = outside;
        fixed[i] = border || !std::isnan(g->f[i]);
      }
  // Dipoles: per coarse cell, the area-weighted normal sum at the points' mean.
  FillGrid c;
  c.h = g->h * coarse;
  for (int k = 0; k < 3; k++) {
    c.origin[k] = g->origin[k];
    c.n[k] = (g->n[k] - 1) / coarse + 2;
  }
  const size_t cells = (size_t)c.n[0] * c.n[1] * c.n[2];
  std::vector<double> dipole(6 * cells, 0);  // sum a n, sum p, then
  std::vector<int> members(cells, 0);
  const double r = areaRadius;
  for (size_t i = 0; i < count; i++) {
    const double q[3] = {xyz[3 * i], xyz[3 * i + 1], xyz[3 * i + 2]};
    long around = 0;
    nearVisit(near, q, r, [&](int, double) { around++; });
    const double area = ALG_PI * r * r / (double)(around > 0 ? around : 1);
    int cell[3];
    for (int k = 0; k < 3; k++)
      cell[k] = std::max(0, std::min(c.n[k] - 1, (int)((q[k] - c.origin[k]) / c.h)));
    const size_t j = c.at(cell[0], cell[1], cell[2]);
    for (int k = 0; k < 3; k++) {
      dipole[6 * j + k] += area * normals[3 * i + k];
      dipole[6 * j + 3 + k] += q[k];
    }
    members[j]++;
  }
  std::vector<double> packed;
  for (size_t j = 0; j < cells; j++) {
    if (!members[j]) continue;
    packed.insert(packed.end(), {dipole[6 * j], dipole[6 * j + 1], dipole[6 * j + 2], dipole[6 * j + 3] / members[j],
                                 dipole[6 * j + 4] / members[j], dipole[6 * j + 5] / members[j]});
  }
  std::vector<double>().swap(dipole);
  const double nearest2 = c.h * c.h;
  c.f.assign(cells, 0);
  splitRun(c.n[2], [&](long zFrom, long zTo) {
  for (int z = (int)zFrom; z < (int)zTo; z++)
    for (int y = 0; y < c.n[1]; y++)
      for (int x = 0; x < c.n[0]; x++) {
        const double q[3] = {c.origin[0] + x * c.h, c.origin[1] + y * c.h, c.origin[2] + z * c.h};
        double w = 0;
        for (size_t d = 0; d < packed.size(); d += 6) {
          const double e[3] = {packed[d + 3] - q[0], packed[d + 4] - q[1], packed[d + 5] - q[2]};
          const double l2 = std::max(nearest2, e[0] * e[0] + e[1] * e[1] + e[2] * e[2]);
          w += (packed[d] * e[0] + packed[d + 1] * e[1] + packed[d + 2] * e[2]) / (l2 * std::sqrt(l2));
        }
        w /= 4 * ALG_PI;
        const int border = x == 0 || y == 0 || z == 0 || x == c.n[0] - 1 || y == c.n[1] - 1 || z == c.n[2] - 1;
        c.f[c.at(x, y, z)] = border ? outside : (float)(2 * outside * (0.5 - w));
      }
  });
  // Fine vertices without a value start from the coarse grid's, then relax.
  for (int z = 0; z < g->n[2]; z++)
    for (int y = 0; y < g->n[1]; y++)
      for (int x = 0; x < g->n[0]; x++) {
        size_t i = g->at(x, y, z);
        if (fixed[i]) continue;
        double q[3] = {(double)x / coarse, (double)y / coarse, (double)z / coarse};
        int b[3];
        double t[3];
        for (int k = 0; k < 3; k++) {
          b[k] = std::min((int)q[k], c.n[k] - 2);
          t[k] = q[k] - b[k];
        }
        double v = 0;
        for (int corner = 0; corner < 8; corner++) {
          double w = 1;
          int cx[3];
          for (int k = 0; k < 3; k++) {
            int bit = (corner >> k) & 1;
            w *= bit ? t[k] : 1 - t[k];
            cx[k] = b[k] + bit;
          }
          v += w * c.f[c.at(cx[0], cx[1], cx[2])];
        }
        g->f[i] = (float)v;
      }
  relax(g, fixed, sweeps);
}

int fillSmooth(FillGrid *g, const std::vector<unsigned char> &state) {
  try {
    Level l;
    for (int k = 0; k < 3; k++) l.n[k] = g->n[k];
    l.state = state;
    l.f.resize(l.size());
    for (size_t i = 0; i < l.f.size(); i++) l.f[i] = std::isnan(g->f[i]) ? 0.0 : g->f[i];
    smooth(&l, FILL_SMOOTH_LEVELS, 1);
    // A free vertex that no second difference reaches keeps its value.
    for (size_t i = 0; i < l.f.size(); i++)
      if (state[i] == FILL_FREE && l.used[i]) g->f[i] = (float)l.f[i];
    return 1;
  } catch (const std::bad_alloc &) {
    return 0;
  }
}

namespace {

// Calls line(first index, index step, length) for every grid line along axis.
template <class Line>
void eachLine(const FillGrid *g, int axis, Line line) {
  const size_t step[3] = {1, (size_t)g->n[0], (size_t)g->n[0] * g->n[1]};
  const int a = (axis + 1) % 3, b = (axis + 2) % 3;
  for (int u = 0; u < g->n[b]; u++)
    for (int v = 0; v < g->n[a]; v++) {
      int q[3];
      q[axis] = 0;
      q[a] = v;
      q[b] = u;
      line(g->at(q[0], q[1], q[2]), step[axis], g->n[axis]);
    }
}

const int FAR = 1 << 28;

// For each vertex of a line, how many steps back (before) and ahead (ahead) the nearest
// marked one lies (FAR: none); a marked vertex has 0 both ways.
template <class Marked>
void lineDistances(size_t start, size_t step, int len, Marked marked, std::vector<int> *before,
                   std::vector<int> *ahead) {
  before->resize(len);
  ahead->resize(len);
  int last = -FAR;
  for (int t = 0; t < len; t++) {
    if (marked(start + t * step)) last = t;
    (*before)[t] = std::min(FAR, t - last);
  }
  int next = 2 * FAR;
  for (int t = len - 1; t >= 0; t--) {
    if (marked(start + t * step)) next = t;
    (*ahead)[t] = std::min(FAR, next - t);
  }
}

}  // namespace

std::vector<unsigned char> fillWithin(const FillGrid *g, int reach) {
  std::vector<unsigned char> within(g->f.size());
  for (size_t i = 0; i < within.size(); i++) within[i] = !std::isnan(g->f[i]);
  std::vector<unsigned char> was;
  std::vector<int> before, ahead;
  for (int axis = 0; axis < 3; axis++) {
    was = within;
    eachLine(g, axis, [&](size_t start, size_t step, int len) {
      lineDistances(start, step, len, [&](size_t i) { return was[i] != 0; }, &before, &ahead);
      for (int t = 0; t < len; t++) within[start + t * step] = std::min(before[t], ahead[t]) <= reach;
    });
  }
  return within;
}
