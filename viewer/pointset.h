// pointset: the viewer's point set, its loading from a point list or a PLY file, and the
// report of a load (the count, what was left out, the statistics of axes.h).
//
// Functions:
//   Lifecycle  pointsetInit, pointsetClear, pointsetAdopt
//   Loading    pointsetLoad (by content), pointsetLoadList, pointsetLoadPly, pointsetLoadStl:
//              silent, each
//              fills a PointsetReport
//   Report     pointsetPrintReport: the console lines of one load
//   Both       readPointFile (a point list), pointsetLoadFile (by content): load, print
//              the report and hand back the framing
//
// Contract:
//   - Coordinates are kept as packed floats, x, y, z of point i at 3i, 3i + 1, 3i + 2,
//     ready for OpenGL. The statistics are taken before that, in double, from the numbers
//     as read, so the printed report does not depend on the storage.
//   - A set may carry one colour per point (packed r, g, b bytes); rgb is null when the
//     file gave none. The point list format gives none; a PLY file may.
//   - Loads decide and return: 1 when the set was replaced, 0 when nothing changed (a
//     file that gives no point changes nothing either); the report holds what the console shows, and only
//     pointsetPrintReport, readPointFile and pointsetLoadFile print. Every load prints the
//     same lines whatever the format: the count, the points left out (if any), where a
//     list's reading stopped (if before its end), then the axes' report; a load that
//     fails prints one line naming the file instead. Paths, and the words of a file that
//     a reader's fault quotes, are printed with their control characters escaped
//     (formats/quote.h), so a line stays one line.
//   - The set is the caller's; a load that fails leaves it as it was.
//   - readPointFile keeps the name under which the program's documents know the reader.
//
// Limits: a finite coordinate beyond the float range (about 3.4e38) is kept as an
// infinite float; the statistics, taken in double, still count it. A number token of
// POINTLIST_TOKEN_MAX characters stops a list's reading (formats/pointlist.h).
#ifndef VIEWER_POINTSET_H
#define VIEWER_POINTSET_H

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "viewer/axes.h"
#include "formats/ply.h"
#include "formats/pointlist.h"
#include "formats/progress.h"
#include "formats/quote.h"

struct PointSet {
  float *xyz;          // 3 x count floats, or null when empty
  unsigned char *rgb;  // 3 x count bytes, or null: no colours of its own
  size_t count;
  double centroid[3];               // mean of the points
  double e1[3], e2[3], e3[3];       // unit principal axes, largest spread first
  uint32_t *triangles;    // 3 x triangleCount point indices, or null: no surface
  size_t triangleCount;
  float *normals;         // 3 x count floats (with a surface), or null
};

// Room for a failure line: the path escaped and the reader's message.
constexpr size_t POINTSET_MESSAGE_SIZE = QUOTE_SIZE + PLY_MESSAGE_SIZE + 128;

// Why a load changed nothing (PointsetReport.why).
constexpr int POINTSET_LOADED = 0;           // it did change the set
constexpr int POINTSET_CANNOT_OPEN = 1;      // error holds errno
constexpr int POINTSET_NOT_REGULAR = 2;      // a folder, a FIFO, a device
constexpr int POINTSET_NO_MEMORY = 3;
constexpr int POINTSET_MALFORMED = 4;        // a PLY or STL file; fault says what is wrong
constexpr int POINTSET_NO_POINT = 5;         // read, but no point came of it (read.stop says why)

// What one load found, for its report.
struct PointsetReport {
  int loaded;            // 1: the set was replaced; 0: nothing changed, why says why
  int why;               // POINTSET_LOADED, or why nothing changed
  int counted;           // the file was read: the report is its count line and what follows
  char failure[POINTSET_MESSAGE_SIZE];  // otherwise the report's one line, no line end
  char fault[PLY_MESSAGE_SIZE];    // a malformed file's fault, without the path
  const char *format;    // "PLY" or "STL" for a file of that format, else null
  size_t faces;          // the file's faces (polygons) or facets kept; 0: no surface
  size_t facesLeftOut;   // faces of a PLY file left out (a corner out of range, ...)
  int facesCut;          // a PLY file's faces ended early
  int error;             // errno of POINTSET_CANNOT_OPEN
  size_t count;          // points kept
  PointListReport read;  // left out, and how the reading ended (a PLY file ends at its end)
  int hasAxes;           // count >= 1: axes holds the statistics
  PrincipalAxes axes;
};

// Lifecycle
void pointsetInit(PointSet *set);
void pointsetClear(PointSet *set);
// pointsetAdopt: the set becomes the n points of xyz (3n doubles from malloc) with the
// colours rgb (3n bytes from malloc, or null); both are taken over (xyz is turned into
// the packed floats in place) and the set's old arrays are released. Centroid and axes
// are left as they are: the loads set them from the statistics.
void pointsetAdopt(PointSet *set, double *xyz, unsigned char *rgb, size_t n);

// Loading (silent). pointsetLoadList reads the point list at path (formats/pointlist.h:
// the numbers three at a time as the C scan format " %lf %lf %lf" does, a leading UTF-8
// byte-order mark and comment lines skipped); points with a coordinate that is not
// finite are left out. pointsetLoadPly reads a PLY file (formats/ply.h says which).
// pointsetLoad takes the PLY reader when the file's first line is "ply", whatever its
// name, the STL reader for a file that reads as STL (stlIsStlFile), and the list reader
// otherwise. Each returns 1 when the set was replaced and 0 when nothing changed: the
// file gives no point (its count line still reports the reading), the path cannot be
// opened or is not a regular file (a FIFO is refused without blocking), the file is a
// malformed PLY or STL, or memory runs out (the report's failure line names the file and
// says which). progress (may be null) is handed to the reader (formats/progress.h): it
// is told the share of the file read, now and then, while the read lasts.
int pointsetLoad(const char *path, PointSet *set, PointsetReport *report, const ProgressHook *progress = nullptr);
int pointsetLoadList(const char *path, PointSet *set, PointsetReport *report, const ProgressHook *progress = nullptr);
int pointsetLoadPly(const char *path, PointSet *set, PointsetReport *report, const ProgressHook *progress = nullptr);
// pointsetLoadStl: an STL file's facets (stl.h says which) as a surface: the points are
// the corners, three a facet in file order, each with its facet's normal.
int pointsetLoadStl(const char *path, PointSet *set, PointsetReport *report, const ProgressHook *progress = nullptr);

// pointsetPrintReport: the failure line of a file that was not read; otherwise
// "%d pontos lidos\n" with the
// points kept, a line with the number of points left out (if any), a line with the line
// number where a list's reading stopped (if it stopped before the end for a token that
// is not a number, an overlong token or a read error) and, when at least one point was
// kept, the axes' report (axesPrint); for a surface then "\n%zu faces lidas", with
// ", %zu deixadas de fora" for faces left out and ", dados das faces interrompidos" for
// faces cut short, and a line end.
void pointsetPrintReport(const PointsetReport *report);

// readPointFile: pointsetLoadList and its report printed; when at least one point was
// kept, *x, *y, *z become the bounding box's centre and *radius its half-diagonal (else
// they stay). Returns pointsetLoadList's result.
int readPointFile(const char *path, PointSet *set, double *x, double *y, double *z, double *radius);
// pointsetLoadFile: the same with pointsetLoad.
int pointsetLoadFile(const char *path, PointSet *set, double *x, double *y, double *z, double *radius);

#endif
