// pointlist: the point list, the toolkit's text format for points: read and written.
//
// Functions:
//   pointlistRead        a stream's points as doubles, and why the reading ended
//   pointlistWriteLine   one point as a line
//
// Format: numbers separated by white space, three to a point; lumistrip writes one
// point per line, "%f %f %f\n" with x, y, z, and nothing else (an empty list is a file
// of zero bytes).
//
// Reading contract: the numbers are read three at a time exactly as the C scan format
// " %lf %lf %lf" reads them (the same tokens, the same values to the bit), with three
// additions: a leading UTF-8 byte-order mark is skipped, lines whose first non-blank
// character is '#' are comments, and a token of POINTLIST_TOKEN_MAX characters stops
// the reading instead of growing without end. A point with a coordinate that is not
// finite (nan, inf, a number beyond the double range, or beyond the float range, where
// the viewer's floats would turn it into inf) is counted, and left out or kept
// as the caller's policy says: the viewer leaves it out, the grade keeps it as a point
// that is nowhere near the surface. Nothing is printed: the report says what happened
// and the caller words it.
// Limits: memory for every point read (24 bytes each, grown by doubling).
#ifndef FORMATS_POINTLIST_H
#define FORMATS_POINTLIST_H

#include <cstddef>
#include <cstdio>

#include "formats/progress.h"

// A number token longer than this stops the reading.
constexpr size_t POINTLIST_TOKEN_MAX = (size_t)1 << 20;

// What pointlistRead does with a point that has a coordinate that is not finite.
constexpr int POINTLIST_SKIP_NON_FINITE = 0;  // left out
constexpr int POINTLIST_KEEP_NON_FINITE = 1;  // kept as read

// Why a reading ended (PointListReport.stop).
constexpr int POINTLIST_STOP_END = 0;           // the end of the file
constexpr int POINTLIST_STOP_NOT_A_NUMBER = 1;  // a token that is not a number
constexpr int POINTLIST_STOP_TOO_LONG = 2;      // a token of POINTLIST_TOKEN_MAX characters
constexpr int POINTLIST_STOP_READ_ERROR = 3;    // the stream failed (error holds errno)

struct PointListReport {
  size_t nonFinite;  // points with a coordinate that is not finite (left out or kept)
  int stop;          // POINTLIST_STOP_...
  long line;         // line (from 1) where the reading stopped; 0 at the end of the file
  int error;         // errno of a read error
  int partial;       // numbers of an unfinished point at the end of the file (0, 1 or 2)
};

// pointlistRead: reads f to its end or to the first stop. Gives 1 with *xyz the points
// (3 doubles each, packed, from malloc; null when there are none), *count their number
// and *report filled, also when the reading stopped early (the points before the stop
// are kept); 0 when memory runs out (*xyz null, *count 0). nonFinite: POINTLIST_..._NON_FINITE.
// progress (may be null) is told the share of a regular file's bytes read, once per
// 64 KiB read (progress.h); a stream of another kind is read without telling it.
int pointlistRead(FILE *f, int nonFinite, double **xyz, size_t *count, PointListReport *report,
                  const ProgressHook *progress = nullptr);

// Writes "%f %f %f\n" with x, y, z; gives 1, or 0 when the write fails.
int pointlistWriteLine(FILE *out, double x, double y, double z);

#endif
