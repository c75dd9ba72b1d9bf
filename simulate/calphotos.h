// calphotos: a calibration's photograph set for a rig, as lumicalib reads it, with the
// true rig beside it; and the grade of an estimated rig against that truth.
//
// Functions:
//   calphotosWrite   render the set into a folder (prints its progress, like lumisim)
//   calphotosCompare read two rig files and print calgrade's figures
//
// The folder receives "Camera 1 Pose 01.bmp" ... (the board in front of both cameras),
// "Camera 1 Rotacao 000.bmp" ... (fixed to the turntable, lying flat or on a stand tilted
// standTilt degrees towards the cameras, chessTurntablePose, at each of the rig's angles) and
// CALPHOTOS_TRUTH: the rig file of the rig rendered, with two fields that rig readers
// ignore: "calibration_board" ({"cols", "rows", "square"}) and "boards_seen" (per
// camera [x0, y0, x1, y1], OpenCV pixels, the box of every inner corner of the poses). With
// no poses the set is the turntable's photographs alone, and has no "boards_seen".
#ifndef SIMULATE_CALPHOTOS_H
#define SIMULATE_CALPHOTOS_H

#include <cstdio>

#include "scanner/cam.h"
#include "simulate/chessboard.h"
#include "simulate/render.h"

constexpr const char *CALPHOTOS_TRUTH = "true_rig.json";
constexpr int CALPHOTOS_DEFAULT_POSES = 20;
constexpr int CALPHOTOS_DEFAULT_COLS = 9, CALPHOTOS_DEFAULT_ROWS = 6;

// calphotosWrite: gives 0 when everything was written, else 1 after a message naming the
// file or the reason (the folder cannot be made, no pose fits, out of memory); the true
// rig is written last, so its presence vouches for the set.
int calphotosWrite(const CamRig *rig, ChessBoard board, double standTilt, int poses, const RenderSettings *s,
                   int threads, const char *dir);
// calphotosCompare: 0 after printing the figures, 2 after a message when a rig file
// cannot be read.
int calphotosCompare(const char *truthPath, const char *estimatePath, FILE *out);

#endif
