// decode: a camera's eight photographs of one angle into its crossing table.
//
// Functions:
//   decCamera        reads and decodes one camera, writing its diagnostic images if asked
//   decBothCameras   both cameras of a pass: read on the calling thread, decoded on another
//   decCameraIn      one camera of the built-in rig from the data set in another folder,
//                    with its boundary images, for tools that study a decoding
//
// Contract: there is one decoding sequence (vertical stripes along rows, then horizontal
// stripes along columns; slide 1's colour classes from its pair, slide 2 where slide 1
// changes colour; the crossings), fed either by reading the photographs directly or by a
// reading thread; the photographs are read in the same order, stopping a camera at its
// first failure, so every message comes in the same order with the same words and the
// tables are the same. Every photograph is released as soon as it is consumed. A camera
// that fails has its table cleared. Failures are named on the error stream as they happen
// (photo.h); the functions give 1 when the camera decoded, 0 when it did not.
// Limits: one byte per pixel for each of three maps (about 2.4 MB for 1024 x 768), made
// at the camera's first pair of photographs.
#ifndef RECONSTRUCT_DECODE_H
#define RECONSTRUCT_DECODE_H

#include "scanner/bcsl.h"
#include "reconstruct/runfiles.h"
#include "scanner/img.h"
#include "reconstruct/photo.h"

// decCamera: the camera whose photographs are patterns (in the order of
// DS_INPUT_PATTERNS[c]) at angle, into table. diagnostics: the three diagnostic name
// patterns (RUN_DIAGNOSTIC_PATTERNS[c]), or null for none; *diagnosticFailed (may be null)
// is set to 1 when one of them could not be written (imgWriteBMP names it), else 0.
int decCamera(const char *const patterns[DS_CAMERA_PHOTOS], int angle, PhotoSize size,
              CrossingTable *table, const char *const diagnostics[3], int *diagnosticFailed);

// Both cameras, patterns[c] with sizes[c] into tables[c], without diagnostics: the
// photographs are read here and decoded on a second thread (or, when no thread can be
// started, here too, with the same results); PNG photographs are taken from ahead (may be
// null; its list holds this pass's names in reading order) where its worker decoded them.
// decoded[c]: decCamera's result.
void decBothCameras(const char *const patterns[2][DS_CAMERA_PHOTOS], const PhotoSize sizes[2], int angle,
                    CrossingTable *tables[2], int decoded[2], PhotoAhead *ahead);

// Camera (0 or 1) of the built-in rig at angle from the data set in the folder dir
// (dir/cavalo/...): decCamera's table, and the vertical and the horizontal boundary
// image (owned by the caller; null on failure). Gives 1, or 0 after naming the failure.
int decCameraIn(const char *dir, int camera, int angle, CrossingTable *table, Image **vertical,
                Image **horizontal);

#endif
