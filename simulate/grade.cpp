#include "grade.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

static const char *const TOO_FAR_LINE = "ERRO:  RAIOS MUITO SEPARADOS";
static const char *const PASS_LINE = "Gerando lista de pontos (angulo = %d)";
static const char *const PASS_LIST = "%s/pontos_%d.txt";
static const char *const RUN_LIST = "%s/pontos.txt";

// The rig given, or the built-in one.
static const CamRig *rigOrBuiltIn(const CamRig *rig) {
  static const CamRig builtIn = camBuiltInRig();
  return rig ? rig : &builtIn;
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
          t->seenX[c][cycle][36 * v + h] = (float)x[c];
          t->seenY[c][cycle][36 * v + h] = (float)y[c];
          half[c] = gradeRecordedAt(y[c]) > cams[c].height / 2;
          t->inHalf[c][cycle][half[c]]++;
        }
        if (!seen[0] || !seen[1]) continue;
        t->seenBoth++;
        if (half[0] != half[1]) {
          t->halvesDisagree++;
          continue;
        }
        int k = 72 * v + 36 * half[0] + h;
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
  GradeRow r = {angle, (int)d.size(), 0, 0, 0, 0, 0, 0, -1};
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
    std::fprintf(stderr, "lumisim: cannot read the log \"%s\": %s\n", logPath, std::strerror(errno));
    return 0;
  }
  char line[512];
  int pass = -1, angle;
  while (std::fgets(line, sizeof line, f)) {
    if (std::sscanf(line, PASS_LINE, &angle) == 1) {
      const int offset = angle - rig->firstAngle;
      pass = offset >= 0 && offset % rig->angleStep == 0 && offset / rig->angleStep < rig->angleCount
                 ? offset / rig->angleStep
                 : -1;
    } else if (pass >= 0 && std::strncmp(line, TOO_FAR_LINE, std::strlen(TOO_FAR_LINE)) == 0) {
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

static void printRow(FILE *out, const char *label, const GradeRow &r) {
  char recall[16] = "-", tooFar[16] = "-", rmsIn[32], rmsAll[32], p95[32];
  if (r.reconstructable > 0) std::snprintf(recall, sizeof recall, "%.1f%%", 100.0 * r.inliers / r.reconstructable);
  // More points near the surface than crossings to find (repeated points) stay in the column.
  if (std::strlen(recall) > 7) std::snprintf(recall, sizeof recall, ">999%%");
  if (r.tooFar >= 0) std::snprintf(tooFar, sizeof tooFar, "%d", r.tooFar);
  std::fprintf(out, "%-10s %7d %7d %7d %7s %9s %9s %7s %8d %6.1f%% %8s\n", label, r.points, r.reconstructable,
               r.inliers, recall, column(rmsIn, sizeof rmsIn, 9, r.rmsInliers),
               column(rmsAll, sizeof rmsAll, 9, r.rmsAll), column(p95, sizeof p95, 7, r.p95), r.outliers,
               r.points ? 100.0 * r.outliers / r.points : 0.0, tooFar);
}

int gradeRun(const Scene *sc, const char *dir, const char *logPath, FILE *out, const CamRig *rig) {
  rig = rigOrBuiltIn(rig);
  std::vector<int> tooFar(rig->angleCount);
  int haveLog = logPath && gradeCountTooFar(logPath, tooFar.data(), rig);
  if (logPath && !haveLog) return 1;
  std::vector<Vec3> points;
  std::vector<double> d, allPasses;
  GradeTruth *truth = new GradeTruth;
  char path[4096];
  int status = 0, totalRecon = 0, totalFar = 0;
  std::fprintf(out, "Grade of the reconstruction in %s (scene %s), distances in scene units\n", dir, sc->name);
  std::fprintf(out, "%-10s %7s %7s %7s %7s %9s %9s %7s %8s %7s %8s\n", "list", "points", "recon.", "<=1", "recall",
               "rms(<=2)", "rms(all)", "p95", ">2", ">2 %", "too far");
  for (int i = 0; i < rig->angleCount; i++) {
    int angle = camRigAngle(rig, i);
    std::snprintf(path, sizeof path, PASS_LIST, dir, angle);
    if (!gradeReadPoints(path, &points)) {
      status = 1;
      continue;
    }
    gradeTruth(sc, angle, truth, rig);
    d.clear();
    distances(sc, rig, angle, points, &d);
    allPasses.insert(allPasses.end(), d.begin(), d.end());
    GradeRow r = rowOf(angle, d);
    r.reconstructable = truth->reconstructable;
    r.tooFar = haveLog ? tooFar[i] : -1;
    char label[32];
    std::snprintf(label, sizeof label, "angle %d", angle);
    printRow(out, label, r);
    totalRecon += r.reconstructable;
    totalFar += haveLog ? r.tooFar : 0;
  }
  delete truth;
  GradeRow sum = rowOf(-1, allPasses);
  sum.reconstructable = totalRecon;
  sum.tooFar = haveLog ? totalFar : -1;
  std::fprintf(out, "---------- ------- ------- ------- ------- --------- --------- ------- -------- ------- --------\n");
  printRow(out, "all angles", sum);
  std::snprintf(path, sizeof path, RUN_LIST, dir);
  if (!gradeReadPoints(path, &points)) return 1;
  GradeRow run = gradePoints(sc, 0, points, rig);
  run.reconstructable = totalRecon;
  run.tooFar = sum.tooFar;
  printRow(out, "pontos.txt", run);
  std::fprintf(out, "(pontos.txt against the object at angle 0: checks the turntable alignment)\n");
  if (run.points != sum.points && status == 0) {
    std::fprintf(stderr, "lumisim: \"%s\" holds %d points, the lists of the angles %d\n", path, run.points, sum.points);
    status = 1;
  }
  return status;
}
