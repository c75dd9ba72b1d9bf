// boards: the calibration photographs of a folder (calset's names) and the chessboards
// found in them, for calibRun.
//
// Functions:
//   boardsList         the folder's calibration photographs, in the order kind, camera, number
//   boardsFind         the corners of every photograph, on o->threads threads
//   boardsCheckSizes   one picture size per camera
//
// Contract: each gives 1, or 0 with why (one line naming the folder or the photograph);
// nothing is printed. A photograph that OpenCV cannot read, or that does not fit in
// memory, is a failure naming it, never an exception. boardsFind's result does not
// depend on the threads' timing.
#ifndef CALIBRATE_BOARDS_H
#define CALIBRATE_BOARDS_H

#include <string>
#include <vector>

#include "calibrate/calib.h"

// Fails on a folder that cannot be read and on two files of one photograph.
int boardsList(const CalibOptions *o, std::vector<CalibPhoto> *photos, std::string *why);
// Fills each photograph's size, found and corners: the first turntable photograph of each
// camera goes first, alone, and its stretch is every other one's first guess.
int boardsFind(const CalibOptions *o, std::vector<CalibPhoto> *photos, std::string *why);
int boardsCheckSizes(const std::vector<CalibPhoto> &photos, std::string *why);

#endif
