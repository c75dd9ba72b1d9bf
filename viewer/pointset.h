// pointset: a point set read from a point list file, and its principal axes.
//
// Functions:
//   pointsetInit          an empty set with the axes x, y, z
//   pointsetClear         releases the set's arrays; the set is empty again
//   pointsetAdopt         makes a set of given points
//   pointsetFinishLoad    a reader's last step: the axes' report, then pointsetAdopt
//   pointsetLoadFile      replaces a set by a file's points, PLY or point list by content
//   readPointFile         replaces a set by a point list's points and prints the report of a load
//   pointsetReadPlyFile   the same for a PLY file, colours included
//   computePrincipalAxes  centre, radius, mean and axes of points given as doubles
//   sortDescending3       indices of three values, largest first
//
// Conventions:
//   - Coordinates are kept as packed floats, x, y, z of point i at 3i, 3i + 1, 3i + 2,
//     ready for OpenGL. The statistics are taken before that, in double, from the numbers
//     as read, so the printed report does not depend on the storage.
//   - A set may carry one colour per point (packed r, g, b bytes); rgb is null when the
//     file gave none. The point list format gives none; a PLY file may.
//   - Every load prints the same lines whatever the format: the count, the points left
//     out (if any), then the axes' report; a load that fails prints one line naming the
//     file instead.
//   - The set is the caller's; a load that fails leaves it as it was.
//   - Limit: a finite coordinate beyond the float range (about 3.4e38) is kept as an
//     infinite float; the statistics, taken in double, still count it.
#ifndef VIEWER_POINTSET_H
#define VIEWER_POINTSET_H

#include <cstddef>
#include <cstdio>

struct PointSet {
  float *xyz;          // 3 x count floats, or null when empty
  unsigned char *rgb;  // 3 x count bytes, or null: no colours of its own
  size_t count;
  double centroid[3];               // mean of the points
  double e1[3], e2[3], e3[3];       // unit principal axes, largest spread first
};

// Lifecycle
void pointsetInit(PointSet *set);
void pointsetClear(PointSet *set);
// pointsetAdopt: the set becomes the n points of xyz (3n doubles from malloc) with the
// colours rgb (3n bytes from malloc, or null); both are taken over (xyz is turned into
// the packed floats in place) and the set's old arrays are released. Centroid and axes
// are left as they are: computePrincipalAxes sets them.
void pointsetAdopt(PointSet *set, double *xyz, unsigned char *rgb, size_t n);

// pointsetFinishLoad: when n >= 1, computePrincipalAxes (its printout and outputs);
// then pointsetAdopt. A reader that has its points as doubles ends a load with it, after
// its count line (a PLY file of float coordinates goes into the set as floats instead).
void pointsetFinishLoad(PointSet *set, double *xyz, unsigned char *rgb, size_t n, double *x, double *y, double *z,
                        double *radius);

// readPointFile: reads the point list at path (formats/pointlist.h: the numbers three at
// a time as the C scan format " %lf %lf %lf" does, a leading UTF-8 byte-order mark and
// comment lines skipped). Points with a coordinate that is not finite are left out. Prints "%d pontos lidos\n" with the points kept, a line with the number of
// points left out (if any), a line with the line number where the reading stopped (if
// it stopped before the end for a token that is not a number, an overlong token or a
// read error) and, when at least one point was kept, the covariance, the axes and the
// decomposition (computePrincipalAxes), which also set x, y, z and radius. Returns 1
// when the set was replaced (also by an empty one), 0 when nothing changed: the path
// cannot be opened or is not a regular file (a FIFO is refused without blocking), or
// memory for the points cannot be had; a line naming the file says which.
int readPointFile(const char *path, PointSet *set, double *x, double *y, double *z, double *radius);

// pointsetReadPlyFile: reads the PLY file at path (ply.h says which PLY files) and
// reports as readPointFile does: the count line, the line of the vertices left out for
// a coordinate that is not finite (if any), and the axes' report, which also sets x, y,
// z and radius; the statistics are taken from the file's values in double. Returns 1
// when the set was replaced (also by an empty one), 0 when nothing changed: the file
// cannot be opened or read, is malformed, or memory runs out; the reader's line, which
// names the file and what is wrong, says which.
int pointsetReadPlyFile(const char *path, PointSet *set, double *x, double *y, double *z, double *radius);

// pointsetLoadFile: pointsetReadPlyFile when the file's first line is "ply", whatever
// its name; readPointFile otherwise. The result and the printout are the reader's.
int pointsetLoadFile(const char *path, PointSet *set, double *x, double *y, double *z, double *radius);

// computePrincipalAxes: n >= 1 points, packed doubles. Prints the covariance, the axes
// and the decomposition; sets the set's centroid and axes, *x, *y, *z to the bounding
// box's centre and *radius to its half-diagonal.
void computePrincipalAxes(const double *xyz, size_t n, PointSet *set, double *x, double *y, double *z,
                          double *radius);

// Indices of three values, largest first; ties and NaN resolve to a fixed order.
void sortDescending3(const double d[3], int *first, int *second, int *third);

#endif
