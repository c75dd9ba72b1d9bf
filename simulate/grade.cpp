#include "grade.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <unordered_map>

static const char *const TOO_FAR_LINE = "ERRO:  RAIOS MUITO SEPARADOS";
static const char *const PASS_LINE = "Gerando lista de pontos (angulo = %d)";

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

void gradeTruth(const Scene *sc, int angle, GradeTruth *t) {
  std::memset(t, 0, sizeof *t);
  for (int c = 0; c < 2; c++) {
    for (int cycle = 0; cycle < 2; cycle++) {
      for (int i = 0; i < GRADE_INDICES / 2; i++) t->seenX[c][cycle][i] = t->seenY[c][cycle][i] = NAN;
    }
  }
  ScenePose pose = scenePose(angle);
  RenderView cams[2] = {renderCameraView(1), renderCameraView(2)};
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
          half[c] = bcslHalf(gradeRecordedAt(y[c]), CAM_IMAGE_HEIGHT);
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

void gradeBoundaryPlaces(const Scene *sc, int angle, GradePlaces *places) {
  places->point.clear();
  places->code.clear();
  const ScenePose pose = scenePose(angle);
  const RenderView cam1 = renderCameraView(1), cam2 = renderCameraView(2);
  double boundary[RENDER_BOUNDARIES];
  for (int k = 0; k < RENDER_BOUNDARIES; k++) boundary[k] = renderVerticalBoundary(k);
  std::vector<double> u(CAM_IMAGE_WIDTH);
  std::vector<unsigned char> lit(CAM_IMAGE_WIDTH);
  for (int y = 0; y < CAM_IMAGE_HEIGHT; y++) {
    double w;
    for (int x = 0; x < CAM_IMAGE_WIDTH; x++) lit[x] = (unsigned char)renderLitAt(sc, pose, cam1, x, y, &u[x], &w);
    for (int x = 0; x + 1 < CAM_IMAGE_WIDTH; x++) {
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

// Points binned in cubes of GRADE_INLIER.
static long long cellKey(long long i, long long j, long long k) {
  return (i * 2000003LL + j) * 2000003LL + k;
}

int gradePlacesFound(const GradePlaces *places, const std::vector<Vec3> &points) {
  std::unordered_map<long long, std::vector<int>> cells;
  auto cellOf = [](double v) { return (long long)std::floor(v / GRADE_INLIER); };
  for (size_t i = 0; i < points.size(); i++) {
    const Vec3 &p = points[i];
    if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) continue;
    cells[cellKey(cellOf(p.x), cellOf(p.y), cellOf(p.z))].push_back((int)i);
  }
  int found = 0;
  for (const Vec3 &q : places->point) {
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
  FILE *f = std::fopen(path, "r");
  if (!f) {
    std::fprintf(stderr, "lumisim: cannot read the point list \"%s\": %s\n", path, std::strerror(errno));
    return 0;
  }
  double x, y, z;
  int n;
  while ((n = std::fscanf(f, " %lf %lf %lf", &x, &y, &z)) == 3) points->push_back(Vec3{x, y, z});
  int clean = n == EOF;
  std::fclose(f);
  if (!clean) {
    std::fprintf(stderr, "lumisim: \"%s\" is not a point list (line %zu)\n", path, points->size() + 1);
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

static void distances(const Scene *sc, int angle, const std::vector<Vec3> &points, std::vector<double> *d) {
  ScenePose pose = scenePose(angle);
  for (const Vec3 &p : points) d->push_back(sceneDistance(sc, pose, p));
}

GradeRow gradePoints(const Scene *sc, int angle, const std::vector<Vec3> &points) {
  std::vector<double> d;
  distances(sc, angle, points, &d);
  return rowOf(angle, d);
}

// ---- The whole run ----

int gradeCountTooFar(const char *logPath, int counts[12]) {
  for (int i = 0; i < GRADE_PASSES; i++) counts[i] = 0;
  FILE *f = std::fopen(logPath, "r");
  if (!f) {
    std::fprintf(stderr, "lumisim: cannot read the log \"%s\": %s\n", logPath, std::strerror(errno));
    return 0;
  }
  char line[512];
  int pass = -1, angle;
  while (std::fgets(line, sizeof line, f)) {
    if (std::sscanf(line, PASS_LINE, &angle) == 1 && angle >= DRV_FIRST_ANGLE && angle <= DRV_LAST_ANGLE) {
      pass = (angle - DRV_FIRST_ANGLE) / DRV_ANGLE_STEP;
    } else if (pass >= 0 && std::strncmp(line, TOO_FAR_LINE, std::strlen(TOO_FAR_LINE)) == 0) {
      counts[pass]++;
    }
  }
  std::fclose(f);
  return 1;
}

static void printRow(FILE *out, const char *label, const GradeRow &r, int dense) {
  char recall[16] = "-", tooFar[16] = "-";
  const int of = dense ? r.places : r.reconstructable, hits = dense ? r.found : r.inliers;
  if (of > 0) std::snprintf(recall, sizeof recall, "%.1f%%", 100.0 * hits / of);
  if (r.tooFar >= 0) std::snprintf(tooFar, sizeof tooFar, "%d", r.tooFar);
  std::fprintf(out, "%-10s %7d %7d %7d %7s %9.3f %9.3f %7.3f %8d %6.2f%% %8s\n", label, r.points, of, r.inliers,
               recall, r.rmsInliers, r.rmsAll, r.p95, r.outliers, r.points ? 100.0 * r.outliers / r.points : 0.0,
               tooFar);
}

// Grades every list of dir into rows[0 .. GRADE_PASSES - 1] (the angles), rows[GRADE_PASSES]
// (all angles) and rows[GRADE_PASSES + 1] (the combined list); failed[i] marks an angle
// whose list could not be read.
static int gradeLists(const Scene *sc, const char *dir, const char *logPath, int dense, GradeRow *rows,
                      int *failed) {
  int tooFar[GRADE_PASSES];
  int haveLog = logPath && gradeCountTooFar(logPath, tooFar);
  if (logPath && !haveLog) return 1;
  std::vector<Vec3> points;
  std::vector<double> d, allPasses;
  GradeTruth *truth = dense ? nullptr : new GradeTruth;
  GradePlaces places;
  char path[4096];
  int status = 0, totalRecon = 0, totalFar = 0, totalPlaces = 0, totalFound = 0;
  for (int i = 0; i < GRADE_PASSES; i++) {
    int angle = DRV_FIRST_ANGLE + i * DRV_ANGLE_STEP;
    listPath(path, sizeof path, dir, DRV_PASS_LIST, angle);
    failed[i] = !gradeReadPoints(path, &points);
    if (failed[i]) {
      status = 1;
      continue;
    }
    d.clear();
    distances(sc, angle, points, &d);
    allPasses.insert(allPasses.end(), d.begin(), d.end());
    GradeRow r = rowOf(angle, d);
    if (dense) {
      gradeBoundaryPlaces(sc, angle, &places);
      r.places = (int)places.point.size();
      r.found = gradePlacesFound(&places, points);
    } else {
      gradeTruth(sc, angle, truth);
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
  rows[GRADE_PASSES] = sum;
  listPath(path, sizeof path, dir, DRV_COMBINED_LIST, 0);
  if (!gradeReadPoints(path, &points)) return 1;
  GradeRow run = gradePoints(sc, 0, points);
  run.reconstructable = totalRecon;
  run.places = totalPlaces;
  run.found = totalFound;
  run.tooFar = sum.tooFar;
  rows[GRADE_PASSES + 1] = run;
  if (run.points != sum.points && status == 0) {
    std::fprintf(stderr, "lumisim: \"%s\" holds %d points, the lists of the angles %d\n", path, run.points, sum.points);
    status = 1;
  }
  return status;
}

int gradeRun(const Scene *sc, const char *dir, const char *logPath, int dense, FILE *out, GradeRow *rowsOut) {
  GradeRow rows[GRADE_PASSES + 2];
  int failed[GRADE_PASSES];
  std::memset(rows, 0, sizeof rows);
  for (int &f : failed) f = 1;
  int status = gradeLists(sc, dir, logPath, dense, rows, failed);
  std::fprintf(out, "Grade of the %sreconstruction in %s (scene %s), distances in scene units\n", dense ? "dense " : "",
               dir, sc->name);
  std::fprintf(out, "%-10s %7s %7s %7s %7s %9s %9s %7s %8s %7s %8s\n", "list", "points", dense ? "places" : "recon.",
               "<=1", "recall", "rms(<=2)", "rms(all)", "p95", ">2", ">2 %", "too far");
  for (int i = 0; i < GRADE_PASSES; i++) {
    if (failed[i]) continue;
    char label[32];
    std::snprintf(label, sizeof label, "angle %d", rows[i].angle);
    printRow(out, label, rows[i], dense);
  }
  std::fprintf(out, "---------- ------- ------- ------- ------- --------- --------- ------- -------- ------- --------\n");
  printRow(out, "all angles", rows[GRADE_PASSES], dense);
  printRow(out, "pontos.txt", rows[GRADE_PASSES + 1], dense);
  std::fprintf(out, "(pontos.txt against the object at angle 0: checks the turntable alignment)\n");
  if (dense)
    std::fprintf(out, "(recall: boundary places of camera 1's rows that camera 2 sees, with a point within %g)\n",
                 GRADE_INLIER);
  if (rowsOut) std::memcpy(rowsOut, rows, sizeof(GradeRow) * (GRADE_PASSES + 1));
  return status;
}

int gradeCompare(const Scene *sc, const char *dir1, const char *dir2, FILE *out) {
  GradeRow a[GRADE_PASSES + 2], b[GRADE_PASSES + 2];
  int failedA[GRADE_PASSES], failedB[GRADE_PASSES];
  std::memset(a, 0, sizeof a);
  std::memset(b, 0, sizeof b);
  int status = gradeLists(sc, dir1, nullptr, 0, a, failedA);
  status |= gradeLists(sc, dir2, nullptr, 1, b, failedB);
  std::fprintf(out, "Both modes side by side (scene %s): default in %s, dense in %s\n", sc->name, dir1, dir2);
  std::fprintf(out, "%-10s | %7s %7s %9s %7s | %7s %7s %9s %7s\n", "", "default", "", "", "", "dense", "", "", "");
  std::fprintf(out, "%-10s | %7s %7s %9s %7s | %7s %7s %9s %7s\n", "list", "points", "recall", "rms(<=2)", ">2 %",
               "points", "recall", "rms(<=2)", ">2 %");
  for (int i = 0; i <= GRADE_PASSES; i++) {
    char label[32];
    if (i < GRADE_PASSES) std::snprintf(label, sizeof label, "angle %d", DRV_FIRST_ANGLE + i * DRV_ANGLE_STEP);
    else std::snprintf(label, sizeof label, "all angles");
    const GradeRow &x = a[i], &y = b[i];
    const double ra = x.reconstructable ? 100.0 * x.inliers / x.reconstructable : 0;
    const double rb = y.places ? 100.0 * y.found / y.places : 0;
    std::fprintf(out, "%-10s | %7d %6.1f%% %9.3f %6.2f%% | %7d %6.1f%% %9.3f %6.2f%%\n", label, x.points, ra,
                 x.rmsInliers, x.points ? 100.0 * x.outliers / x.points : 0.0, y.points, rb, y.rmsInliers,
                 y.points ? 100.0 * y.outliers / y.points : 0.0);
  }
  std::fprintf(out, "(recall: default, of the reconstructable crossings; dense, of the boundary places of camera 1's\n"
                    " rows that camera 2 sees; both count a point within %g of the surface point)\n", GRADE_INLIER);
  return status;
}
