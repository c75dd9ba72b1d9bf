#include "viewer/pointset.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "formats/file.h"
#include "formats/ply.h"
#include "formats/pointlist.h"
#include "viewer/dense.h"

// ---- Messages of a load (console, after the count line where they follow it) ----
static const char *const POINTSET_COUNT = "%zu pontos lidos\n";
static const char *const POINTSET_OPEN_FAILED = "Nao foi possivel abrir %s: %s\n";
static const char *const POINTSET_NOT_REGULAR = "%s nao e um arquivo comum; nada foi carregado\n";
static const char *const POINTSET_NO_MEMORY = "Memoria insuficiente para os pontos de %s; nada foi carregado\n";
static const char *const POINTSET_SKIPPED = "%zu pontos ignorados: coordenada nao finita\n";
static const char *const POINTSET_NOT_A_NUMBER = "Leitura interrompida na linha %ld: o texto nao e um numero\n";
static const char *const POINTSET_TOO_LONG = "Leitura interrompida na linha %ld: numero com mais de %zu caracteres\n";
static const char *const POINTSET_READ_ERROR = "Leitura interrompida na linha %ld: %s\n";
static const char *const POINTSET_PLY_FAILED = "%s; nada foi carregado\n";  // the PLY reader's line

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


int readPointFile(const char *path, PointSet *set, double *x, double *y, double *z, double *radius) {
  // Only a regular file: a FIFO or device would block or never end.
  int notRegular;
  FILE *f = fileOpenRegular(path, "r", &notRegular);
  if (!f) {
    if (notRegular) printf(POINTSET_NOT_REGULAR, path);
    else printf(POINTSET_OPEN_FAILED, path, strerror(errno));
    return 0;
  }
  double *xyz;
  size_t n;
  PointListReport report;
  int read = pointlistRead(f, POINTLIST_SKIP_NON_FINITE, &xyz, &n, &report);
  fclose(f);
  if (!read) {
    printf(POINTSET_NO_MEMORY, path);
    return 0;
  }
  printf(POINTSET_COUNT, n);
  if (report.nonFinite > 0) printf(POINTSET_SKIPPED, report.nonFinite);
  if (report.stop == POINTLIST_STOP_NOT_A_NUMBER) printf(POINTSET_NOT_A_NUMBER, report.line);
  if (report.stop == POINTLIST_STOP_TOO_LONG) printf(POINTSET_TOO_LONG, report.line, POINTLIST_TOKEN_MAX);
  if (report.stop == POINTLIST_STOP_READ_ERROR) printf(POINTSET_READ_ERROR, report.line, strerror(report.error));
  pointsetFinishLoad(set, xyz, nullptr, n, x, y, z, radius);
  return 1;
}

template <typename Coordinate>
static void principalAxes(const Coordinate *xyz, size_t n, PointSet *set, double *x, double *y, double *z,
                          double *radius);

int pointsetReadPlyFile(const char *path, PointSet *set, double *x, double *y, double *z, double *radius) {
  char message[PLY_MESSAGE_SIZE];
  // Doubles only where floats would round the file's values (int, uint, double types):
  // float coordinates go into the set as they are, without a copy.
  PlyCloud *cloud = plyRead(path, PLY_EXACT_UNLESS_FLOAT, message, sizeof message);
  if (!cloud) {
    printf(POINTSET_PLY_FAILED, message);
    return 0;
  }
  printf(POINTSET_COUNT, cloud->count);
  if (cloud->skipped > 0) printf(POINTSET_SKIPPED, cloud->skipped);
  size_t n = cloud->count;
  unsigned char *rgb = cloud->rgb;
  cloud->rgb = nullptr;
  if (cloud->xyzExact) {
    double *xyz = cloud->xyzExact;
    cloud->xyzExact = nullptr;
    pointsetFinishLoad(set, xyz, rgb, n, x, y, z, radius);
  } else {
    if (n > 0) principalAxes(cloud->xyz, n, set, x, y, z, radius);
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
  return 1;
}

int pointsetLoadFile(const char *path, PointSet *set, double *x, double *y, double *z, double *radius) {
  if (plyIsPlyFile(path)) return pointsetReadPlyFile(path, set, x, y, z, radius);
  return readPointFile(path, set, x, y, z, radius);
}

void pointsetFinishLoad(PointSet *set, double *xyz, unsigned char *rgb, size_t n, double *x, double *y, double *z,
                        double *radius) {
  if (n > 0) computePrincipalAxes(xyz, n, set, x, y, z, radius);
  pointsetAdopt(set, xyz, rgb, n);
}

// ---- Principal axes ----

// Coordinates given as doubles, or as floats that are the file's values exactly: the
// arithmetic is in double either way, so both give the same report to the bit.
template <typename Coordinate>
static void principalAxes(const Coordinate *xyz, size_t n, PointSet *set, double *x, double *y, double *z,
                          double *radius) {
  double minX = xyz[0], maxX = xyz[0];
  double minY = xyz[1], maxY = xyz[1];
  double minZ = xyz[2], maxZ = xyz[2];
  double sum[3] = {0.0, 0.0, 0.0};
  for (size_t i = 0; i < n; i++) {
    const double p[3] = {(double)xyz[3 * i], (double)xyz[3 * i + 1], (double)xyz[3 * i + 2]};
    if (p[0] < minX) minX = p[0];
    if (p[0] > maxX) maxX = p[0];
    if (p[1] < minY) minY = p[1];
    if (p[1] > maxY) maxY = p[1];
    if (p[2] < minZ) minZ = p[2];
    if (p[2] > maxZ) maxZ = p[2];
    sum[0] += p[0];
    sum[1] += p[1];
    sum[2] += p[2];
  }
  double *centroid = set->centroid;
  for (int k = 0; k < 3; k++) centroid[k] = sum[k] / n;

  *x = (minX + maxX) / 2.0;
  *y = (minY + maxY) / 2.0;
  *z = (minZ + maxZ) / 2.0;
  *radius = std::sqrt((maxX - *x) * (maxX - *x) + (maxY - *y) * (maxY - *y) + (maxZ - *z) * (maxZ - *z));

  double M[9] = {0.0}, U[9], D[3], V[9], tmp[3];
  for (size_t i = 0; i < n; i++) {
    const Coordinate *p = xyz + 3 * i;
    double d[3] = {p[0] - centroid[0], p[1] - centroid[1], p[2] - centroid[2]};
    denseOuterAdd(M, d, 3);
  }
  denseScale(M, 1.0 / n, 3, 3, M);
  densePrint("M", M, 3, 3);

  // A decomposition that did not converge still leaves its best V; the axes come from it.
  denseSvd(M, 3, 3, U, D, V, tmp);
  int i1, i2, i3;
  sortDescending3(D, &i1, &i2, &i3);
  for (int r = 0; r < 3; r++) {
    set->e1[r] = V[r * 3 + i1];
    set->e2[r] = V[r * 3 + i2];
    set->e3[r] = V[r * 3 + i3];
  }

  printf("\n\nEixos principais:\n");
  printf("e1=(%f,%f,%f)\n", set->e1[0], set->e1[1], set->e1[2]);
  printf("e2=(%f,%f,%f)\n", set->e2[0], set->e2[1], set->e2[2]);
  printf("e3=(%f,%f,%f)\n", set->e3[0], set->e3[1], set->e3[2]);
  densePrint("[U]", U, 3, 3);
  denseVecPrint("[D]", D, 3);
  densePrint("[V]", V, 3, 3);
}

void computePrincipalAxes(const double *xyz, size_t n, PointSet *set, double *x, double *y, double *z,
                          double *radius) {
  principalAxes(xyz, n, set, x, y, z, radius);
}

void sortDescending3(const double d[3], int *first, int *second, int *third) {
  struct Order {
    int a, b, c;
  };
  // Tried in this order; the first that holds wins, which fixes how ties resolve.
  Order order = {0, 1, 2};
  if (d[1] <= d[0] && d[2] <= d[1]) order = {0, 1, 2};
  else if (d[2] <= d[0] && d[1] <= d[2]) order = {0, 2, 1};
  else if (d[0] <= d[1] && d[2] <= d[0]) order = {1, 0, 2};
  else if (d[2] <= d[1] && d[0] <= d[2]) order = {1, 2, 0};
  else if (d[1] <= d[2] && d[0] <= d[1]) order = {2, 1, 0};
  else if (d[0] <= d[2] && d[1] <= d[0]) order = {2, 0, 1};
  // No test holds only with a NaN among the values: the order stays 0, 1, 2.
  *first = order.a;
  *second = order.b;
  *third = order.c;
}
