// pts: the point step of one turntable pass, and the point list format.
//
// Functions:
//   ptsGenerate    pair both cameras' crossings, triangulate, write both lists
//   ptsGenerateRig the same with the cameras and the turntable of a rig
//   ptsWriteLine   one point as a line of the list format
//
// Point list format: one point per line, "%f %f %f\n" with x, y, z; nothing else (no
// header, no count, no blank line); an empty list is a file of zero bytes. A pass's own
// list holds its points as reconstructed; the combined list holds them turned into the
// frame of pass 0 (camAlignment), pass after pass in the same order.
#ifndef RECONSTRUCT_PTS_H
#define RECONSTRUCT_PTS_H

#include <cstdio>

#include "bcsl.h"
#include "cam.h"
#include "vec.h"

// For k = 0 .. 2591, wherever both tables hold a pixel (x != -1), triangulates camera 1's
// pixel with camera 2's and writes the point to the pass's list, then its aligned copy to
// the combined list. A pair of parallel rays (singular solve) gives no point. Opens,
// flushes and closes nothing. Gives the number of points written, or -1 as soon as a
// write fails (ferror tells which stream).
int ptsGenerate(const CrossingTable *table1, const CrossingTable *table2, int angle,
                FILE *combined, FILE *pass);
// The same with the rig's cameras and its turntable axis (ptsGenerate uses the built-in rig).
int ptsGenerateRig(const CrossingTable *table1, const CrossingTable *table2, int angle,
                   const CamRig *rig, FILE *combined, FILE *pass);

// Writes "%f %f %f\n" with p.x, p.y, p.z; gives 1, or 0 when the write fails.
int ptsWriteLine(FILE *out, Vector p);

#endif
