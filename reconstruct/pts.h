// pts: the point step of one turntable pass, and the point list format.
//
// Functions:
//   Text lists     ptsGenerate, ptsGenerateRig (with a rig's cameras), ptsWritePoint
//   Impossible points  ptsPointFault
//   Colours        ptsPointColour, ptsSampleColours, ptsColourGain
//   Kept points    ptsScanCreate, ptsScanDestroy, ptsScanAdd, ptsGenerateColoured
//   PLY files      ptsWritePlyPoints (after plyWriteHeader of formats/ply.h)
//
// Point list format: formats/pointlist.h (one point per line, "%f %f %f\n"). A pass's own
// list holds its points as reconstructed; the combined list holds them turned into the
// frame of pass 0 (camAlignment), pass after pass in the same order.
#ifndef RECONSTRUCT_PTS_H
#define RECONSTRUCT_PTS_H

#include <cstddef>
#include <cstdio>

#include "scanner/bcsl.h"
#include "scanner/cam.h"
#include "scanner/img.h"
#include "algebra/mat.h"
#include "algebra/vec.h"

// For k = 0 .. 2591, wherever both tables hold a pixel (x != -1), triangulates camera 1's
// pixel with camera 2's and writes the point to the pass's list, then its aligned copy to
// the combined list. A pair of parallel rays (singular solve) gives no point, nor do
// points that cannot be (ptsPointFault); a pair of rays too far apart gives its point all
// the same. Opens, flushes and closes nothing, prints nothing; *tally counts what was made
// of the pairs. Gives 1, or 0 as soon as a write fails (ferror tells which stream; *tally
// then holds what came before).
struct PtsTally;
int ptsGenerate(const CrossingTable *table1, const CrossingTable *table2, int angle,
                FILE *combined, FILE *pass, PtsTally *tally);
// The same with the rig's cameras and its turntable axis (ptsGenerate uses the built-in rig).
int ptsGenerateRig(const CrossingTable *table1, const CrossingTable *table2, int angle,
                   const CamRig *rig, FILE *combined, FILE *pass, PtsTally *tally);

// ---- Points that cannot be ----
// No point with a coordinate that is not finite, or behind either camera, is ever written,
// in any mode; nor the "point" of two parallel rays (camera 1's centre). Each pass counts
// what it dropped and why.
enum PtsFault { PTS_POINT_OK, PTS_POINT_NOT_FINITE, PTS_POINT_BEHIND };
int ptsPointFault(const CamRig *rig, Vector p);  // a PtsFault

// What the point step of a sparse pass made of its pairs of crossings.
struct PtsTally {
  int points;      // points written
  int candidates;  // pairs of crossings that both cameras hold
  int tooFar;      // of which the rays passed too far apart (still written when possible)
  int parallel;    // dropped: parallel rays
  int notFinite;   // dropped: a coordinate that is not finite
  int behind;      // dropped: behind a camera
  int rejected;    // pairs too far apart or dropped, each once
  int far;         // of the points written, those farther from the turntable point than the
                   // cameras see (camRigReach)
};

// One point of a pass: p as reconstructed to the pass's list, then p turned by align to
// the combined list. Gives 1, or 0 as soon as a write fails. Every point writer of a pass
// (sparse and dense) goes through it, so the two lists always hold the same points.
int ptsWritePoint(Vector p, const Matrix *align, FILE *combined, FILE *pass);

// ---- Coloured points and PLY files ----
//
// PLY format: formats/ply.h's writer (binary little-endian, float x, y, z and uchar
// red, green, blue per point); the same points in the same order and frames as the text
// lists.
//
// Colours are in byte units, [0, 255], before the gain: a point's colour is the mean of
// slide 1's vertical positive and negative photograph of camera 1 at its pixel, the
// object under the projector's full white. The gain is one per scan (ptsColourGain) and
// is applied only when the bytes are written.
//
// How the driver writes "pontos_%d.ply" and "pontos.ply" (--ply). The gain needs every
// colour of the scan, so the PLY files are written after the last pass, from points kept
// in memory (36 bytes a point: 1.1 MB for the largest sparse scan, 36 MB for a million
// dense points); no file is patched afterwards.
//   run:    PtsScan *scan = ptsScanCreate(); size_t first[passes + 1]; first[0] = 0.
//   pass:   after both cameras, read camera 1's slide-1 vertical positive and negative
//           (DS_INPUT_PATTERNS[0][0] and [0][1]) once more: they come from the page
//           cache, which costs less than keeping them through camera 1's decoding (four
//           photographs alive at once). ptsSampleColours(table1, positive, negative,
//           colours) into a PtsColour colours[BCSL_TABLE_SIZE], release them; then
//           ptsGenerateColoured(table1, table2, angle, rig, combined, pass, colours, scan)
//           in place of ptsGenerateRig (same text, same result); first[i + 1] = scan->count.
//           A dense step keeps its points with ptsScanAdd(scan, p, ptsPointColour(
//           positive, negative, x1, y1)) at its sub-pixel camera-1 position instead.
//   end:    if scan->failed, report memory and fail. gain = ptsColourGain(scan->colours,
//           scan->count). Per pass i: fopen(name, "wb"), plyWriteHeader(f, n_i),
//           ptsWritePlyPoints(f, scan->xyz + 3 * first[i], scan->colours + first[i], n_i,
//           gain, nullptr), closed and reported like the text lists (a 0 from either call
//           means "falha ao gravar"). "pontos.ply": one header with scan->count, then each
//           pass's block with align = camRigAlignment(rig, angle_i). ptsScanDestroy(scan).
// A failed pass simply contributes no points (first[i + 1] == first[i]).

// Byte units of a colour before the gain.
struct PtsColour {
  float red, green, blue;
};

// The mean of the two photographs at pixel (x, y) of their stored bytes, sub-pixel
// positions interpolated bilinearly between the four nearest pixels (pixel (i, j) sits
// at x = i, y = j, rows in file order as in the crossing tables); positions outside the
// picture take its nearest edge. Each photograph is indexed with its own size.
PtsColour ptsPointColour(const ImageBytes *positive, const ImageBytes *negative, double x,
                         double y);
// ptsPointColour at every pixel that table1 holds (x != -1); other entries are left as
// they are.
void ptsSampleColours(const CrossingTable *table1, const ImageBytes *positive,
                      const ImageBytes *negative, PtsColour colours[BCSL_TABLE_SIZE]);

// Share of the points, brightest channel ordered, at or below the one the gain brings to
// 255. 1: the brightest point itself, so that no point, the brightest 1 % included, is
// clipped. A share below 1 (0.99: a few specular highlights clip instead of keeping the
// scan dark) is the choice for rigs whose objects shine.
constexpr double PTS_GAIN_QUANTILE = 1.0;
// ptsColourGain: the scan's gain, 255 over the PTS_GAIN_QUANTILE quantile of the points'
// brightest channel (the ceil(PTS_GAIN_QUANTILE n)-th smallest). Gives 1 when that value
// is 0 (no points, or all black), or -1 when memory for count values cannot be had.
float ptsColourGain(const PtsColour *colours, size_t count);

// The points of a scan kept for its PLY files, pass after pass: xyz as reconstructed
// (double, 3 per point, so that the aligned copy is computed as the text list's is) and
// the colour before the gain. failed is set, and stays set, when the arrays could not
// grow; the point was then not kept.
struct PtsScan {
  size_t count, capacity;
  double *xyz;
  PtsColour *colours;
  int failed;
};
PtsScan *ptsScanCreate();            // empty; null when memory fails
void ptsScanDestroy(PtsScan *scan);  // null is ignored
int ptsScanAdd(PtsScan *scan, Vector p, PtsColour colour);  // 1, or 0 (and failed set)

// ptsGenerateRig, and every point it writes is also kept in scan with colours[k] (scan and
// colours may both be null: then it is ptsGenerateRig).
int ptsGenerateColoured(const CrossingTable *table1, const CrossingTable *table2, int angle,
                        const CamRig *rig, FILE *combined, FILE *pass,
                        const PtsColour colours[BCSL_TABLE_SIZE], PtsScan *scan, PtsTally *tally);

// Writes count points (xyz: 3 doubles each, colours: one each): the coordinates turned by
// align when it is given (as the combined list's are), then rounded to float; each colour
// channel times gain, rounded and clamped to [0, 255] (NaN: 0). Gives 1, or 0 as soon as
// a write fails; as with the text lists the caller also checks ferror and fclose.
int ptsWritePlyPoints(FILE *out, const double *xyz, const PtsColour *colours, size_t count,
                      float gain, const Matrix *align);

#endif
