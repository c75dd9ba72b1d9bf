// driver: the whole run of lumistrip, cut into functions that tests can call one by one.
//
// Functions:
//   drvDecodeCamera  eight photographs of one camera -> its crossing table
//   drvDecodeCameraIn the same from the data set in another folder, with its boundary images
//   drvRunPass       one turntable angle: both cameras, the point step, the pass's list
//   Point lists      drvListName, drvListOpen, drvListClose, drvListCommit, drvListDiscard
//   drvRunDensePass  the same angle reconstructed densely (--dense)
//   drvDefaultOptions the run without options
//   drvNames         the file names of a run, from its folders
//   drvMissingAngle  an angle of the rig without any photograph
//   drvRun           every pass of the rig from the banner to the closing line
//   PLY files        drvReadColourPhotos, drvColourPhotosRelease, drvPlyName, drvPlyOpen,
//                    drvPlyWrite (--ply)
//
// Every name, pattern and folder of the run is a constant below. Without options the run
// reads from and writes to the current working directory, with the built-in rig (whose
// angles are 0, 30, ..., 330). Progress lines go to standard output; the
// driver's own messages (Portuguese, like the rest of the program's) go to the error
// stream, with the system's reason where there is one. Failures of the input leave the
// pass without points and make the run end with status 1 after a summary; failures of a
// point list end the run at once with status 1 and leave the earlier lists as they were.
#ifndef RECONSTRUCT_DRIVER_H
#define RECONSTRUCT_DRIVER_H

#include <cstdio>

#include "reconstruct/bcsl.h"
#include "reconstruct/cam.h"
#include "reconstruct/edge.h"
#include "reconstruct/match.h"

struct PtsScan;

// The angles of a run are its rig's (camBuiltInRig: 0, 30, ..., 330).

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

// The size of the photographs a camera's intrinsics hold for (its rig's image size);
// every photograph of that camera must have it.
struct DrvPhotoSize {
  int width, height;
};

// Reads the eight photographs of one camera at one angle (patterns in the order of
// DRV_INPUT_PATTERNS[c]), forms the differences, decodes both stripe directions and enters
// the crossings into table, releasing every image as soon as it is consumed. Only regular
// files are opened (a FIFO or a device is refused without blocking), and every photograph
// must have the camera's size. diagnostics: the three diagnostic name patterns, or null
// for none. Gives 0, or DRV_INPUT_FAILED (after naming the file and why; table cleared)
// and/or DRV_DIAGNOSTIC_FAILED.
int drvDecodeCamera(const char *const patterns[DRV_CAMERA_PHOTOS], int angle, DrvPhotoSize size,
                    CrossingTable *table, const char *const diagnostics[3]);

// Point lists. Each list is written under a temporary name beside its target (the file
// that its name leads to through symbolic links) and renamed into place by drvListCommit,
// so that a list is always either the earlier run's or this run's. A target that exists
// and is not a regular file (a device such as /dev/full, a FIFO) cannot be replaced and is
// written in place, as it always was; a FIFO without a reader is refused, not waited for.
constexpr int DRV_PATH_SIZE = 4096;  // longest file name of a run, folders included
constexpr int DRV_ALL_ANGLES = -1;   // the angle that names the combined list
struct DrvList {
  char name[DRV_PATH_SIZE];    // as the user knows it; messages give this one
  char target[DRV_PATH_SIZE];  // where it lands
  char temp[DRV_PATH_SIZE];    // the file being written; empty when written in place
  FILE *f;                     // open while being written
};
// The file names of a run: the photographs' patterns in the order of DRV_INPUT_PATTERNS
// (the same strings for the default folder), the pass list's pattern and the combined
// list, with any '%' of a folder name doubled in the patterns.
struct DrvNames {
  char photo[2][DRV_CAMERA_PHOTOS][DRV_PATH_SIZE];
  const char *patterns[2][DRV_CAMERA_PHOTOS];  // into photo, as drvDecodeCamera takes them
  char passList[DRV_PATH_SIZE];
  char combinedList[DRV_PATH_SIZE];
  char passPly[DRV_PATH_SIZE];  // beside the lists: the same folder
  char combinedPly[DRV_PATH_SIZE];
};

// The list of angle (names->passList), or names->combinedList for DRV_ALL_ANGLES; gives
// 1, or 0 when it does not fit in size bytes.
int drvListName(const DrvNames *names, int angle, char *name, size_t size);
// Opens the list of angle for writing; gives 1, or 0 after naming it (nothing is left).
int drvListOpen(const DrvNames *names, int angle, DrvList *list);
// Flushes and closes the stream; gives 1, or 0 after naming the list. The temporary file
// stays until drvListCommit or drvListDiscard.
int drvListClose(DrvList *list);
// Closes the stream if still open and puts the list in place; gives 1, or 0 after naming
// it (the temporary file is then removed).
int drvListCommit(DrvList *list);
// Closes the stream if still open and removes the temporary file; the target is untouched.
void drvListDiscard(DrvList *list);

// What one pass gave.
struct DrvPassResult {
  int inputFailed;       // a camera's photographs failed (the pass then writes no point)
  int diagnosticFailed;  // a diagnostic image could not be written
  int points;            // points written
};

// One pass at angle: opens the pass's list into *pass, clears both tables, decodes both
// cameras (each photograph must have its camera's image size in rig), runs the point step
// with the rig into the pass's list and combined, and closes the pass's stream, leaving
// the list for the caller to commit or discard. Warns on the error stream when a pass
// whose photographs were all read gives no point. With threads > 1 (and no diagnostics)
// the photographs are read on the calling thread and decoded on a second one, with the
// same messages in the same order and the same tables. Gives 0, or 1 after naming the point
// list that could not be created, written or closed (the run must then stop; *pass is
// then already discarded). scan: when given (--ply), every point written is also kept in
// it with its colour (see pts.h; check scan->failed afterwards): camera 1's slide-1
// vertical pair is read once more after the decoding, and a pass in which it fails is a
// failed pass.
int drvRunPass(const DrvNames *names, const CamRig *rig, int angle, CrossingTable *table1,
               CrossingTable *table2, FILE *combined, DrvList *pass, int diagnostics,
               DrvPassResult *result, int threads = 1, PtsScan *scan = nullptr);

// Decoding threads: the default run reads on one and decodes on the other.
constexpr int DRV_MAX_THREADS = 2;

// drvDecodeCamera's decoding of camera (0 or 1) of the built-in rig at angle from the data
// set in the folder dir (dir/cavalo/...), for tools that study it: also gives the vertical
// and the horizontal boundary image (owned by the caller; null on failure). Gives
// drvDecodeCamera's result.
int drvDecodeCameraIn(const char *dir, int camera, int angle, CrossingTable *table,
                      Image **vertical, Image **horizontal);

// What a run is asked to do. drvDefaultOptions gives the run without options, which
// behaves exactly as lumistrip always has.
struct DrvOptions {
  const char *inputFolder;   // the photographs (DRV_INPUT_FOLDER)
  const char *outputFolder;  // the point lists, created when missing (null: the working folder)
  CamRig rig;                // cameras, turntable and angles (camBuiltInRig)
  int dense;                 // 1: a point on every boundary sample (drvRunDensePass)
  int threads;               // decoding threads: 1, or 2 to decode the two cameras at once
  EdgeParams edge;           // the dense decoding's thresholds
  MatchParams match;         // the dense matching's thresholds
  int ply;                   // also write the PLY files, with colours (0)
};
DrvOptions drvDefaultOptions();

// The dense pass at angle: opens the pass's list into *pass as drvRunPass does, reads both
// cameras' photographs (failing exactly as drvDecodeCamera does), places every stripe
// boundary of every row between pixels (edge.h), matches camera 1's samples in camera 2
// along epipolar lines and rejects false matches (match.h), writes the kept points into
// the pass's list and combined, closes the pass's stream and prints one line on the error
// stream with the points kept and the matches rejected by reason. *result, scan and the
// result as for drvRunPass.
int drvRunDensePass(const DrvNames *names, const CamRig *rig, int angle, FILE *combined,
                    DrvList *pass, const DrvOptions *options, DrvPassResult *result,
                    PtsScan *scan = nullptr);

// Gives 1, or 0 when a name would be longer than DRV_PATH_SIZE.
int drvNames(const DrvOptions *options, DrvNames *names);

// The first angle of the rig of which not one of the sixteen photographs exists, or -1.
int drvMissingAngle(const DrvNames *names, const CamRig *rig);

// The whole run; gives the exit status (0 after the closing line, else 1). The lists are
// put in place together at the end, and only when at least one pass read its photographs;
// a run that stops early, or in which every pass failed, leaves the earlier lists as they
// were. A failure to write standard output also ends with status 1.
int drvRun(const DrvOptions *options);

// ---- PLY files (--ply) ----
// "pontos_%d.ply" per angle and "pontos.ply" beside the text lists, with the same points in
// the same order and frames (format: pts.h). They are written after the last pass, when
// the scan's one colour gain is known, under temporary names like the lists, and put in
// place with them; a PLY file that cannot be created, written or closed stops the run
// like a list does, with the same messages. A run that is not asked for them reads no
// photograph twice and keeps no point.
extern const char *const DRV_COMBINED_PLY;  // "pontos.ply"
extern const char *const DRV_PASS_PLY;      // "pontos_%d.ply"

// Camera 1's slide-1 vertical positive and negative photograph of angle, which give the
// points their colours; read like any photograph (gives 1, or 0 after naming the file, with
// both null), released by drvColourPhotosRelease (which sets both to null).
struct DrvColourPhotos {
  ImageBytes *positive, *negative;
};
int drvReadColourPhotos(const DrvNames *names, const CamRig *rig, int angle,
                        DrvColourPhotos *photos);
void drvColourPhotosRelease(DrvColourPhotos *photos);
// As drvListName and drvListOpen, for the PLY file of angle (or DRV_ALL_ANGLES).
int drvPlyName(const DrvNames *names, int angle, char *name, size_t size);
int drvPlyOpen(const DrvNames *names, int angle, DrvList *list);
// Opens, writes and closes the PLY files of a run whose points are in scan, pass i's being
// scan's points first[i] .. first[i + 1] - 1 (i = 0 .. rig->angleCount - 1): pass i's file
// into files[i], the combined file into files[rig->angleCount], left for drvListCommit.
// Gives 1, or 0 after naming the file that failed, or the memory (the files it opened are
// then discarded).
int drvPlyWrite(const DrvNames *names, const CamRig *rig, const PtsScan *scan,
                const size_t *first, DrvList *files);

#endif
