#include "simulate/grade.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <unordered_map>

#include "formats/file.h"
#include "formats/quote.h"
#include "formats/pointlist.h"
#include "reconstruct/runfiles.h"
#include "simulate/render_pattern.h"
#include "simulate/render_truth.h"
#include "simulate/render_view.h"


// The rig given, or the built-in one.
static const CamRig *rigOrBuiltIn(const CamRig *rig) {
  static const CamRig builtIn = camBuiltInRig();
  return rig ? rig : &builtIn;
}

// dir/name, name formatted with the angle.
static void listPath(char *buf, size_t size, const char *dir, const char *pattern, int angle) {
  char name[256];
  std::snprintf(name, sizeof name, pattern, angle);
  std::snprintf(buf, size, "%s/%s", dir, name);
}

// ---- Truth ----

// The row (or column) at which the decoder records a boundary that crosses the picture
// at p: the first pixel whose centre lies beyond it.
int gradeRecordedAt(double p) { return (int)std::floor(p) + 1; }

void gradeTruth(const Scene *sc, int angle, GradeTruth *t, const CamRig *rig) {
  rig = rigOrBuiltIn(rig);
  std::memset(t, 0, sizeof *t);
  for (int c = 0; c < 2; c++) {
    for (int cycle = 0; cycle < 2; cycle++) {
      for (int i = 0; i < GRADE_INDICES / 2; i++) t->seenX[c][cycle][i] = t->seenY[c][cycle][i] = NAN;
    }
  }
  ScenePose pose = renderPose(rig, angle);
  RenderView cams[2] = {renderRigCameraView(rig, 1), renderRigCameraView(rig, 2)};
  for (int cycle = 0; cycle < 2; cycle++) {
    for (int v = 0; v < RENDER_BOUNDARIES; v++) {
      for (int h = 0; h < RENDER_BOUNDARIES; h++) {
        t->cast++;
        SceneHit hit;
        if (!renderProjectorHit(sc, pose, renderVerticalBoundary(v), renderHorizontalBoundary(cycle, h), &hit)) continue;
        t->onObject++;
        double x[2], y[2];
        int seen[2], half[2];
        for (int c = 0; c < 2; c++) {
          seen[c] = renderSeen(sc, pose, cams[c], hit.point, &x[c], &y[c]);
          if (!seen[c]) continue;
          t->seen[c]++;
          t->seenX[c][cycle][BCSL_CODES * v + h] = (float)x[c];
          t->seenY[c][cycle][BCSL_CODES * v + h] = (float)y[c];
          half[c] = bcslHalf(gradeRecordedAt(y[c]), cams[c].height);
          t->inHalf[c][cycle][half[c]]++;
        }
        if (!seen[0] || !seen[1]) continue;
        t->seenBoth++;
        if (half[0] != half[1]) {
          t->halvesDisagree++;
          continue;
        }
        int k = bcslIndex(v, half[0], h);
        if (t->ok[k]) {
          t->sameIndex++;
          continue;
        }
        t->ok[k] = 1;
        t->reconstructable++;
        for (int c = 0; c < 2; c++) {
          t->x[c][k] = (float)x[c];
          t->y[c][k] = (float)y[c];
        }
        t->point[k] = hit.point;
        t->onGround[k] = hit.prim == sc->ground;
      }
    }
  }
}

void gradePrintTruth(const GradeTruth *t, int angle, FILE *out) {
  std::fprintf(out,
               "angle %3d: cast %d, on the object %d, seen by camera 1 %d, camera 2 %d, both %d, "
               "halves disagree %d, index shared %d, reconstructable %d\n",
               angle, t->cast, t->onObject, t->seen[0], t->seen[1], t->seenBoth, t->halvesDisagree, t->sameIndex,
               t->reconstructable);
  for (int c = 0; c < 2; c++) {
    std::fprintf(out, "           camera %d: lower cycle in lower/upper half %d/%d, upper cycle %d/%d\n", c + 1,
                 t->inHalf[c][0][0], t->inHalf[c][0][1], t->inHalf[c][1][0], t->inHalf[c][1][1]);
  }
}

// ---- Dense truth ----

// Two neighbouring pixels whose pattern columns differ by more than this straddle an
// occlusion edge (or a fold seen edge-on).
static const double PLACE_JUMP = 6.0;
static const int PLACE_BISECTIONS = 24;
// A camera sees a boundary when it sees the lit surface on both of its sides: the pixels
// this far on either side of it along the row are lit, with no jump between them. A
// boundary that falls on a silhouette or a shadow's edge shows only one of its stripes.
static const int PLACE_SIDE = 2;

// Whether the pixels from x - PLACE_SIDE + 1 to x + PLACE_SIDE of row y of cam see lit
// surface without a jump.
static int seesBothSides(const Scene *sc, ScenePose pose, RenderView cam, int x, int y) {
  double last = 0, u, w;
  for (int i = x - PLACE_SIDE + 1; i <= x + PLACE_SIDE; i++) {
    if (i < 0 || i >= cam.width || y < 0 || y >= cam.height) return 0;
    if (!renderLitAt(sc, pose, cam, i, y, &u, &w)) return 0;
    if (i > x - PLACE_SIDE + 1 && std::fabs(u - last) > PLACE_JUMP) return 0;
    last = u;
  }
  return 1;
}

void gradeBoundaryPlaces(const Scene *sc, int angle, GradePlaces *places, const CamRig *rig) {
  rig = rigOrBuiltIn(rig);
  places->point.clear();
  places->code.clear();
  const ScenePose pose = renderPose(rig, angle);
  const RenderView cam1 = renderRigCameraView(rig, 1), cam2 = renderRigCameraView(rig, 2);
  double boundary[RENDER_BOUNDARIES];
  for (int k = 0; k < RENDER_BOUNDARIES; k++) boundary[k] = renderVerticalBoundary(k);
  std::vector<double> u(cam1.width);
  std::vector<unsigned char> lit(cam1.width);
  for (int y = 0; y < cam1.height; y++) {
    double w;
    for (int x = 0; x < cam1.width; x++) lit[x] = (unsigned char)renderLitAt(sc, pose, cam1, x, y, &u[x], &w);
    for (int x = 0; x + 1 < cam1.width; x++) {
      if (!lit[x] || !lit[x + 1] || std::fabs(u[x + 1] - u[x]) > PLACE_JUMP) continue;
      for (int k = 0; k < RENDER_BOUNDARIES; k++) {
        const double b = boundary[k];
        if (!((u[x] < b && b <= u[x + 1]) || (u[x + 1] < b && b <= u[x]))) continue;
        // Where along the row the boundary's column is lit.
        double lo = x, hi = x + 1, ulo = u[x];
        int ok = 1;
        for (int i = 0; i < PLACE_BISECTIONS && ok; i++) {
          const double mid = 0.5 * (lo + hi);
          double um;
          ok = renderLitAt(sc, pose, cam1, mid, y, &um, &w);
          if ((um - b) * (ulo - b) > 0) {
            lo = mid;
            ulo = um;
          } else {
            hi = mid;
          }
        }
        SceneHit hit;
        double x2, y2;
        if (!ok || !sceneIntersect(sc, pose, cam1.c, renderRay(cam1, 0.5 * (lo + hi), y), 0.0, 1e9, &hit)) continue;
        if (!renderSeen(sc, pose, cam2, hit.point, &x2, &y2)) continue;
        if (!seesBothSides(sc, pose, cam1, x, y) ||
            !seesBothSides(sc, pose, cam2, (int)std::floor(x2), (int)std::lround(y2)))
          continue;
        places->point.push_back(hit.point);
        places->code.push_back(k);
      }
    }
  }
}

// Points binned in cubes of GRADE_INLIER. Cells are counted up to GRADE_CELL_LIMIT from
// the origin, so that a key of three (the neighbours' included) stays unique and within a
// long long; a point beyond is farther from the object than any place and is not binned.
static const double GRADE_CELL_LIMIT = 1e6;
static const long long GRADE_CELL_BASE = 2000003;  // more than twice the cells a side, plus neighbours
static long long cellKey(long long i, long long j, long long k) {
  return (i * GRADE_CELL_BASE + j) * GRADE_CELL_BASE + k;
}

static int binnable(const Vec3 &p) {
  const double limit = GRADE_CELL_LIMIT * GRADE_INLIER;
  return std::fabs(p.x) < limit && std::fabs(p.y) < limit && std::fabs(p.z) < limit;  // NaN fails too
}

int gradePlacesFound(const GradePlaces *places, const std::vector<Vec3> &points) {
  std::unordered_map<long long, std::vector<int>> cells;
  auto cellOf = [](double v) { return (long long)std::floor(v / GRADE_INLIER); };
  for (size_t i = 0; i < points.size(); i++) {
    const Vec3 &p = points[i];
    if (!binnable(p)) continue;
    cells[cellKey(cellOf(p.x), cellOf(p.y), cellOf(p.z))].push_back((int)i);
  }
  int found = 0;
  for (const Vec3 &q : places->point) {
    if (!binnable(q)) continue;
    const long long ci = cellOf(q.x), cj = cellOf(q.y), ck = cellOf(q.z);
    int near = 0;
    for (long long i = ci - 1; i <= ci + 1 && !near; i++)
      for (long long j = cj - 1; j <= cj + 1 && !near; j++)
        for (long long k = ck - 1; k <= ck + 1 && !near; k++) {
          auto it = cells.find(cellKey(i, j, k));
          if (it == cells.end()) continue;
          for (int n : it->second) {
            const Vec3 d = geomSub(points[n], q);
            if (geomDot(d, d) <= GRADE_INLIER * GRADE_INLIER) {
              near = 1;
              break;
            }
          }
        }
    found += near;
  }
  return found;
}

// ---- Points ----

int gradeReadPoints(const char *path, std::vector<Vec3> *points) {
  points->clear();
  int notRegular;
  FILE *f = fileOpenRegular(path, "r", &notRegular);
  if (!f) {
    std::fprintf(stderr, "lumisim: cannot read the point list \"%s\": %s\n", Quoted(path).c_str(),
                 notRegular ? "not a regular file" : std::strerror(errno));
    return 0;
  }
  // A point that is not finite is kept: it is nowhere near the surface, an outlier.
  double *xyz;
  size_t n;
  PointListReport report;
  const int read = pointlistRead(f, POINTLIST_KEEP_NON_FINITE, &xyz, &n, &report);
  std::fclose(f);
  if (!read) {
    std::fprintf(stderr, "lumisim: not enough memory for the point list \"%s\"\n", Quoted(path).c_str());
    return 0;
  }
  for (size_t i = 0; i < n; i++) points->push_back(Vec3{xyz[3 * i], xyz[3 * i + 1], xyz[3 * i + 2]});
  std::free(xyz);
  if (report.stop != POINTLIST_STOP_END || report.partial != 0) {
    std::fprintf(stderr, "lumisim: \"%s\" is not a point list (line %zu)\n", Quoted(path).c_str(), points->size() + 1);
    return 0;
  }
  return 1;
}

// The row's figures from the points' distances to the surface.
static GradeRow rowOf(int angle, std::vector<double> d) {
  GradeRow r = {angle, (int)d.size(), 0, 0, 0, 0, 0, 0, -1, 0, 0};
  if (d.empty()) return r;
  double sumIn = 0, sumAll = 0;
  int kept = 0;
  for (size_t i = 0; i < d.size(); i++) {
    sumAll += d[i] * d[i];
    if (d[i] <= GRADE_INLIER) r.inliers++;
    if (d[i] > GRADE_OUTLIER) {
      r.outliers++;
    } else {
      sumIn += d[i] * d[i];
      kept++;
    }
  }
  r.rmsAll = std::sqrt(sumAll / d.size());
  r.rmsInliers = kept ? std::sqrt(sumIn / kept) : 0;
  size_t at = (size_t)std::ceil(0.95 * d.size()) - 1;
  std::nth_element(d.begin(), d.begin() + at, d.end());
  r.p95 = d[at];
  return r;
}

// A point with a coordinate that is not finite (nan, inf, 1e400 read as inf) is nowhere
// near the surface: its distance is infinite, so it counts as an outlier and sorts last.
static void distances(const Scene *sc, const CamRig *rig, int angle, const std::vector<Vec3> &points,
                      std::vector<double> *d) {
  ScenePose pose = renderPose(rigOrBuiltIn(rig), angle);
  for (const Vec3 &p : points) {
    double dist = INFINITY;
    if (std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z)) dist = sceneDistance(sc, pose, p);
    // Huge coordinates (1e300) can overflow inside the distance.
    d->push_back(std::isnan(dist) ? INFINITY : dist);
  }
}

GradeRow gradePoints(const Scene *sc, int angle, const std::vector<Vec3> &points, const CamRig *rig) {
  std::vector<double> d;
  distances(sc, rig, angle, points, &d);
  return rowOf(angle, d);
}

// ---- The whole run ----

int gradeCountTooFar(const char *logPath, int counts[], const CamRig *rig) {
  rig = rigOrBuiltIn(rig);
  for (int i = 0; i < rig->angleCount; i++) counts[i] = 0;
  FILE *f = std::fopen(logPath, "r");
  if (!f) {
    std::fprintf(stderr, "lumisim: cannot read the log \"%s\": %s\n", Quoted(logPath).c_str(), std::strerror(errno));
    return 0;
  }
  char line[512];
  int pass = -1, angle;
  while (std::fgets(line, sizeof line, f)) {
    // The pass's points line; what follows its angle is not compared.
    if (std::sscanf(line, RUN_POINTS_LINE, &angle) == 1) {
      const int offset = angle - rig->firstAngle;
      pass = offset >= 0 && offset % rig->angleStep == 0 && offset / rig->angleStep < rig->angleCount
                 ? offset / rig->angleStep
                 : -1;
    } else if (pass >= 0 && std::strncmp(line, RUN_TOO_FAR_LINE, std::strlen(RUN_TOO_FAR_LINE) - 1) == 0) {
      counts[pass]++;
    }
  }
  std::fclose(f);
  return 1;
}

// A distance in a column of the given width: with three decimals when it fits, else in
// the exponent form that fits (1e+300), "inf" for an infinite one.
static const char *column(char *buf, size_t size, int width, double v) {
  if (std::snprintf(buf, size, "%.3f", v) <= width) return buf;
  for (int digits = 3; digits >= 0; digits--) {
    if (std::snprintf(buf, size, "%.*e", digits, v) <= width) return buf;
  }
  return buf;
}

static void printRow(FILE *out, const char *label, const GradeRow &r, int dense) {
  char recall[16] = "-", tooFar[16] = "-", rmsIn[32], rmsAll[32], p95[32];
  const int of = dense ? r.places : r.reconstructable, hits = dense ? r.found : r.inliers;
  if (of > 0) std::snprintf(recall, sizeof recall, "%.1f%%", 100.0 * hits / of);
  // More points near the surface than places to find (repeated points) stay in the column.
  if (std::strlen(recall) > 7) std::snprintf(recall, sizeof recall, ">999%%");
  if (r.tooFar >= 0) std::snprintf(tooFar, sizeof tooFar, "%d", r.tooFar);
  std::fprintf(out, "%-10s %7d %7d %7d %7s %9s %9s %7s %8d %6.2f%% %8s\n", label, r.points, of, r.inliers, recall,
               column(rmsIn, sizeof rmsIn, 9, r.rmsInliers), column(rmsAll, sizeof rmsAll, 9, r.rmsAll),
               column(p95, sizeof p95, 7, r.p95), r.outliers, r.points ? 100.0 * r.outliers / r.points : 0.0,
               tooFar);
}

// Grades every list of dir into rows[0 .. n - 1] (the n angles of the rig), rows[n] (all
// angles) and rows[n + 1] (the combined list); failed[i] marks an angle whose list could
// not be read.
static int gradeLists(const Scene *sc, const char *dir, const char *logPath, int dense, const CamRig *rig,
                      GradeRow *rows, int *failed) {
  const int n = rig->angleCount;
  std::vector<int> tooFar(n);
  int haveLog = logPath && gradeCountTooFar(logPath, tooFar.data(), rig);
  if (logPath && !haveLog) return 1;
  std::vector<Vec3> points;
  std::vector<double> d, allPasses;
  GradeTruth *truth = dense ? nullptr : new GradeTruth;
  GradePlaces places;
  char path[4096];
  int status = 0, totalRecon = 0, totalFar = 0, totalPlaces = 0, totalFound = 0;
  for (int i = 0; i < n; i++) {
    int angle = camRigAngle(rig, i);
    listPath(path, sizeof path, dir, RUN_PASS_LIST, angle);
    failed[i] = !gradeReadPoints(path, &points);
    if (failed[i]) {
      status = 1;
      continue;
    }
    d.clear();
    distances(sc, rig, angle, points, &d);
    allPasses.insert(allPasses.end(), d.begin(), d.end());
    GradeRow r = rowOf(angle, d);
    if (dense) {
      gradeBoundaryPlaces(sc, angle, &places, rig);
      r.places = (int)places.point.size();
      r.found = gradePlacesFound(&places, points);
    } else {
      gradeTruth(sc, angle, truth, rig);
      r.reconstructable = truth->reconstructable;
    }
    r.tooFar = haveLog ? tooFar[i] : -1;
    rows[i] = r;
    totalRecon += r.reconstructable;
    totalPlaces += r.places;
    totalFound += r.found;
    totalFar += haveLog ? r.tooFar : 0;
  }
  delete truth;
  GradeRow sum = rowOf(-1, allPasses);
  sum.reconstructable = totalRecon;
  sum.places = totalPlaces;
  sum.found = totalFound;
  sum.tooFar = haveLog ? totalFar : -1;
  rows[n] = sum;
  listPath(path, sizeof path, dir, RUN_COMBINED_LIST, 0);
  if (!gradeReadPoints(path, &points)) return 1;
  GradeRow run = gradePoints(sc, rig->firstAngle, points, rig);
  run.reconstructable = totalRecon;
  run.places = totalPlaces;
  run.found = totalFound;
  run.tooFar = sum.tooFar;
  rows[n + 1] = run;
  if (run.points != sum.points && status == 0) {
    std::fprintf(stderr, "lumisim: \"%s\" holds %d points, the lists of the angles %d\n", Quoted(path).c_str(), run.points, sum.points);
    status = 1;
  }
  return status;
}

int gradeRun(const Scene *sc, const char *dir, const char *logPath, int dense, FILE *out, GradeRow *rowsOut,
             const CamRig *rig) {
  rig = rigOrBuiltIn(rig);
  const int n = rig->angleCount;
  std::vector<GradeRow> rows(n + 2);
  std::vector<int> failed(n, 1);
  int status = gradeLists(sc, dir, logPath, dense, rig, rows.data(), failed.data());
  std::fprintf(out, "Grade of the %sreconstruction in %s (scene %s), distances in scene units\n", dense ? "dense " : "",
               Quoted(dir).c_str(), sc->name);
  std::fprintf(out, "%-10s %7s %7s %7s %7s %9s %9s %7s %8s %7s %8s\n", "list", "points", dense ? "places" : "recon.",
               "<=1", "recall", "rms(<=2)", "rms(all)", "p95", ">2", ">2 %", "too far");
  for (int i = 0; i < n; i++) {
    if (failed[i]) continue;
    char label[32];
    std::snprintf(label, sizeof label, "angle %d", rows[i].angle);
    printRow(out, label, rows[i], dense);
  }
  std::fprintf(out, "---------- ------- ------- ------- ------- --------- --------- ------- -------- ------- --------\n");
  printRow(out, "all angles", rows[n], dense);
  printRow(out, "pontos.txt", rows[n + 1], dense);
  std::fprintf(out, "(pontos.txt against the object at angle %d: checks the turntable alignment)\n", rig->firstAngle);
  if (dense)
    std::fprintf(out, "(recall: boundary places of camera 1's rows that camera 2 sees, with a point within %g)\n",
                 GRADE_INLIER);
  if (rowsOut) std::copy(rows.begin(), rows.begin() + n + 1, rowsOut);
  return status;
}

int gradeCompare(const Scene *sc, const char *dir1, const char *dir2, FILE *out, const CamRig *rig) {
  rig = rigOrBuiltIn(rig);
  const int n = rig->angleCount;
  std::vector<GradeRow> a(n + 2), b(n + 2);
  std::vector<int> failedA(n, 1), failedB(n, 1);
  int status = gradeLists(sc, dir1, nullptr, 0, rig, a.data(), failedA.data());
  status |= gradeLists(sc, dir2, nullptr, 1, rig, b.data(), failedB.data());
  std::fprintf(out, "Both modes side by side (scene %s): default in %s, dense in %s\n", sc->name, Quoted(dir1).c_str(), Quoted(dir2).c_str());
  std::fprintf(out, "%-10s | %7s %7s %9s %7s | %7s %7s %9s %7s\n", "", "default", "", "", "", "dense", "", "", "");
  std::fprintf(out, "%-10s | %7s %7s %9s %7s | %7s %7s %9s %7s\n", "list", "points", "recall", "rms(<=2)", ">2 %",
               "points", "recall", "rms(<=2)", ">2 %");
  for (int i = 0; i <= n; i++) {
    char label[32], rmsA[32], rmsB[32];
    if (i < n) std::snprintf(label, sizeof label, "angle %d", camRigAngle(rig, i));
    else std::snprintf(label, sizeof label, "all angles");
    const GradeRow &x = a[i], &y = b[i];
    const double ra = x.reconstructable ? 100.0 * x.inliers / x.reconstructable : 0;
    const double rb = y.places ? 100.0 * y.found / y.places : 0;
    std::fprintf(out, "%-10s | %7d %6.1f%% %9s %6.2f%% | %7d %6.1f%% %9s %6.2f%%\n", label, x.points, ra,
                 column(rmsA, sizeof rmsA, 9, x.rmsInliers), x.points ? 100.0 * x.outliers / x.points : 0.0, y.points,
                 rb, column(rmsB, sizeof rmsB, 9, y.rmsInliers), y.points ? 100.0 * y.outliers / y.points : 0.0);
  }
  std::fprintf(out, "(recall: default, of the reconstructable crossings; dense, of the boundary places of camera 1's\n"
                    " rows that camera 2 sees; both count a point within %g of the surface point)\n", GRADE_INLIER);
  return status;
}
