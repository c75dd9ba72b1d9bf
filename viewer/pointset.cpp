#include "pointset.h"

#include <cmath>
#include <cstdio>

#include "dense.h"

// Said once, after the count line, when a file holds more points than the set can keep.
static const char *const POINTSET_TRUNCATED_MESSAGE =
    "Arquivo com mais de %d pontos: o restante foi ignorado\n";

// ---- Module state (the only mutable globals of this module) ----
double pointX[MAX_POINTS];
double pointY[MAX_POINTS];
double pointZ[MAX_POINTS];
int pointCount = 0;
double centroid[3] = {0.0, 0.0, 0.0};
double e1[3] = {1.0, 0.0, 0.0}, e2[3] = {0.0, 1.0, 0.0}, e3[3] = {0.0, 0.0, 1.0};
// ----------------------------------------------------------------

// ---- Reading ----

void readPointFile(const char *path, double *x, double *y, double *z, double *radius) {
  FILE *f = fopen(path, "rt");
  if (!f) return;
  int n = 0;
  bool truncated = false;
  for (;;) {
    double px, py, pz;
    if (fscanf(f, " %lf %lf %lf", &px, &py, &pz) != 3) break;
    if (n == MAX_POINTS) {
      truncated = true;
      break;
    }
    pointX[n] = px;
    pointY[n] = py;
    pointZ[n] = pz;
    n++;
  }
  fclose(f);
  pointCount = n;
  printf("%d pontos lidos\n", n);
  if (truncated) printf(POINTSET_TRUNCATED_MESSAGE, MAX_POINTS);
  if (n > 0) computePrincipalAxes(x, y, z, radius);
}

// ---- Principal axes ----

void computePrincipalAxes(double *x, double *y, double *z, double *radius) {
  int n = pointCount;
  double minX = pointX[0], maxX = pointX[0];
  double minY = pointY[0], maxY = pointY[0];
  double minZ = pointZ[0], maxZ = pointZ[0];
  double sum[3] = {0.0, 0.0, 0.0};
  for (int i = 0; i < n; i++) {
    if (pointX[i] < minX) minX = pointX[i];
    if (pointX[i] > maxX) maxX = pointX[i];
    if (pointY[i] < minY) minY = pointY[i];
    if (pointY[i] > maxY) maxY = pointY[i];
    if (pointZ[i] < minZ) minZ = pointZ[i];
    if (pointZ[i] > maxZ) maxZ = pointZ[i];
    sum[0] += pointX[i];
    sum[1] += pointY[i];
    sum[2] += pointZ[i];
  }
  for (int k = 0; k < 3; k++) centroid[k] = sum[k] / n;

  *x = (minX + maxX) / 2.0;
  *y = (minY + maxY) / 2.0;
  *z = (minZ + maxZ) / 2.0;
  *radius = std::sqrt((maxX - *x) * (maxX - *x) + (maxY - *y) * (maxY - *y) + (maxZ - *z) * (maxZ - *z));

  double M[9] = {0.0}, U[9], D[3], V[9], tmp[3];
  for (int i = 0; i < n; i++) {
    double d[3] = {pointX[i] - centroid[0], pointY[i] - centroid[1], pointZ[i] - centroid[2]};
    denseOuterAdd(M, d, 3);
  }
  denseScale(M, 1.0 / n, 3, 3, M);
  densePrint("M", M, 3, 3);

  // A decomposition that did not converge still leaves its best V; the axes come from it.
  denseSvd(M, 3, 3, U, D, V, tmp);
  int i1, i2, i3;
  sortDescending3(D, &i1, &i2, &i3);
  for (int r = 0; r < 3; r++) {
    e1[r] = V[r * 3 + i1];
    e2[r] = V[r * 3 + i2];
    e3[r] = V[r * 3 + i3];
  }

  printf("\n\nEixos principais:\n");
  printf("e1=(%f,%f,%f)\n", e1[0], e1[1], e1[2]);
  printf("e2=(%f,%f,%f)\n", e2[0], e2[1], e2[2]);
  printf("e3=(%f,%f,%f)\n", e3[0], e3[1], e3[2]);
  densePrint("[U]", U, 3, 3);
  denseVecPrint("[D]", D, 3);
  densePrint("[V]", V, 3, 3);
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
