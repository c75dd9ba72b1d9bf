/*
 * Grades a triangle mesh against the simulated scene. Random points drawn on the mesh are measured
 * against the true surface, which gives accuracy; surface points gathered through camera 1's
 * pixels are tested for mesh nearby, which gives completeness. A uniform grid of triangle boxes,
 * built once per mesh, serves both the nearness queries and the count of crossing triangle pairs.
 * Distances and positions of the random points stay paired by index until the statistics sort the
 * distances, so that sort has to come last. Reading the files and printing the grade wrap around
 * this core.
 */
#include "simulate/meshgrade.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <new>
#include <random>
#include <unordered_set>

#include "formats/quote.h"
#include "simulate/render_truth.h"
#include "simulate/render_view.h"
#include "surface/meshfile.h"
#include "surface/near.h"

namespace {

// Cells of the triangle grid, in units of the mean triangle size.
const double TRI_CELL_FACTOR = 2.0;
// Bounds the grid at 512 cells a side, so at 134,217,728 cells for a mesh that fills a cube.
const int TRI_MAX_CELLS_PER_SIDE = 512;

// The index is widened to size_t before the multiplication, so 3 * i does not overflow int on a
// large mesh.
Vec3 vertex(const Mesh *m, int i) {
  return Vec3{m->xyz[3 * (size_t)i], m->xyz[3 * (size_t)i + 1], m->xyz[3 * (size_t)i + 2]};
}

// Closest point of triangle abc to p (Ericson's regions), as its squared distance.
double triangleDistance2(Vec3 p, Vec3 a, Vec3 b, Vec3 c) {
  Vec3 ab = geomSub(b, a), ac = geomSub(c, a), ap = geomSub(p, a);
  // Projections of p onto the edges ab and ac, seen from a. Both at or below zero means that
  // corner a is the closest point, and the rest can be skipped.
  double d1 = geomDot(ab, ap), d2 = geomDot(ac, ap);
  Vec3 q;
  if (d1 <= 0 && d2 <= 0) {
    q = a;
  } else {
    Vec3 bp = geomSub(p, b);
    double d3 = geomDot(ab, bp), d4 = geomDot(ac, bp);
    Vec3 cp = geomSub(p, c);
    double d5 = geomDot(ab, cp), d6 = geomDot(ac, cp);
    // Unnormalised barycentric weights of p's projection; one at or below zero puts p outside the
    // edge opposite that corner. With a=(0,0,0), b=(2,0,0), c=(0,2,0), p=(1,-1,0): d1=2, d2=-2,
    // d3=-2, d4=-2, so vc=-8 and the ab edge is taken at 2/(2+2), which gives q=(1,0,0) and a
    // squared distance of 1.
    double vc = d1 * d4 - d3 * d2, vb = d5 * d2 - d1 * d6, va = d3 * d6 - d5 * d4;
    // The corners are tested before the edges, and the inside comes last, once the other regions
    // are ruled out.
    if (d3 >= 0 && d4 <= d3) q = b;
    else if (d6 >= 0 && d5 <= d6) q = c;
    else if (vc <= 0 && d1 >= 0 && d3 <= 0) q = geomAxpy(d1 / (d1 - d3), ab, a);
    else if (vb <= 0 && d2 >= 0 && d6 <= 0) q = geomAxpy(d2 / (d2 - d6), ac, a);
    else if (va <= 0 && (d4 - d3) >= 0 && (d5 - d6) >= 0)
      q = geomAxpy((d4 - d3) / ((d4 - d3) + (d5 - d6)), geomSub(c, b), b);
    else {
      double den = 1 / (va + vb + vc);
      q = geomAdd(a, geomAdd(geomScale(vb * den, ab), geomScale(vc * den, ac)));
    }
  }
  Vec3 d = geomSub(p, q);
  return geomDot(d, d);
}

// A uniform grid of the triangles' bounding boxes.
struct TriGrid {
  Vec3 origin;
  double cell;
  int dim[3];
  // The triangles of cell c are index[start[c]] up to, not including, index[start[c + 1]], so
  // start has one entry more than there are cells. A triangle is listed in every cell that its
  // bounding box touches.
  std::vector<int> start, index;
};

// Cell number of coordinate v on axis k, clamped to the grid: with origin 0, cell 2 and 5 cells,
// -3 gives 0 and 11 gives 4. Clamping keeps the order of coordinates, so a range query reaching
// past the grid still visits the border cells it needs.
int cellOf(const TriGrid &g, int k, double v) {
  double o = k == 0 ? g.origin.x : k == 1 ? g.origin.y : g.origin.z;
  int c = (int)std::floor((v - o) / g.cell);
  return c < 0 ? 0 : c >= g.dim[k] ? g.dim[k] - 1 : c;
}

void triBox(const Mesh *m, long t, double lo[3], double hi[3]) {
  for (int k = 0; k < 3; k++) {
    // Inverted bounds, so the first corner read replaces both.
    lo[k] = 1e300;
    hi[k] = -1e300;
  }
  for (int j = 0; j < 3; j++) {
    const float *p = &m->xyz[3 * (size_t)m->tri[3 * t + j]];
    for (int k = 0; k < 3; k++) {
      lo[k] = std::min(lo[k], (double)p[k]);
      hi[k] = std::max(hi[k], (double)p[k]);
    }
  }
}

// Needs at least one triangle, since the mean size divides by their number; callers test for that
// first.
void buildTriGrid(const Mesh *m, TriGrid *g) {
  const long nt = meshTriangles(m);
  double lo[3] = {1e300, 1e300, 1e300}, hi[3] = {-1e300, -1e300, -1e300}, edge = 0;
  for (long t = 0; t < nt; t++) {
    double a[3], b[3];
    triBox(m, t, a, b);
    for (int k = 0; k < 3; k++) {
      lo[k] = std::min(lo[k], a[k]);
      hi[k] = std::max(hi[k], b[k]);
      edge += b[k] - a[k];
    }
  }
  g->origin = Vec3{lo[0], lo[1], lo[2]};
  // The summed box sides over 3 * nt give the mean side: boxes 0.5 wide on average make cells of
  // 1. The floor of 1e-6 keeps the cell size positive when all triangles shrink to points.
  g->cell = std::max(1e-6, TRI_CELL_FACTOR * edge / (3.0 * nt));
  // Widens the cell until the longest side fits the limit: an extent of 1022 needs cells of at
  // least 1022 / 511 = 2, and floor(511) + 1 is then 512 cells.
  for (int k = 0; k < 3; k++) g->cell = std::max(g->cell, (hi[k] - lo[k]) / (TRI_MAX_CELLS_PER_SIDE - 1));
  for (int k = 0; k < 3; k++) g->dim[k] = (int)std::floor((hi[k] - lo[k]) / g->cell) + 1;
  const size_t cells = (size_t)g->dim[0] * g->dim[1] * g->dim[2];
  g->start.assign(cells + 1, 0);
  // Pass 0 counts the entries of each cell, pass 1 writes them. Both must walk the same cells, or
  // entries would spill into a neighbour's range.
  for (int pass = 0; pass < 2; pass++) {
    std::vector<int> fill;
    if (pass == 1) {
      // Counts were stored one place up, so the running sum turns them into starts: counts 2, 0, 3
      // are held as 0, 2, 0, 3 and become 0, 2, 2, 5.
      for (size_t c = 0; c < cells; c++) g->start[c + 1] += g->start[c];
      g->index.assign(g->start[cells], 0);
      // Write positions, one per cell, advanced in a copy because start has to keep its values for
      // the queries.
      fill.assign(g->start.begin(), g->start.end() - 1);
    }
    for (long t = 0; t < nt; t++) {
      double a[3], b[3];
      triBox(m, t, a, b);
      for (int z = cellOf(*g, 2, a[2]); z <= cellOf(*g, 2, b[2]); z++)
        for (int y = cellOf(*g, 1, a[1]); y <= cellOf(*g, 1, b[1]); y++)
          for (int x = cellOf(*g, 0, a[0]); x <= cellOf(*g, 0, b[0]); x++) {
            size_t c = ((size_t)z * g->dim[1] + y) * g->dim[0] + x;
            if (pass == 0) g->start[c + 1]++;
            else g->index[fill[c]++] = (int)t;
          }
    }
  }
}

// Whether p lies within r of the mesh.
int within(const Mesh *m, const TriGrid &g, Vec3 p, double r) {
  // An empty mesh has no built grid, so this test must come before cellOf reads it.
  if (m->tri.empty()) return 0;
  const double q[3] = {p.x, p.y, p.z};
  int lo[3], hi[3];
  for (int k = 0; k < 3; k++) {
    // The cells around a cube of half side r about p: a triangle within r has a box reaching into
    // that cube, so it is listed in one of them. The exact distance then decides, and a distance
    // equal to r counts.
    lo[k] = cellOf(g, k, q[k] - r);
    hi[k] = cellOf(g, k, q[k] + r);
  }
  for (int z = lo[2]; z <= hi[2]; z++)
    for (int y = lo[1]; y <= hi[1]; y++)
      for (int x = lo[0]; x <= hi[0]; x++) {
        size_t c = ((size_t)z * g.dim[1] + y) * g.dim[0] + x;
        for (int i = g.start[c]; i < g.start[c + 1]; i++) {
          const int *t = &m->tri[3 * (size_t)g.index[i]];
          if (triangleDistance2(p, vertex(m, t[0]), vertex(m, t[1]), vertex(m, t[2])) <= r * r) return 1;
        }
      }
  return 0;
}

// Six times the signed volume of tetrahedron abcd. The sign tells on which side of plane abc the
// point d lies, and zero means all four lie in one plane.
double orient(Vec3 a, Vec3 b, Vec3 c, Vec3 d) {
  return geomDot(geomSub(b, a), geomCross(geomSub(c, a), geomSub(d, a)));
}

// Whether segment pq passes through the inside of triangle abc (touching does not count).
int segmentCrosses(Vec3 p, Vec3 q, Vec3 a, Vec3 b, Vec3 c) {
  double sp = orient(a, b, c, p), sq = orient(a, b, c, q);
  // The ends must lie strictly on opposite sides of the plane; an end on it gives zero and no
  // crossing.
  if (!((sp > 0 && sq < 0) || (sp < 0 && sq > 0))) return 0;
  // Equal signs mean that line pq passes all three edges on the same side, hence through the
  // inside. For p=(0.2,0.2,1), q=(0.2,0.2,-1) and the triangle (0,0,0), (1,0,0), (0,1,0) they are
  // -0.4, -1.2 and -0.4: a crossing.
  double s1 = orient(p, q, a, b), s2 = orient(p, q, b, c), s3 = orient(p, q, c, a);
  return (s1 > 0 && s2 > 0 && s3 > 0) || (s1 < 0 && s2 < 0 && s3 < 0);
}

// Two triangles that cut through each other do so with an edge of one piercing the other, so the
// six edges are tested. Overlap within one plane is not counted, as segmentCrosses gives 0 there.
// Corners are compared by index, not by position.
int trianglesCross(const Mesh *m, long s, long t) {
  const int *a = &m->tri[3 * s], *b = &m->tri[3 * t];
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++)
      if (a[i] == b[j]) return 0;  // neighbours: their contact is the shared corner
  Vec3 A[3], B[3];
  for (int i = 0; i < 3; i++) {
    A[i] = vertex(m, a[i]);
    B[i] = vertex(m, b[i]);
  }
  for (int i = 0; i < 3; i++) {
    if (segmentCrosses(A[i], A[(i + 1) % 3], B[0], B[1], B[2])) return 1;
    if (segmentCrosses(B[i], B[(i + 1) % 3], A[0], A[1], A[2])) return 1;
  }
  return 0;
}

// Pairs of triangles that cross, each pair counted once (in the first cell both share).
long selfIntersections(const Mesh *m, const TriGrid &g) {
  long crossings = 0;
  const size_t cells = (size_t)g.dim[0] * g.dim[1] * g.dim[2];
  for (size_t c = 0; c < cells; c++) {
    // Undoes the cell numbering of buildTriGrid, in which x runs fastest and z slowest.
    const int x = (int)(c % g.dim[0]), y = (int)((c / g.dim[0]) % g.dim[1]), z = (int)(c / ((size_t)g.dim[0] * g.dim[1]));
    for (int i = g.start[c]; i < g.start[c + 1]; i++)
      for (int j = i + 1; j < g.start[c + 1]; j++) {
        const long s = g.index[i], t = g.index[j];
        double la[3], ha[3], lb[3], hb[3];
        triBox(m, s, la, ha);
        triBox(m, t, lb, hb);
        int overlap = 1, first[3];
        for (int k = 0; k < 3; k++) {
          if (la[k] > hb[k] || lb[k] > ha[k]) overlap = 0;
          // The low corner of the boxes' overlap lies in a single cell, and both triangles are
          // listed there. If one spans cells 2 to 5 along x and the other 4 to 7, they meet in 4
          // and 5, and the pair is taken in 4.
          first[k] = cellOf(g, k, std::max(la[k], lb[k]));
        }
        if (!overlap || first[0] != x || first[1] != y || first[2] != z) continue;
        crossings += trianglesCross(m, s, t);
      }
  }
  return crossings;
}

}  // namespace

// A cube of side cell, as one key (21 bits per axis).
static uint64_t cellKey(Vec3 p, double cell) {
  // floor keeps cubes equal in size on both sides of zero. The mask wraps negative numbers (-1
  // becomes 2097151), so keys stay distinct while the cubes span fewer than 2^21 per axis, 524288
  // units at a side of 0.25.
  const int64_t cx = (int64_t)std::floor(p.x / cell) & 0x1fffff, cy = (int64_t)std::floor(p.y / cell) & 0x1fffff,
                cz = (int64_t)std::floor(p.z / cell) & 0x1fffff;
  return ((uint64_t)cx << 42) | ((uint64_t)cy << 21) | (uint64_t)cz;
}

void meshgradeVisible(const Scene *sc, const CamRig *rig, std::vector<MeshGradeSample> *samples) {
  samples->clear();
  const RenderView cam1 = renderRigCameraView(rig, 1), cam2 = renderRigCameraView(rig, 2);
  // Without a ground primitive the top lies below everything.
  const double groundTop = sc->ground >= 0 ? sc->prim[sc->ground].b.y : -1e300;
  // Shared by all angles, so a place seen at several of them gives one sample, the first found.
  std::unordered_set<uint64_t> taken;
  for (int i = 0; i < rig->angleCount; i++) {
    const ScenePose pose = renderPose(rig, camRigAngle(rig, i));
    for (int y = 0; y < cam1.height; y += MESHGRADE_PIXEL_STEP)
      for (int x = 0; x < cam1.width; x += MESHGRADE_PIXEL_STEP) {
        double u, v, x2, y2;
        if (!renderLitAt(sc, pose, cam1, x, y, &u, &v)) continue;
        SceneHit hit;
        if (!sceneIntersect(sc, pose, cam1.c, renderRay(cam1, x, y), 0.0, 1e9, &hit)) continue;
        if (!renderSeen(sc, pose, cam2, hit.point, &x2, &y2)) continue;
        // Object coordinates do not turn with the table, so the same spot falls into the same cube
        // at every angle.
        Vec3 q = sceneToObject(pose, hit.point);
        if (!taken.insert(cellKey(q, MESHGRADE_CELL)).second) continue;
        // The band also takes in points of the object itself: with the top at 0, one at height 0.3
        // is marked and one at 0.6 is not.
        int turntable = hit.prim == sc->ground || (sc->ground >= 0 && q.y < groundTop + MESHGRADE_TURNTABLE_BAND);
        samples->push_back(MeshGradeSample{q, turntable});
      }
  }
}

// Median, 90th percentile and share beyond MESHGRADE_FAR of dist (sorted here); -1 each
// when empty.
static void accuracyOf(std::vector<double> *dist, double *median, double *p90, double *beyond) {
  *median = *p90 = *beyond = -1;
  if (dist->empty()) return;
  // The order of dist is lost here, so callers must be done with pairing it to positions. Ranks
  // are plain indices without interpolation: of 10 values, the median is entry 5 and the 90th
  // percentile entry 8, counted from 0.
  std::sort(dist->begin(), dist->end());
  *median = (*dist)[dist->size() / 2];
  *p90 = (*dist)[(size_t)(0.9 * (dist->size() - 1))];
  // upper_bound puts a distance of exactly MESHGRADE_FAR among those within.
  const size_t within = std::upper_bound(dist->begin(), dist->end(), MESHGRADE_FAR) - dist->begin();
  *beyond = (double)(dist->size() - within) / dist->size();
}

int meshgradeMesh(const Scene *sc, const CamRig *rig, const Mesh *mesh, const Mesh *scanned, MeshGrade *grade) {
  *grade = MeshGrade{};
  try {
    grade->vertices = meshVertices(mesh);
    grade->triangles = meshTriangles(mesh);
    if (!meshTopology(mesh, &grade->topology)) return 0;
    const ScenePose pose = renderPose(rig, camRigAngle(rig, 0));
    // Accuracy: triangles drawn by area, points uniform in them.
    const long nt = grade->triangles;
    std::vector<double> dist;
    // at[s] is the place where dist[s] was measured; the seen and scanned parts below pick their
    // distances through it.
    std::vector<Vec3> at;
    if (nt > 0) {
      std::vector<double> cumulative(nt);
      double area = 0;
      for (long t = 0; t < nt; t++) {
        const int *tr = &mesh->tri[3 * t];
        Vec3 a = vertex(mesh, tr[0]), b = vertex(mesh, tr[1]), c = vertex(mesh, tr[2]);
        area += 0.5 * geomLength(geomCross(geomSub(b, a), geomSub(c, a)));
        cumulative[t] = area;
      }
      // The fixed seed makes repeated grades of one mesh comparable.
      std::mt19937_64 rng(MESHGRADE_SEED);
      std::uniform_real_distribution<double> unit(0.0, 1.0);
      dist.resize(MESHGRADE_SAMPLES);
      at.resize(MESHGRADE_SAMPLES);
      for (int s = 0; s < MESHGRADE_SAMPLES; s++) {
        // Picks a triangle in proportion to its area: areas 1 and 3 give sums 1 and 4, and a pick
        // of 2.5 lands in the second.
        double pick = unit(rng) * area;
        long t = (long)(std::lower_bound(cumulative.begin(), cumulative.end(), pick) - cumulative.begin());
        if (t >= nt) t = nt - 1;
        const int *tr = &mesh->tri[3 * t];
        // The square root spreads the points evenly; without it they would crowd towards corner a.
        // The three weights add up to 1: draws of 0.25 and 0.5 give r1 = 0.5 and weights 0.5,
        // 0.25, 0.25.
        double r1 = std::sqrt(unit(rng)), r2 = unit(rng);
        Vec3 a = vertex(mesh, tr[0]), b = vertex(mesh, tr[1]), c = vertex(mesh, tr[2]);
        Vec3 p = geomAdd(geomScale(1 - r1, a), geomAdd(geomScale(r1 * (1 - r2), b), geomScale(r1 * r2, c)));
        // The mesh is in the frame of angle 0: the object turned to the rig's first angle.
        dist[s] = sceneDistance(sc, pose, p);
        at[s] = p;
      }
    }
    // Completeness.
    std::vector<MeshGradeSample> visible;
    meshgradeVisible(sc, rig, &visible);
    // Stays unbuilt for a mesh without triangles; within and the crossing count below both allow
    // for that.
    TriGrid g;
    if (nt > 0) buildTriGrid(mesh, &g);
    long tableSeen = 0, tableCovered = 0, seen = 0, covered = 0;
    std::vector<int> isCovered(visible.size());
    for (size_t i = 0; i < visible.size(); i++) {
      // Visible points are in the object frame and the mesh in that of the first angle, so they
      // are turned before comparison.
      Vec3 p = sceneToWorld(pose, visible[i].point);
      isCovered[i] = within(mesh, g, p, MESHGRADE_NEAR);
      if (visible[i].turntable) {
        tableSeen++;
        tableCovered += isCovered[i];
      }
    }
    // Known only after all samples were tested, hence the second loop. The share must be exceeded:
    // 50 of 100 covered leaves the turntable out, 51 keeps it.
    grade->turntableKept = tableSeen > 0 && tableCovered > MESHGRADE_KEPT_SHARE * tableSeen;
    std::vector<float> seenXyz;  // the counted samples, for the seen part's accuracy
    for (size_t i = 0; i < visible.size(); i++) {
      if (visible[i].turntable && !grade->turntableKept) continue;
      seen++;
      covered += isCovered[i];
      const Vec3 p = sceneToWorld(pose, visible[i].point);
      seenXyz.insert(seenXyz.end(), {(float)p.x, (float)p.y, (float)p.z});
    }
    grade->visible = seen;
    grade->completeness = seen ? (double)covered / seen : 0;
    // Accuracy, all of the mesh and its seen part.
    NearGrid near;
    const int nearBuilt = nearBuild(seenXyz.data(), seenXyz.size() / 3, MESHGRADE_SEEN_REACH, &near);
    // A failed build matters only when there were points to hold. With none the grade goes on, and
    // the seen part may stay empty.
    if (!seenXyz.empty() && !nearBuilt) return 0;
    std::vector<double> seenDist;
    for (size_t s = 0; s < dist.size() && nearBuilt; s++) {
      const double q[3] = {at[s].x, at[s].y, at[s].z};
      int found = 0;
      // One visible sample in reach is enough; which one or how near does not matter.
      nearVisit(&near, q, MESHGRADE_SEEN_REACH, [&](int, double) { found = 1; });
      if (found) seenDist.push_back(dist[s]);
    }
    grade->seenSamples = (long)seenDist.size();
    // Stays -1 when no open mesh is given. One given without triangles ends at 0 samples, with its
    // statistics at -1.
    grade->scannedSamples = -1;
    if (scanned) {
      TriGrid sg;
      if (meshTriangles(scanned) > 0) buildTriGrid(scanned, &sg);
      std::vector<double> scannedDist;
      for (size_t s = 0; s < dist.size(); s++)
        if (within(scanned, sg, at[s], MESHGRADE_SCANNED_REACH)) scannedDist.push_back(dist[s]);
      grade->scannedSamples = (long)scannedDist.size();
      accuracyOf(&scannedDist, &grade->scannedMedian, &grade->scannedP90, &grade->scannedBeyond);
    }
    // Sorts dist, so it has to follow the loops above that read dist[s] together with at[s].
    accuracyOf(&dist, &grade->median, &grade->p90, &grade->beyond);
    accuracyOf(&seenDist, &grade->seenMedian, &grade->seenP90, &grade->seenBeyond);
    grade->selfIntersections = nt > 0 ? selfIntersections(mesh, g) : 0;
    return 1;
  } catch (const std::bad_alloc &) {
    // The grade may be half filled at this point; callers should read it only after a 1.
    return 0;
  }
}

int meshgradeRun(const Scene *sc, const CamRig *rig, const char *path, const char *scanned, FILE *out) {
  Mesh mesh, open;
  char why[1024];
  // The open mesh is read only once the first one succeeded, so why holds the message of the file
  // that failed.
  if (!meshfileRead(path, &mesh, why, sizeof why) || (scanned && !meshfileRead(scanned, &open, why, sizeof why))) {
    std::fprintf(stderr, "lumisim: %s\n", Quoted(why).c_str());
    return 1;
  }
  MeshGrade g;
  if (!meshgradeMesh(sc, rig, &mesh, scanned ? &open : nullptr, &g)) {
    std::fprintf(stderr, "lumisim: mesh \"%s\": not enough memory to grade it\n", Quoted(path).c_str());
    return 1;
  }
  std::fprintf(out, "mesh %s: %ld vertices, %ld triangles\n", Quoted(path).c_str(), g.vertices, g.triangles);
  std::fprintf(out, "accuracy (%d samples): median %.3f, 90th percentile %.3f, beyond %.0f unit %.3f %%\n",
               MESHGRADE_SAMPLES, g.median, g.p90, MESHGRADE_FAR, 100 * g.beyond);
  std::fprintf(out,
               "accuracy on the seen surface (%ld samples within %.0f unit of a visible sample): median %.3f, "
               "90th percentile %.3f, beyond %.0f unit %.3f %%\n",
               g.seenSamples, MESHGRADE_SEEN_REACH, g.seenMedian, g.seenP90, MESHGRADE_FAR, 100 * g.seenBeyond);
  if (scanned)
    std::fprintf(out,
                 "accuracy where %s lies (%ld samples within %.1f unit of it): median %.3f, 90th percentile %.3f, "
                 "beyond %.0f unit %.3f %%\n",
                 Quoted(scanned).c_str(), g.scannedSamples, MESHGRADE_SCANNED_REACH, g.scannedMedian, g.scannedP90,
                 MESHGRADE_FAR, 100 * g.scannedBeyond);
  std::fprintf(out, "completeness: %.2f %% of %ld visible samples within %.1f unit (turntable %s)\n",
               100 * g.completeness, g.visible, MESHGRADE_NEAR, g.turntableKept ? "kept" : "left out");
  const MeshTopology &t = g.topology;
  std::fprintf(out,
               "topology: watertight %s, edge-manifold %s, oriented %s, self-intersections %ld, holes %ld, "
               "boundary edges %ld, non-manifold edges %ld, mis-oriented edges %ld\n",
               t.watertight ? "yes" : "no", t.edgeManifold ? "yes" : "no", t.oriented ? "yes" : "no",
               g.selfIntersections, t.holes, t.boundaryEdges, t.nonManifoldEdges, t.misorientedEdges);
  // Success means that the grade was printed, however poor the mesh is.
  return 0;
}
