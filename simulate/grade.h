// grade: what a reconstruction of a simulated data set could have found, and how well
// its point lists match the true surface.
//
// A crossing is the pattern point where vertical boundary v meets horizontal boundary h
// of one cycle. It is reconstructable at an angle when the projector's ray through it
// meets the object, both cameras see that surface point, and both record it in the same
// half of their pictures; its index is then bcslIndex(v, half, h), as the crossing tables
// store it. A point is an inlier within GRADE_INLIER of the surface and an outlier
// beyond GRADE_OUTLIER. The cameras, turntable and angles are a rig's (null: the built-in
// rig).
#ifndef SIMULATE_GRADE_H
#define SIMULATE_GRADE_H

#include <cstdio>
#include <vector>

#include "scanner/bcsl.h"
#include "scanner/cam.h"
#include "simulate/scene.h"

constexpr int GRADE_INDICES = BCSL_TABLE_SIZE;
constexpr double GRADE_INLIER = 1.0;
constexpr double GRADE_OUTLIER = 2.0;

// Where each cast crossing (2 cycles x 36 x 36 per angle) ends up.
struct GradeTruth {
  int cast;                   // crossings cast by the projector
  int onObject;               // whose ray meets the object
  int seen[2];                // ... and which camera 1, camera 2 sees
  int seenBoth;
  int halvesDisagree;         // seen by both, recorded in different halves
  int sameIndex;              // reconstructable crossings that share an index with another
  int reconstructable;        // distinct indices
  int inHalf[2][2][2];        // [camera][cycle][picture half]: crossings seen
  unsigned char ok[GRADE_INDICES];
  float x[2][GRADE_INDICES], y[2][GRADE_INDICES];  // where each camera sees the reconstructable ones
  Vec3 point[GRADE_INDICES];                        // and the surface point (world, at that angle)
  unsigned char onGround[GRADE_INDICES];            // ... which lies on the turntable disc
  // [camera][cycle][36 v + h]: where a camera sees each cast crossing, NAN when it does not.
  float seenX[2][2][GRADE_INDICES / 2], seenY[2][2][GRADE_INDICES / 2];
};

// Dense reconstructions are graded per boundary place instead of per crossing: a place is
// a row of camera 1 at which a projected vertical boundary lands on a surface that the
// projector lights and camera 2 also sees (one per row along each boundary), found by
// walking every row of camera 1. Each camera must see the lit surface on both sides of
// the boundary (a couple of pixels along the row, without a jump): a boundary on a
// silhouette or a shadow's edge shows one stripe only and is no place. A place is found
// when a point lies within GRADE_INLIER of it.
struct GradePlaces {
  std::vector<Vec3> point;  // the surface points (world, at that angle)
  std::vector<int> code;    // their vertical boundary
};

// The grade of one point list.
struct GradeRow {
  int angle;            // -1 for the combined list
  int points;
  int reconstructable;
  int inliers;
  double rmsInliers;    // RMS distance over the points that are not outliers
  double rmsAll;
  double p95;
  int outliers;
  int tooFar;           // "ERRO:  RAIOS MUITO SEPARADOS" lines of the pass, -1 unknown
  int places;           // dense grade: boundary places, and those with a point near
  int found;
};

// Truth
void gradeTruth(const Scene *sc, int angle, GradeTruth *t, const CamRig *rig = nullptr);
int gradeRecordedAt(double p);  // row (column) where the decoder records a boundary crossing the picture at p

// Dense truth
void gradeBoundaryPlaces(const Scene *sc, int angle, GradePlaces *places, const CamRig *rig = nullptr);
// How many places have one of points within GRADE_INLIER.
int gradePlacesFound(const GradePlaces *places, const std::vector<Vec3> &points);

// Points
// gradeReadPoints: reads "x y z" triples of a point list; gives 1, or 0 after a message
// naming the file when it cannot be opened or holds something else.
int gradeReadPoints(const char *path, std::vector<Vec3> *points);
GradeRow gradePoints(const Scene *sc, int angle, const std::vector<Vec3> &points, const CamRig *rig = nullptr);

// The whole run
// gradeCountTooFar: the too-far-apart lines of each pass in lumistrip's console log
// (counts: one per angle of the rig, in pass order); gives 1, or 0 after a message when
// the log cannot be read.
int gradeCountTooFar(const char *logPath, int counts[], const CamRig *rig = nullptr);
// gradeRun: grades "pontos_%d.txt" of every angle and "pontos.txt" in dir and prints the
// table on out; logPath may be null; dense grades recall by boundary places. rows, if
// given, receives the rows of the angles and then the whole run (the rig's angle count +
// 1). Gives 0, or 1 after a message naming the file when a list is missing or unreadable
// or the combined list disagrees with the others.
int gradeRun(const Scene *sc, const char *dir, const char *logPath, int dense, FILE *out,
             GradeRow *rows = nullptr, const CamRig *rig = nullptr);
// gradeCompare: grades the default run in dir1 and the dense run in dir2 (quietly) and
// prints the two grades side by side. Gives 0, or 1 as gradeRun.
int gradeCompare(const Scene *sc, const char *dir1, const char *dir2, FILE *out, const CamRig *rig = nullptr);
void gradePrintTruth(const GradeTruth *t, int angle, FILE *out);

#endif
