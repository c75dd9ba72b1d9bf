#include "surface/fuse.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <new>
#include <unordered_map>
#include <vector>

#include "algebra/vec.h"
#include "surface/fill.h"
#include "surface/near.h"
#include "surface/normal.h"
#include "surface/split.h"

namespace {

// Grid layers around the points' box, so that the outer layer is clear of the surface.
const int FUSE_MARGIN_LAYERS = 3;
// A value this close to zero is moved off it, so no triangle corner lands on a grid
// vertex (zero-area triangles).
const float FUSE_ZERO_NUDGE = 1e-6f;
// The watertight fill: coarse grid factor, and relaxation sweeps on each grid.
const int FUSE_FILL_COARSE = 4;
const int FUSE_FILL_FINE_SWEEPS = 30;
// Radius over which a point's share of the surface is counted.
const double FUSE_AREA_RADIUS = 2.0;
// Directions around a vertex in its tangent plane, for the surrounded test.
const int FUSE_SECTORS = 32;

const float UNKNOWN = std::numeric_limits<float>::quiet_NaN();

// The six tetrahedra of a cube: corners as bit sets (1 x, 2 y, 4 z), each a path from
// corner 0 to corner 7 one axis at a time.
const int TETS[6][4] = {{0, 1, 3, 7}, {0, 1, 5, 7}, {0, 2, 3, 7}, {0, 2, 6, 7}, {0, 4, 5, 7}, {0, 4, 6, 7}};

// Whether the points that agree with ref lie all around q in the tangent plane: no empty
// angle wider than p->gap among their directions.
int surrounded(const NearGrid *near, const float *xyz, const float *normals, const float *ref, const double q[3],
               const FuseParams *p) {
  double u[3], v[3];
  const double a[3] = {std::fabs(ref[0]) < 0.9 ? 1.0 : 0.0, std::fabs(ref[0]) < 0.9 ? 0.0 : 1.0, 0.0};
  u[0] = ref[1] * a[2] - ref[2] * a[1];
  u[1] = ref[2] * a[0] - ref[0] * a[2];
  u[2] = ref[0] * a[1] - ref[1] * a[0];
  const double l = std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]);
  for (int k = 0; k < 3; k++) u[k] /= l;
  v[0] = ref[1] * u[2] - ref[2] * u[1];
  v[1] = ref[2] * u[0] - ref[0] * u[2];
  v[2] = ref[0] * u[1] - ref[1] * u[0];
  uint32_t seen = 0;
  nearVisit(near, q, p->radius, [&](int i, double) {
    const float *n = normals + 3 * (size_t)i, *pt = xyz + 3 * (size_t)i;
    if (!(n[0] * ref[0] + n[1] * ref[1] + n[2] * ref[2] > p->agree)) return;
    const double d[3] = {pt[0] - q[0], pt[1] - q[1], pt[2] - q[2]};
    const double x = d[0] * u[0] + d[1] * u[1] + d[2] * u[2], y = d[0] * v[0] + d[1] * v[1] + d[2] * v[2];
    if (x * x + y * y < 1e-12) return;
    int s = (int)std::floor((std::atan2(y, x) + ALG_PI) / (2 * ALG_PI) * FUSE_SECTORS);
    seen |= 1u << (s < 0 ? 0 : s >= FUSE_SECTORS ? FUSE_SECTORS - 1 : s);
  });
  if (!seen) return 0;
  int widest = 0, run = 0;
  for (int s = 0; s < 2 * FUSE_SECTORS; s++) {
    run = (seen >> (s % FUSE_SECTORS)) & 1 ? 0 : run + 1;
    widest = std::max(widest, run);
  }
  return widest * (2 * ALG_PI / FUSE_SECTORS) <= p->gap;
}

}  // namespace

FuseParams fuseDefaults() {
  FuseParams p{};
  p.voxel = 0.5;
  p.radius = 3.0;
  p.sigma = 0.8;
  p.evidence = 1.5;
  p.closedEvidence = 2.0;
  p.agree = 0.5;
  p.edge = 1.0;
  p.gap = 2.0;
  p.spread = 0.25;
  p.closedSpread = 0.3;
  p.band = 4.0;
  p.trust = 0.75;
  p.smoothRim = 1;
  p.watertight = 0;
  p.cut = 0;
  p.cutAxis[1] = 1;
  return p;
}

int fuseSurface(const float *xyz, const float *normals, const float *curve, const float *weight, size_t count,
                const FuseParams *p, Mesh *mesh, FuseReport *report) {
  *mesh = Mesh{};
  *report = FuseReport{};
  FuseParams closed = *p;
  if (p->watertight) {
    closed.evidence = p->closedEvidence;
    closed.spread = p->closedSpread;
    p = &closed;
  }
  try {
    NearGrid near;
    if (!nearBuild(xyz, count, p->radius, &near)) return 0;
    FillGrid g;
    g.h = p->voxel;
    double lo[3], hi[3];
    for (int k = 0; k < 3; k++) lo[k] = hi[k] = xyz[k];
    for (size_t i = 0; i < count; i++)
      for (int k = 0; k < 3; k++) {
        lo[k] = std::fmin(lo[k], xyz[3 * i + k]);
        hi[k] = std::fmax(hi[k], xyz[3 * i + k]);
      }
    double total = 1;
    for (int k = 0; k < 3; k++) {
      g.origin[k] = lo[k] - (p->evidence + FUSE_MARGIN_LAYERS * g.h);
      double n = std::ceil((hi[k] + p->evidence + FUSE_MARGIN_LAYERS * g.h - g.origin[k]) / g.h) + 1;
      total *= n;
      g.n[k] = (int)std::fmin(n, 1e9);
    }
    if (total > FUSE_MAX_GRID_VERTICES) return 0;
    g.f.assign((size_t)total, UNKNOWN);
    report->gridVertices = (long)total;
    // Which vertices lie within the evidence radius of a point: marked through the cells
    // of the neighbour grid.
    std::vector<unsigned char> near2(g.f.size(), 0);
    const int reach = (int)std::ceil(p->evidence / g.h);
    for (size_t i = 0; i < count; i++) {
      int c[3];
      for (int k = 0; k < 3; k++) c[k] = (int)std::lround((xyz[3 * i + k] - g.origin[k]) / g.h);
      for (int z = std::max(0, c[2] - reach); z <= std::min(g.n[2] - 1, c[2] + reach); z++)
        for (int y = std::max(0, c[1] - reach); y <= std::min(g.n[1] - 1, c[1] + reach); y++) {
          size_t row = g.at(0, y, z);
          for (int x = std::max(0, c[0] - reach); x <= std::min(g.n[0] - 1, c[0] + reach); x++) near2[row + x] = 1;
        }
    }
    const double inv2s2 = 1.0 / (2 * p->sigma * p->sigma);
    const double ev2 = p->evidence * p->evidence;
    long valued[SPLIT_THREADS] = {0};
    splitRun(g.n[2], [&](long zFrom, long zTo) {
    long &made = valued[zFrom * SPLIT_THREADS / g.n[2]];
    for (int z = (int)zFrom; z < (int)zTo; z++)
      for (int y = 0; y < g.n[1]; y++)
        for (int x = 0; x < g.n[0]; x++) {
          const size_t v = g.at(x, y, z);
          if (!near2[v]) continue;
          const double q[3] = {g.origin[0] + x * g.h, g.origin[1] + y * g.h, g.origin[2] + z * g.h};
          if (p->cut) {
            double height = q[0] * p->cutAxis[0] + q[1] * p->cutAxis[1] + q[2] * p->cutAxis[2];
            if (height < p->cutHeight) continue;
          }
          double nearest = ev2 * 1.0000001;
          int nearestIndex = -1;
          nearVisit(&near, q, p->radius, [&](int i, double d2) {
            if (d2 < nearest) {
              nearest = d2;
              nearestIndex = i;
            }
          });
          if (nearestIndex < 0) continue;
          // The nearest point's side: points facing elsewhere belong to another side of a
          // thin part or across an edge.
          const float *ref = normals + 3 * (size_t)nearestIndex;
          double sum = 0, sum2 = 0, wsum = 0, centre[3] = {0, 0, 0};
          nearVisit(&near, q, p->radius, [&](int i, double d2) {
            const float *n = normals + 3 * (size_t)i, *pt = xyz + 3 * (size_t)i;
            if (!(n[0] * ref[0] + n[1] * ref[1] + n[2] * ref[2] > p->agree)) return;
            double w = std::exp(-d2 * inv2s2) * (weight ? weight[i] : 1.0f);
            const double d[3] = {q[0] - pt[0], q[1] - pt[1], q[2] - pt[2]};
            double dist = n[0] * d[0] + n[1] * d[1] + n[2] * d[2];
            if (curve) {
              const float *c = curve + NORMAL_CURVE * (size_t)i;
              const double b[3] = {n[1] * c[2] - n[2] * c[1], n[2] * c[0] - n[0] * c[2], n[0] * c[1] - n[1] * c[0]};
              const double u = c[0] * d[0] + c[1] * d[1] + c[2] * d[2], v = b[0] * d[0] + b[1] * d[1] + b[2] * d[2];
              dist += 0.5 * (c[3] * u * u + 2 * c[4] * u * v + c[5] * v * v);
            }
            sum += w * dist;
            sum2 += w * dist * dist;
            for (int k = 0; k < 3; k++) centre[k] += w * pt[k];
            wsum += w;
          });
          if (!(wsum > 0)) continue;
          // Points that disagree about where the surface passes (across an edge they cannot
          // resolve) give no value.
          const double mean = sum / wsum;
          if (sum2 / wsum - mean * mean > p->spread * p->spread) continue;
          // Beyond the last points the surface would only be extrapolated: the points'
          // weighted centre then lies well inside, along the surface. Between boundaries
          // the points surround the vertex instead, and the surface is interpolated.
          double off[3], along = 0;
          for (int k = 0; k < 3; k++) off[k] = q[k] - centre[k] / wsum;
          const double normalPart = off[0] * ref[0] + off[1] * ref[1] + off[2] * ref[2];
          for (int k = 0; k < 3; k++) along += (off[k] - normalPart * ref[k]) * (off[k] - normalPart * ref[k]);
          if (along > p->edge * p->edge && !surrounded(&near, xyz, normals, ref, q, p)) continue;
          float f = (float)(sum / wsum);
          if (std::fabs(f) < FUSE_ZERO_NUDGE) f = FUSE_ZERO_NUDGE;
          g.f[v] = f;
          made++;
        }
    });
    for (long v : valued) report->valued += v;
    std::vector<unsigned char>().swap(near2);
    // Index steps between neighbouring grid vertices along y and z.
    const size_t sy = (size_t)g.n[0], sz = (size_t)g.n[0] * g.n[1];
    if (p->watertight) {
      // Without evidence: the winding number's inside or outside, and near the valued
      // vertices their smooth extension (which also replaces values far off the surface).
      std::vector<unsigned char> state(g.f.size(), FILL_FIXED);
      if (p->band > 0) {
        const std::vector<unsigned char> band = fillWithin(&g, (int)std::lround(p->band / g.h));
        for (int z = 1; z + 1 < g.n[2]; z++)
          for (int y = 1; y + 1 < g.n[1]; y++)
            for (int x = 1; x + 1 < g.n[0]; x++) {
              const size_t i = g.at(x, y, z);
              if (!band[i]) continue;
              if (!(std::fabs(g.f[i]) <= p->trust)) state[i] = FILL_FREE;
              // The rim of the valued vertices, extrapolated from one side, is smoothed too.
              if (p->smoothRim && (std::isnan(g.f[i - 1]) || std::isnan(g.f[i + 1]) || std::isnan(g.f[i - sy]) ||
                                   std::isnan(g.f[i + sy]) || std::isnan(g.f[i - sz]) || std::isnan(g.f[i + sz])))
                state[i] = FILL_FREE;
            }
      }
      fillWinding(&g, 2 * p->evidence, xyz, normals, count, &near, FUSE_FILL_COARSE, FUSE_AREA_RADIUS,
                  FUSE_FILL_FINE_SWEEPS);
      if (p->band > 0 && !fillSmooth(&g, state)) return 0;
      if (p->cut) {
        // Below the cut is outside: the surface closes over the cut.
        for (int z = 0; z < g.n[2]; z++)
          for (int y = 0; y < g.n[1]; y++)
            for (int x = 0; x < g.n[0]; x++) {
              const double q[3] = {g.origin[0] + x * g.h, g.origin[1] + y * g.h, g.origin[2] + z * g.h};
              double height = q[0] * p->cutAxis[0] + q[1] * p->cutAxis[1] + q[2] * p->cutAxis[2];
              size_t v = g.at(x, y, z);
              if (height < p->cutHeight) g.f[v] = std::fmax(g.f[v], (float)(p->cutHeight - height));
            }
      }
    }
    for (float &f : g.f)
      if (std::fabs(f) < FUSE_ZERO_NUDGE) f = FUSE_ZERO_NUDGE;
    // Marching tetrahedra; a vertex per crossed grid edge, keyed by the edge.
    std::unordered_map<uint64_t, int> vertexOf;
    // The seven lattice directions of the tetrahedra's edges, as index steps.
    const size_t steps[7] = {1, sy, sy + 1, sz, sz + 1, sz + sy, sz + sy + 1};
    auto position = [&](size_t i, double q[3]) {
      q[0] = g.origin[0] + (double)(i % g.n[0]) * g.h;
      q[1] = g.origin[1] + (double)((i / sy) % g.n[1]) * g.h;
      q[2] = g.origin[2] + (double)(i / sz) * g.h;
    };
    auto edgeVertex = [&](size_t a, size_t b) {
      if (a > b) std::swap(a, b);
      const uint64_t key = (uint64_t)a * 7 + (uint64_t)(std::find(steps, steps + 7, b - a) - steps);
      auto it = vertexOf.find(key);
      if (it != vertexOf.end()) return it->second;
      const double t = g.f[a] / ((double)g.f[a] - g.f[b]);
      double qa[3], qb[3];
      position(a, qa);
      position(b, qb);
      const int id = (int)(mesh->xyz.size() / 3);
      for (int k = 0; k < 3; k++) mesh->xyz.push_back((float)(qa[k] + t * (qb[k] - qa[k])));
      vertexOf.emplace(key, id);
      return id;
    };
    const size_t corner[8] = {0, 1, sy, sy + 1, sz, sz + 1, sz + sy, sz + sy + 1};
    for (int z = 0; z + 1 < g.n[2]; z++)
      for (int y = 0; y + 1 < g.n[1]; y++)
        for (int x = 0; x + 1 < g.n[0]; x++) {
          const size_t base = g.at(x, y, z);
          float f[8];
          int neg = 0, pos = 0, unknown = 0;
          for (int c = 0; c < 8; c++) {
            f[c] = g.f[base + corner[c]];
            if (std::isnan(f[c])) unknown++;
            else if (f[c] < 0) neg++;
            else pos++;
          }
          if (neg == 0 || pos == 0) continue;
          for (const int *t : TETS) {
            int in[4], out[4], ni = 0, no = 0, skip = 0;
            for (int k = 0; k < 4; k++) {
              float v = f[t[k]];
              if (std::isnan(v)) skip = 1;
              else if (v < 0) in[ni++] = t[k];
              else out[no++] = t[k];
            }
            if (skip || ni == 0 || no == 0) continue;
            // Each corner of the polygon lies on a tetrahedron edge (a, b); the polygon
            // separates the inside corners from the outside ones wherever along its edges
            // it lies, so its side is decided on the edges' midpoints, which never meet:
            // near-zero values (a flat surface along the grid) cannot flip a triangle.
            int edge[4][2], np = 0;
            if (ni == 1 || no == 1) {
              const int lone = ni == 1 ? in[0] : out[0];
              const int *others = ni == 1 ? out : in;
              for (int k = 0; k < 3; k++) {
                edge[np][0] = lone;
                edge[np++][1] = others[k];
              }
            } else {
              const int order[4][2] = {{in[0], out[0]}, {in[0], out[1]}, {in[1], out[1]}, {in[1], out[0]}};
              for (int k = 0; k < 4; k++) {
                edge[np][0] = order[k][0];
                edge[np++][1] = order[k][1];
              }
            }
            auto offset = [](int c, int k) { return (double)((c >> k) & 1); };
            double mid[4][3], towardOut[3] = {0, 0, 0};
            for (int j = 0; j < np; j++)
              for (int k = 0; k < 3; k++) mid[j][k] = 0.5 * (offset(edge[j][0], k) + offset(edge[j][1], k));
            for (int k = 0; k < 3; k++) {
              for (int j = 0; j < no; j++) towardOut[k] += offset(out[j], k) / no;
              for (int j = 0; j < ni; j++) towardOut[k] -= offset(in[j], k) / ni;
            }
            int poly[4];
            for (int j = 0; j < np; j++) poly[j] = edgeVertex(base + corner[edge[j][0]], base + corner[edge[j][1]]);
            for (int k = 1; k + 1 < np; k++) {
              const double *ma = mid[0], *mb = mid[k], *mc = mid[k + 1];
              const double e1[3] = {mb[0] - ma[0], mb[1] - ma[1], mb[2] - ma[2]};
              const double e2[3] = {mc[0] - ma[0], mc[1] - ma[1], mc[2] - ma[2]};
              const double n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                                   e1[0] * e2[1] - e1[1] * e2[0]};
              int b = poly[k], c = poly[k + 1];
              if (n[0] * towardOut[0] + n[1] * towardOut[1] + n[2] * towardOut[2] < 0) std::swap(b, c);
              mesh->tri.push_back(poly[0]);
              mesh->tri.push_back(b);
              mesh->tri.push_back(c);
            }
          }
        }
    // Vertex normals: the area-weighted normals of their triangles.
    mesh->normal.assign(mesh->xyz.size(), 0);
    for (size_t t = 0; t < mesh->tri.size(); t += 3) {
      const float *a = &mesh->xyz[3 * (size_t)mesh->tri[t]], *b = &mesh->xyz[3 * (size_t)mesh->tri[t + 1]],
                  *c = &mesh->xyz[3 * (size_t)mesh->tri[t + 2]];
      float e1[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]}, e2[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
      float n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
      for (int k = 0; k < 3; k++)
        for (int j = 0; j < 3; j++) mesh->normal[3 * (size_t)mesh->tri[t + k] + j] += n[j];
    }
    for (size_t v = 0; v < mesh->normal.size(); v += 3) {
      float *n = &mesh->normal[v];
      float l = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
      if (l > 0)
        for (int k = 0; k < 3; k++) n[k] /= l;
    }
    return 1;
  } catch (const std::bad_alloc &) {
    *mesh = Mesh{};
    return 0;
  }
}
