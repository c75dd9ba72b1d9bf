#include "viewer/pointset.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "formats/file.h"
#include "formats/ply.h"
#include "formats/pointlist.h"
#include "formats/quote.h"
#include "formats/stl.h"
#include "viewer/mesh.h"

// ---- Messages of a load (console; the failure lines without their line end) ----
static const char *const POINTSET_COUNT = "%zu pontos lidos\n";
static const char *const POINTSET_OPEN_FAILED = "Nao foi possivel abrir %s: %s";
static const char *const POINTSET_NOT_REGULAR_LINE = "%s nao e um arquivo comum; nada foi carregado";
static const char *const POINTSET_NO_MEMORY_LINE = "Memoria insuficiente para os pontos de %s; nada foi carregado";
static const char *const POINTSET_SKIPPED = "%zu pontos ignorados: coordenada nao finita\n";
static const char *const POINTSET_NOT_A_NUMBER = "Leitura interrompida na linha %ld: o texto nao e um numero\n";
static const char *const POINTSET_TOO_LONG = "Leitura interrompida na linha %ld: numero com mais de %zu caracteres\n";
static const char *const POINTSET_READ_ERROR = "Leitura interrompida na linha %ld: %s\n";
static const char *const POINTSET_PLY_FAILED = "%s; nada foi carregado";  // the PLY or STL reader's line
// After the axes' report: the faces kept, then what was wrong with the others, if anything.
static const char *const POINTSET_FACES = "\n%zu faces lidas";
static const char *const POINTSET_FACES_LEFT_OUT = ", %zu deixadas de fora";
static const char *const POINTSET_FACES_CUT = ", dados das faces interrompidos";

// Opens path for reading only if it is a regular file; a FIFO or device would block or
// never end. Null after writing the failure line, naming the file, into report.
static FILE *openRegularFile(const char *path, PointsetReport *report) {
  int notRegular;
  FILE *f = fileOpenRegular(path, "r", &notRegular);
  if (!f && notRegular) {
    report->why = POINTSET_NOT_REGULAR;
    snprintf(report->failure, sizeof report->failure, POINTSET_NOT_REGULAR_LINE, Quoted(path).c_str());
  } else if (!f) {
    report->why = POINTSET_CANNOT_OPEN;
    report->error = errno;
    snprintf(report->failure, sizeof report->failure, POINTSET_OPEN_FAILED, Quoted(path).c_str(), strerror(report->error));
  }
  return f;
}

void pointsetInit(PointSet *set) {
  set->xyz = nullptr;
  set->rgb = nullptr;
  set->count = 0;
  set->triangles = nullptr;
  set->triangleCount = 0;
  set->normals = nullptr;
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
  free(set->triangles);
  free(set->normals);
  set->xyz = nullptr;
  set->rgb = nullptr;
  set->count = 0;
  set->triangles = nullptr;
  set->triangleCount = 0;
  set->normals = nullptr;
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
  report->why = POINTSET_LOADED;
  report->counted = 0;
  report->failure[0] = '\0';
  report->fault[0] = '\0';
  report->format = nullptr;
  report->faces = 0;
  report->facesLeftOut = 0;
  report->facesCut = 0;
  report->error = 0;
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

// A reader's "PATH: fault" line: the fault alone serves the status line; a fault of
// memory is no malformed file. The path, and the file's words the fault may quote, are
// escaped.
static void readerFailed(const char *path, const char *message, PointsetReport *report) {
  size_t pathLength = strlen(path);
  const bool named = strncmp(message, path, pathLength) == 0 && strncmp(message + pathLength, ": ", 2) == 0;
  const char *fault = named ? message + pathLength + 2 : message;
  report->why = strstr(message, "not enough memory") ? POINTSET_NO_MEMORY : POINTSET_MALFORMED;
  quoteText(fault, report->fault, sizeof report->fault);
  char line[QUOTE_SIZE + PLY_MESSAGE_SIZE + 2];
  if (named) snprintf(line, sizeof line, "%s: %s", Quoted(path).c_str(), report->fault);
  else snprintf(line, sizeof line, "%s", report->fault);
  snprintf(report->failure, sizeof report->failure, POINTSET_PLY_FAILED, line);
}

int pointsetLoadList(const char *path, PointSet *set, PointsetReport *report, const ProgressHook *progress) {
  reportStart(report);
  FILE *f = openRegularFile(path, report);
  if (!f) return 0;
  double *xyz;
  size_t n;
  const int read = pointlistRead(f, POINTLIST_SKIP_NON_FINITE, &xyz, &n, &report->read, progress);
  fclose(f);
  if (!read) {
    report->why = POINTSET_NO_MEMORY;
    snprintf(report->failure, sizeof report->failure, POINTSET_NO_MEMORY_LINE, Quoted(path).c_str());
    return 0;
  }
  report->counted = 1;
  report->count = n;
  if (n == 0) {
    report->why = POINTSET_NO_POINT;
    free(xyz);
    return 0;
  }
  axesCompute(xyz, n, &report->axes);
  report->hasAxes = 1;
  takeAxes(set, report);
  pointsetAdopt(set, xyz, nullptr, n);
  report->loaded = 1;
  return 1;
}

// The set takes the cloud's triangles, with the file's normals or, without them,
// normals computed from the triangles (out of memory: no surface, the points stay).
static void takeSurface(PointSet *set, PlyCloud *cloud) {
  float *normals = cloud->normals;
  if (!normals) {
    normals = (float *)malloc(3 * set->count * sizeof(float));
    if (!normals) return;
    meshComputeNormals(set->xyz, set->count, cloud->triangles, cloud->triangleCount, normals);
  }
  cloud->normals = nullptr;
  set->normals = normals;
  set->triangles = cloud->triangles;
  set->triangleCount = cloud->triangleCount;
  cloud->triangles = nullptr;
}

int pointsetLoadPly(const char *path, PointSet *set, PointsetReport *report, const ProgressHook *progress) {
  reportStart(report);
  char message[PLY_MESSAGE_SIZE];
  // Doubles only where floats would round the file's values (int, uint, double types):
  // float coordinates go into the set as they are, without a copy.
  report->format = "PLY";
  PlyCloud *cloud = plyRead(path, PLY_EXACT_UNLESS_FLOAT, message, sizeof message, progress);
  if (!cloud) {
    readerFailed(path, message, report);
    return 0;
  }
  size_t n = cloud->count;
  report->counted = 1;
  report->count = n;
  report->read.nonFinite = cloud->skipped;
  if (n == 0) {
    report->why = POINTSET_NO_POINT;
    plyDestroy(cloud);
    return 0;
  }
  report->hasAxes = 1;
  unsigned char *rgb = cloud->rgb;
  cloud->rgb = nullptr;
  if (cloud->xyzExact) {
    double *xyz = cloud->xyzExact;
    cloud->xyzExact = nullptr;
    axesCompute(xyz, n, &report->axes);
    takeAxes(set, report);
    pointsetAdopt(set, xyz, rgb, n);
  } else {
    axesComputeFloat(cloud->xyz, n, &report->axes);
    takeAxes(set, report);
    float *xyz = cloud->xyz;
    cloud->xyz = nullptr;
    if (cloud->skipped > 0) {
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
  report->faces = cloud->faces - cloud->facesLeftOut;
  report->facesLeftOut = cloud->facesLeftOut;
  report->facesCut = cloud->facesCut;
  if (cloud->triangles) takeSurface(set, cloud);
  plyDestroy(cloud);
  report->loaded = 1;
  return 1;
}

int pointsetLoadStl(const char *path, PointSet *set, PointsetReport *report, const ProgressHook *progress) {
  reportStart(report);
  report->format = "STL";
  char message[STL_MESSAGE_SIZE];
  StlMesh *mesh = stlRead(path, message, sizeof message, progress);
  if (!mesh) {
    readerFailed(path, message, report);
    return 0;
  }
  size_t n = 3 * mesh->triangles;
  report->counted = 1;
  report->count = n;
  report->read.nonFinite = 3 * mesh->skipped;
  report->faces = mesh->triangles;
  if (n == 0) {
    report->why = POINTSET_NO_POINT;
    stlDestroy(mesh);
    return 0;
  }
  uint32_t *triangles = n <= UINT32_MAX ? (uint32_t *)malloc(n * sizeof(uint32_t)) : nullptr;
  float *normals = (float *)malloc(3 * n * sizeof(float));
  if (!triangles || !normals) {
    free(triangles);
    free(normals);
    stlDestroy(mesh);
    report->counted = 0;
    report->why = POINTSET_NO_MEMORY;
    snprintf(report->failure, sizeof report->failure, POINTSET_NO_MEMORY_LINE, Quoted(path).c_str());
    return 0;
  }
  for (size_t i = 0; i < n; i++) triangles[i] = (uint32_t)i;
  meshFlatNormals(mesh->xyz, mesh->triangles, normals);
  axesComputeFloat(mesh->xyz, n, &report->axes);
  report->hasAxes = 1;
  takeAxes(set, report);
  pointsetClear(set);
  set->xyz = mesh->xyz;
  set->count = n;
  set->triangles = triangles;
  set->triangleCount = mesh->triangles;
  set->normals = normals;
  mesh->xyz = nullptr;
  stlDestroy(mesh);
  report->loaded = 1;
  return 1;
}

int pointsetLoad(const char *path, PointSet *set, PointsetReport *report, const ProgressHook *progress) {
  if (plyIsPlyFile(path)) return pointsetLoadPly(path, set, report, progress);
  if (stlIsStlFile(path)) return pointsetLoadStl(path, set, report, progress);
  return pointsetLoadList(path, set, report, progress);
}

void pointsetPrintReport(const PointsetReport *report) {
  if (!report->counted) {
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
  if (report->faces > 0 || report->facesLeftOut > 0 || report->facesCut) {
    printf(POINTSET_FACES, report->faces);
    if (report->facesLeftOut > 0) printf(POINTSET_FACES_LEFT_OUT, report->facesLeftOut);
    if (report->facesCut) printf("%s", POINTSET_FACES_CUT);
    printf("\n");
  }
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
