// driver: the whole run of lumistrip, cut into functions that tests can call one by one.
//
// Functions:
//   drvDecodeCamera  eight photographs of one camera -> its crossing table
//   drvDecodeCameraIn the same from the data set in another folder, with its boundary images
//   drvRunPass       one turntable angle: both cameras, the point step, the pass's list
//   drvRunDensePass  the same angle reconstructed densely (--dense)
//   drvDefaultOptions the run without options
//   drvRun           the twelve passes from the banner to the closing line
//
// Every name, pattern and folder of the run is a constant below. The run reads from and
// writes to the current working directory. Progress lines go to standard output; the
// driver's own messages (Portuguese, like the rest of the program's) go to the error
// stream. Failures of the input leave the pass without points and make the run end with
// status 1 after a summary; failures of a point list end the run at once with status 1.
#ifndef RECONSTRUCT_DRIVER_H
#define RECONSTRUCT_DRIVER_H

#include <cstdio>

#include "bcsl.h"
#include "edge.h"
#include "match.h"

// Angles of the run, in degrees: first, step, last (inclusive).
constexpr int DRV_FIRST_ANGLE = 0;
constexpr int DRV_ANGLE_STEP = 30;
constexpr int DRV_LAST_ANGLE = 330;
constexpr int DRV_PASSES = (DRV_LAST_ANGLE - DRV_FIRST_ANGLE) / DRV_ANGLE_STEP + 1;

// Photographs per camera and angle, and the input folder. The data set's documentation
// writes the patterns with a backslash after "cavalo"; here the separator is "/".
constexpr int DRV_CAMERA_PHOTOS = 8;
extern const char *const DRV_INPUT_FOLDER;  // "cavalo"
// The sixteen patterns of one angle in read order ("%03d": the angle, three digits):
// camera 1 then camera 2; each: vertical slide 1 positive, negative, slide 2 positive,
// negative, then the same four horizontal.
extern const char *const DRV_INPUT_PATTERNS[2][DRV_CAMERA_PHOTOS];

// Point lists ("%d": the angle in plain decimal).
extern const char *const DRV_COMBINED_LIST;  // "pontos.txt"
extern const char *const DRV_PASS_LIST;      // "pontos_%d.txt"

// Diagnostic images, written only when the folder DRV_DIAGNOSTIC_FOLDER exists: per
// camera the vertical and the horizontal boundary image and the crossing picture.
extern const char *const DRV_DIAGNOSTIC_FOLDER;  // "output"
extern const char *const DRV_DIAGNOSTIC_PATTERNS[2][3];

// Console lines.
extern const char *const DRV_BANNER;
extern const char *const DRV_PROCESSING_LINE;  // "Processando imagens (angulo %d)...\n"
extern const char *const DRV_POINTS_LINE;      // "Gerando lista de pontos (angulo = %d)...\n"
extern const char *const DRV_SUCCESS_LINE;

// Results of drvDecodeCamera, as bits.
constexpr int DRV_INPUT_FAILED = 1;       // a photograph missing, unreadable or of another size
constexpr int DRV_DIAGNOSTIC_FAILED = 2;  // a diagnostic image could not be written

// Reads the eight photographs of one camera at one angle (patterns in the order of
// DRV_INPUT_PATTERNS[c]), forms the differences, decodes both stripe directions and enters
// the crossings into table, releasing every image as soon as it is consumed. diagnostics:
// the three diagnostic name patterns, or null for none. Gives 0, or DRV_INPUT_FAILED
// (after naming the file, or the two files whose sizes differ; table cleared) and/or
// DRV_DIAGNOSTIC_FAILED.
int drvDecodeCamera(const char *const patterns[DRV_CAMERA_PHOTOS], int angle,
                    CrossingTable *table, const char *const diagnostics[3]);

// drvDecodeCamera's decoding of camera (0 or 1) at angle from the data set in the folder
// dir (dir/cavalo/...), for tools that study it: also gives the vertical and the horizontal
// boundary image (owned by the caller; null on failure). Gives drvDecodeCamera's result.
int drvDecodeCameraIn(const char *dir, int camera, int angle, CrossingTable *table,
                      Image **vertical, Image **horizontal);

// One pass at angle: creates the pass's list, clears both tables, decodes both cameras,
// runs the point step into the pass's list and combined, and closes the pass's list.
// *failed is set to 1 when a camera failed (the pass then writes no false point), and is
// left alone otherwise. With threads > 1 (and no diagnostics) the photographs are read on
// the calling thread and decoded on a second one, with the same messages in the same
// order and the same tables. Gives 0, or 1 after naming the point list that could not be
// created, written or closed (the run must then stop).
int drvRunPass(int angle, CrossingTable *table1, CrossingTable *table2, FILE *combined,
               int diagnostics, int *failed, int threads = 1);

// Decoding threads: the default run reads on one and decodes on the other.
constexpr int DRV_MAX_THREADS = 2;

// What a run is asked to do. drvDefaultOptions gives the run without options, which
// behaves exactly as lumistrip always has.
struct DrvOptions {
  int dense;          // 1: a point on every boundary sample (drvRunDensePass)
  int threads;        // decoding threads: 1, or 2 to decode the two cameras at once
  EdgeParams edge;    // the dense decoding's thresholds
  MatchParams match;  // the dense matching's thresholds
};
DrvOptions drvDefaultOptions();

// The dense pass at angle: creates the pass's list, reads both cameras' photographs
// (failing exactly as drvDecodeCamera does), places every stripe boundary of every row
// between pixels (edge.h), matches camera 1's samples in camera 2 along epipolar lines
// and rejects false matches (match.h), writes the kept points into the pass's list and
// combined, closes the pass's list and prints one line on the error stream with the
// points kept and the matches rejected by reason. *failed as for drvRunPass. Gives 0, or
// 1 after naming the point list that could not be created, written or closed.
int drvRunDensePass(int angle, FILE *combined, const DrvOptions *options, int *failed);

// The whole run; gives the exit status (0 after the closing line, else 1).
int drvRun(const DrvOptions *options);

#endif
