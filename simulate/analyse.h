// analyse: where the crossings of a simulated data set are lost and where false points
// come from, stage by stage, by decoding its photographs as lumistrip does and comparing
// every step with the truth of grade.
//
// A reconstructable crossing is lost at the first stage that fails, camera 1 judged
// before camera 2: its vertical boundary (or its horizontal one) is not decoded near the
// true pixel, both are decoded but the two lines share no pixel there, the crossing is
// recorded in the other half, or the table entry holds another crossing of that index.
// A point farther than GRADE_OUTLIER from the surface is blamed on the table entry that
// is not where the truth puts that index in its camera (a spurious boundary code, or a
// crossing of the other cycle), or on the two cameras seeing different cycles.
#ifndef SIMULATE_ANALYSE_H
#define SIMULATE_ANALYSE_H

#include <cstdio>

#include "scanner/bcsl.h"
#include "simulate/grade.h"

enum AnalyseLoss {
  ANALYSE_FOUND,              // entries in both tables at the true pixels
  ANALYSE_NO_VERTICAL,        // vertical boundary not decoded near the crossing
  ANALYSE_WRONG_VERTICAL,     // ... decoded there with another code
  ANALYSE_NO_HORIZONTAL,
  ANALYSE_WRONG_HORIZONTAL,
  ANALYSE_LINES_MISS,         // both decoded, no pixel on both
  ANALYSE_OTHER_HALF,         // crossing recorded in the other half of the picture
  ANALYSE_OVERWRITTEN,        // the table entry holds another crossing of the index
  ANALYSE_LOSSES
};

enum AnalyseOutlier {
  ANALYSE_SPURIOUS_LIT,       // an entry at a lit pixel whose true boundaries have other codes
  ANALYSE_SPURIOUS_DARK,      // an entry at a pixel in shadow or on the background
  ANALYSE_CYCLES_DIFFER,      // both entries true crossings, of different cycles
  ANALYSE_BOTH_TRUE,          // both entries where the truth puts them
  ANALYSE_OUTLIER_KINDS
};

struct AnalyseCounts {
  int reconstructable;
  int loss[2][ANALYSE_LOSSES];   // [camera], first failing stage
  int lossOnGround[ANALYSE_LOSSES];  // of those, crossings on the turntable disc
  int foundInaccurate;           // found, but the point lies farther than GRADE_INLIER
  int pairs;                     // indices in both tables: the points lumistrip makes
  int inliers;
  int outliers;
  int outlierKind[ANALYSE_OUTLIER_KINDS];
  int wrongCode[3];              // spurious lit entries: vertical code wrong, horizontal, both
  int atDepthJump;               // spurious lit entries next to a depth discontinuity
  int outliersFlagged;           // of the outliers, those the too-far test reports
  int flaggedInliers;            // points within GRADE_OUTLIER that the test reports
  int halvesDisagree, sameIndex; // from the truth
};

// Decoding
// analyseDecode: the crossing table and boundary images of one camera (1 or 2) at one
// angle from the photographs in dir/cavalo, decoded by lumistrip's own path
// (decCameraIn). Gives 1, or 0 after lumistrip's message naming a missing or
// unreadable photograph.
int analyseDecode(const char *dir, int angle, int camera, CrossingTable *table, Image **vertical, Image **horizontal);

// Comparison
void analyseAngle(const Scene *sc, int angle, const GradeTruth *truth, const CrossingTable tables[2],
                  Image *const vertical[2], Image *const horizontal[2], AnalyseCounts *counts);
// analyseRun: every angle of the data set in dir; prints the summary. Gives 0, or 1
// when a photograph could not be read.
int analyseRun(const Scene *sc, const char *dir, FILE *out);

#endif
