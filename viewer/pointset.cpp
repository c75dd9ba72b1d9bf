#include "viewer/pointset.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "formats/file.h"
#include "formats/ply.h"
#include "formats/pointlist.h"

// ---- Messages of a load (console; the failure lines without their line end) ----
static const char *const POINTSET_COUNT = "%zu pontos lidos\n";
static const char *const POINTSET_OPEN_FAILED = "Nao foi possivel abrir %s: %s";
static const char *const POINTSET_NOT_REGULAR = "%s nao e um arquivo comum; nada foi carregado";
static const char *const POINTSET_NO_MEMORY = "Memoria insuficiente para os pontos de %s; nada foi carregado";
static const char *const POINTSET_SKIPPED = "%zu pontos ignorados: coordenada nao finita\n";
static const char *const POINTSET_NOT_A_NUMBER = "Leitura interrompida na linha %ld: o texto nao e um numero\n";
static const char *const POINTSET_TOO_LONG = "Leitura interrompida na linha %ld: numero com mais de %zu caracteres\n";
static const char *const POINTSET_READ_ERROR = "Leitura interrompida na linha %ld: %s\n";
static const char *const POINTSET_PLY_FAILED = "%s; nada foi carregado";  // the PLY reader's line

// Opens path for reading only if it is a regular file; a FIFO or device would block or
// never end. Null after writing the failure line, naming the file, into report.
static FILE *openRegularFile(const char *path, PointsetReport *report) {
  int notRegular;
  FILE *f = fileOpenRegular(path, "r", &notRegular);
  if (!f && notRegular) snprintf(report->failure, sizeof report->failure, POINTSET_NOT_REGULAR, path);
  else if (!f) snprintf(report->failure, sizeof report->failure, POINTSET_OPEN_FAILED, path, strerror(errno));
  return f;
}

void pointsetInit(PointSet *set) {
  set->xyz = nullptr;
  set->rgb = nullptr;
  set->count = 0;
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
  set->xyz = nullptr;
  set->rgb = nullptr;
  set->count = 0;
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

// ---- Loads ----

// A fresh report: nothing loaded yet, nothing read.
static void reportStart(PointsetReport *report) {
  report->loaded = 0;
  report->failure[0] = '\0';
  report->count = 0;
  report->read.nonFinite = 0;
  report->read.stop = POINTLIST_STOP_END;
  report->read.line = 0;
  report->read.error = 0;
  report->read.partial = 0;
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

int pointsetLoadList(const char *path, PointSet *set, PointsetReport *report) {
  reportStart(report);
  FILE *f = openRegularFile(path, report);
  if (!f) return 0;
  double *xyz;
  size_t n;
  const int read = pointlistRead(f, POINTLIST_SKIP_NON_FINITE, &xyz, &n, &report->read);
  fclose(f);
  if (!read) {
    snprintf(report->failure, sizeof report->failure, POINTSET_NO_MEMORY, path);
    return 0;
  }
  report->count = n;
  if (n > 0) {
    axesCompute(xyz, n, &report->axes);
    report->hasAxes = 1;
  }
  takeAxes(set, report);
  pointsetAdopt(set, xyz, nullptr, n);
  report->loaded = 1;
  return 1;
}

int pointsetLoadPly(const char *path, PointSet *set, PointsetReport *report) {
  reportStart(report);
  char message[PLY_MESSAGE_SIZE];
  // Doubles only where floats would round the file's values (int, uint, double types):
  // float coordinates go into the set as they are, without a copy.
  PlyCloud *cloud = plyRead(path, PLY_EXACT_UNLESS_FLOAT, message, sizeof message);
  if (!cloud) {
    snprintf(report->failure, sizeof report->failure, POINTSET_PLY_FAILED, message);
    return 0;
  }
  size_t n = cloud->count;
  report->count = n;
  report->read.nonFinite = cloud->skipped;
  report->hasAxes = n > 0;
  unsigned char *rgb = cloud->rgb;
  cloud->rgb = nullptr;
  if (cloud->xyzExact) {
    double *xyz = cloud->xyzExact;
    cloud->xyzExact = nullptr;
    if (n > 0) axesCompute(xyz, n, &report->axes);
    takeAxes(set, report);
    pointsetAdopt(set, xyz, rgb, n);
  } else {
    if (n > 0) axesComputeFloat(cloud->xyz, n, &report->axes);
    takeAxes(set, report);
    float *xyz = cloud->xyz;
    cloud->xyz = nullptr;
    if (cloud->skipped > 0 && n > 0) {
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

int pointsetLoad(const char *path, PointSet *set, PointsetReport *report) {
  if (plyIsPlyFile(path)) return pointsetLoadPly(path, set, report);
  return pointsetLoadList(path, set, report);
}

void pointsetPrintReport(const PointsetReport *report) {
  if (!report->loaded) {
    printf("%s\n", report->failure);
    return;
  }
  const PointListReport *read = &report->read;
  printf(POINTSET_COUNT, report->count);
  if (read->nonFinite > 0) printf(POINTSET_SKIPPED, read->nonFinite);
  if (read->stop == POINTLIST_STOP_NOT_A_NUMBER) printf(POINTSET_NOT_A_NUMBER, read->line);
  if (read->stop == POINTLIST_STOP_TOO_LONG) printf(POINTSET_TOO_LONG, read->line, POINTLIST_TOKEN_MAX);
  if (read->stop == POINTLIST_STOP_READ_ERROR) printf(POINTSET_READ_ERROR, read->line, strerror(read->error));
  if (report->hasAxes) axesPrint(&report->axes);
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
