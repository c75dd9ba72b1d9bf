// pointset: the viewer's one point set, read from a point list file, and its principal
// axes. The set lives in the module storage below; it changes only through readPointFile.
#ifndef VIEWER_POINTSET_H
#define VIEWER_POINTSET_H

constexpr int MAX_POINTS = 50000;

// ---- Module state (the only mutable globals of this module) ----
extern double pointX[MAX_POINTS];
extern double pointY[MAX_POINTS];
extern double pointZ[MAX_POINTS];
extern int pointCount;
extern double centroid[3];
extern double e1[3], e2[3], e3[3];  // unit principal axes, largest spread first
// ----------------------------------------------------------------

// readPointFile: replaces the set by the file's numbers read three at a time, prints
// "%d pontos lidos\n" and, when at least one point was read, the covariance, the axes
// and the decomposition, and sets the bounding-box centre and half-diagonal. A file that
// cannot be opened changes nothing and prints nothing. Past MAX_POINTS points the rest of
// the file is ignored, with one line saying so.
void readPointFile(const char *path, double *x, double *y, double *z, double *radius);

// Axes of the current set (pointCount >= 1); outputs as readPointFile's.
void computePrincipalAxes(double *x, double *y, double *z, double *radius);

// Indices of three values, largest first; ties and NaN resolve to a fixed order.
void sortDescending3(const double d[3], int *first, int *second, int *third);

#endif
