/*
 * Decodes the photographs of every angle, sets the result against the graded truth and prints
 * where crossings disappear and what puts points off the surface. analyseRun drives the work:
 * analyseDecode fills one table and two boundary images per camera, gradeTruth fills the truth,
 * and analyseAngle adds its findings to a single AnalyseCounts that runs over all angles.
 * analyseAngle goes through the crossing indices twice, first to find the stage at which each true
 * crossing was lost, then to judge each point that the two tables make together. The summary is
 * printed only when all angles could be decoded.
 */
#include "simulate/analyse.h"

#include <cmath>
#include <cstring>

#include "formats/quote.h"
#include "reconstruct/decode.h"
#include "simulate/render_pattern.h"
#include "simulate/render_truth.h"
#include "simulate/render_view.h"

// How far (pixels, per axis) from the true crossing a decoded one may lie and still count
// as that crossing: a boundary is recorded within a pixel of where it crosses the picture,
// and a mixed pixel may move it by one more.
static const int NEAR = 2;

// ---- Decoding ----

// lumistrip's own decoding of the camera, with its boundary images.
int analyseDecode(const char *dir, int angle, int camera, CrossingTable *table, Image **vertical, Image **horizontal) {
  // Cameras count from 1 in this interface and from 0 in decCameraIn.
  if (decCameraIn(dir, camera - 1, angle, table, vertical, horizontal)) return 1;
  // The images are released here and the pointers cleared, because analyseRun destroys all four
  // images whatever the outcome and would otherwise free them twice.
  imgDestroy(*vertical);
  imgDestroy(*horizontal);
  *vertical = *horizontal = nullptr;
  return 0;
}

// ---- Comparison ----

// Code of a boundary image at (x, y), -1 for none or outside.
static int codeAt(const Image *b, int x, int y) {
  // Callers scan windows without clipping them, so positions beyond the picture's edge arrive here
  // and read as unmarked.
  if (x < 0 || y < 0 || x >= b->width || y >= b->height) return -1;
  const float *p = b->rgb + ((size_t)y * b->width + x) * 3;
  // Written as a negation so that a NaN in the red channel also counts as no mark.
  if (!(p[0] > BCSL_MARK_THRESHOLD)) return -1;
  // The blue channel holds the code divided by 255. Adding a half rounds to the nearest code, so a
  // value that comes back as 6.999 still gives 7 rather than 6.
  return (int)(p[2] * 255 + 0.5f);
}

// Searches the window around (x, y): 1 when code is there, 2 when only other codes are.
static int boundaryNear(const Image *b, int x, int y, int code, int dx, int dy) {
  // A match ends the search at once, while another code is only remembered, so the wanted code
  // wins wherever it lies in the window. The code passed in must not be negative, or an unmarked
  // pixel, which reads as -1, would match it.
  int other = 0;
  for (int yy = y - dy; yy <= y + dy; yy++) {
    for (int xx = x - dx; xx <= x + dx; xx++) {
      int c = codeAt(b, xx, yy);
      if (c == code) return 1;
      if (c >= 0) other = 1;
    }
  }
  return other ? 2 : 0;
}

// lumistrip's triangulation of a pair (the built-in rig), with its too-far verdict.
static Vec3 triangulate(double x1, double y1, double x2, double y2, int *tooFar) {
  return geomFromVector(camTriangulate(x1, y1, camModel1(), x2, y2, camModel2(), nullptr, tooFar));
}

// The boundary nearest to a pattern point, across the pattern's columns or rows.
static int nearestVertical(double u) {
  int best = 0;
  for (int k = 1; k < RENDER_BOUNDARIES; k++) {
    if (std::fabs(renderVerticalBoundary(k) - u) < std::fabs(renderVerticalBoundary(best) - u)) best = k;
  }
  return best;
}

static int nearestHorizontal(double v) {
  // The horizontal boundaries come in two cycles, one for each half of the pattern's rows, and
  // only those of the half that v lies in compete. The half pixel puts the limit between two rows:
  // with a height of 8 it is 3.5, so row 3 belongs to cycle 0 and row 4 to cycle 1.
  int best = 0, cycle = v >= RENDER_PATTERN_HEIGHT / 2 - 0.5;
  for (int k = 1; k < RENDER_BOUNDARIES; k++) {
    if (std::fabs(renderHorizontalBoundary(cycle, k) - v) < std::fabs(renderHorizontalBoundary(cycle, best) - v)) best = k;
  }
  return best;
}

// Whether the surface seen around pixel (x, y) jumps in depth (an occlusion edge, where
// stripes of two unrelated surfaces meet) or gives way to the background.
static const double DEPTH_JUMP = 2.0;
static int nearDepthJump(const Scene *sc, ScenePose pose, RenderView cam, int x, int y) {
  // The limits start outside the range of hits, which ends at 1e9, so the first hit sets both.
  double lo = 1e300, hi = -1e300;
  for (int dy = -NEAR; dy <= NEAR; dy++) {
    for (int dx = -NEAR; dx <= NEAR; dx++) {
      SceneHit h;
      // One ray that misses the scene settles the answer, since the pixel then borders the
      // background.
      if (!sceneIntersect(sc, pose, cam.c, renderRay(cam, x + dx, y + dy), 0.0, 1e9, &h)) return 1;
      lo = std::fmin(lo, h.t);
      hi = std::fmax(hi, h.t);
    }
  }
  return hi - lo > DEPTH_JUMP;
}

// Which cycle's crossing of index k the entry of camera c is, or -1 for none.
static int genuineCycle(const GradeTruth *t, int c, int k, CrossingEntry e) {
  int v, half, h;
  bcslIndexSplit(k, &v, &half, &h);
  for (int cycle = 0; cycle < 2; cycle++) {
    // The position within a cycle depends on the two codes alone. The half is left out of this
    // subscript and checked below against the recorded row.
    float x = t->seenX[c][cycle][BCSL_CODES * v + h], y = t->seenY[c][cycle][BCSL_CODES * v + h];
    if (std::isnan(x)) continue;
    int rx = gradeRecordedAt(x), ry = gradeRecordedAt(y);
    // The half is part of the index, so a crossing recorded in the other half would have been
    // entered under another index and cannot be the source of this entry.
    if (bcslHalf(ry, CAM_IMAGE_HEIGHT) != half) continue;
    if (std::abs(e.x - rx) <= NEAR && std::abs(e.y - ry) <= NEAR) return cycle;
  }
  return -1;
}

// The truth, tables and images must all belong to this angle. Counts are added to and never reset,
// so the caller clears them before the first angle.
void analyseAngle(const Scene *sc, int angle, const GradeTruth *truth, const CrossingTable tables[2],
                  Image *const vertical[2], Image *const horizontal[2], AnalyseCounts *counts) {
  ScenePose pose = scenePose(angle);
  RenderView views[2] = {renderCameraView(1), renderCameraView(2)};
  counts->reconstructable += truth->reconstructable;
  counts->halvesDisagree += truth->halvesDisagree;
  counts->sameIndex += truth->sameIndex;

  for (int k = 0; k < GRADE_INDICES; k++) {
    // Each index that passes this test adds one to exactly one loss count, so the loss counts
    // together equal the number of such indices.
    if (!truth->ok[k]) continue;
    int v, half, h;
    bcslIndexSplit(k, &v, &half, &h);
    // The loop stops at the first camera that fails, and cam then names it. When both pass, cam is
    // left at 1.
    int stage = ANALYSE_FOUND, cam = 0;
    for (int c = 0; c < 2 && stage == ANALYSE_FOUND; c++) {
      cam = c;
      int rx = gradeRecordedAt(truth->x[c][k]), ry = gradeRecordedAt(truth->y[c][k]);
      // Each window is wide across its boundary and narrow along it, because a displaced line
      // shows sideways: 5 columns by 3 rows for the vertical one, 3 columns by 5 rows for the
      // horizontal one.
      int vert = boundaryNear(vertical[c], rx, ry, v, NEAR, 1);
      int hor = boundaryNear(horizontal[c], rx, ry, h, 1, NEAR);
      if (vert != 1) {
        stage = vert == 2 ? ANALYSE_WRONG_VERTICAL : ANALYSE_NO_VERTICAL;
        break;
      }
      if (hor != 1) {
        stage = hor == 2 ? ANALYSE_WRONG_HORIZONTAL : ANALYSE_NO_HORIZONTAL;
        break;
      }
      // Finding each line separately is not enough, since a crossing needs one pixel that carries
      // both codes. Near the middle of the picture such pixels may lie in either half, so one in
      // the half that the index names is enough to pass.
      int crossing = 0, sameHalf = 0;
      for (int yy = ry - NEAR; yy <= ry + NEAR; yy++) {
        for (int xx = rx - NEAR; xx <= rx + NEAR; xx++) {
          if (codeAt(vertical[c], xx, yy) == v && codeAt(horizontal[c], xx, yy) == h) {
            crossing = 1;
            if (bcslHalf(yy, CAM_IMAGE_HEIGHT) == half) sameHalf = 1;
          }
        }
      }
      if (!crossing) {
        stage = ANALYSE_LINES_MISS;
      } else if (!sameHalf) {
        stage = ANALYSE_OTHER_HALF;
      } else {
        CrossingEntry e = tables[c].entry[k];
        // An empty entry, with a negative x, ends in this stage as well as one that points to
        // another place.
        if (e.x < 0 || std::abs(e.x - rx) > NEAR || std::abs(e.y - ry) > NEAR) stage = ANALYSE_OVERWRITTEN;
      }
    }
    // A found crossing is filed under camera 0 although cam is 1 by then, so
    // loss[0][ANALYSE_FOUND] holds the whole number and the summary reads it from there.
    counts->loss[stage == ANALYSE_FOUND ? 0 : cam][stage]++;
    counts->lossOnGround[stage] += truth->onGround[k];
    if (stage == ANALYSE_FOUND) {
      CrossingEntry e1 = tables[0].entry[k], e2 = tables[1].entry[k];
      int flag;
      Vec3 p = triangulate(e1.x, e1.y, e2.x, e2.y, &flag);
      // Both entries can be within NEAR pixels of the truth and still triangulate to a point off
      // the surface, so found crossings are measured too.
      if (sceneDistance(sc, pose, p) > GRADE_INLIER) counts->foundInaccurate++;
    }
  }

  // Every point lumistrip makes: both tables hold the index.
  for (int k = 0; k < GRADE_INDICES; k++) {
    CrossingEntry e[2] = {tables[0].entry[k], tables[1].entry[k]};
    if (e[0].x == -1 || e[1].x == -1) continue;
    counts->pairs++;
    int flag;
    Vec3 p = triangulate(e[0].x, e[0].y, e[1].x, e[1].y, &flag);
    double d = sceneDistance(sc, pose, p);
    if (d <= GRADE_INLIER) counts->inliers++;
    // A point beyond GRADE_INLIER but not beyond GRADE_OUTLIER counts as neither inlier nor
    // outlier, though its flag still goes into flaggedInliers.
    if (d <= GRADE_OUTLIER) {
      counts->flaggedInliers += flag;
      continue;
    }
    counts->outliers++;
    counts->outliersFlagged += flag;
    int g[2] = {genuineCycle(truth, 0, k, e[0]), genuineCycle(truth, 1, k, e[1])};
    int kind;
    if (g[0] >= 0 && g[1] >= 0) {
      kind = g[0] == g[1] ? ANALYSE_BOTH_TRUE : ANALYSE_CYCLES_DIFFER;
    } else {
      // Camera 1's entry is blamed whenever it is not genuine, even if camera 2's is not genuine
      // either, so each outlier gets a single cause.
      int c = g[0] < 0 ? 0 : 1;
      double u, w;
      // u and w, the pattern point that falls on the pixel, are used only when the pixel is lit.
      kind = renderLitAt(sc, pose, views[c], e[c].x, e[c].y, &u, &w) ? ANALYSE_SPURIOUS_LIT : ANALYSE_SPURIOUS_DARK;
      if (kind == ANALYSE_SPURIOUS_LIT) {
        int kv, khalf, kh;
        bcslIndexSplit(k, &kv, &khalf, &kh);
        int badV = nearestVertical(u) != kv, badH = nearestHorizontal(w) != kh;
        counts->wrongCode[badV && badH ? 2 : badV ? 0 : 1]++;
        counts->atDepthJump += nearDepthJump(sc, pose, views[c], e[c].x, e[c].y);
      }
    }
    counts->outlierKind[kind]++;
  }
}

int analyseRun(const Scene *sc, const char *dir, FILE *out) {
  AnalyseCounts n;
  std::memset(&n, 0, sizeof n);
  GradeTruth *truth = new GradeTruth;
  CrossingTable *tables = new CrossingTable[2];
  int status = 0;
  const CamRig rig = camBuiltInRig();
  for (int i = 0; i < rig.angleCount; i++) {
    const int angle = camRigAngle(&rig, i);
    Image *vertical[2] = {nullptr, nullptr}, *horizontal[2] = {nullptr, nullptr};
    int ok = 1;
    // The plain &= does not short-circuit, so camera 2 is decoded even after camera 1 has failed
    // and its own missing photographs are reported in the same run.
    for (int c = 0; c < 2; c++) ok &= analyseDecode(dir, angle, c + 1, &tables[c], &vertical[c], &horizontal[c]);
    if (ok) {
      gradeTruth(sc, angle, truth);
      analyseAngle(sc, angle, truth, tables, vertical, horizontal, &n);
    } else {
      // The loop goes on to the remaining angles so that they can report their photographs too,
      // but the summary is dropped, as it would cover only part of the set.
      status = 1;
    }
    for (int c = 0; c < 2; c++) {
      imgDestroy(vertical[c]);
      imgDestroy(horizontal[c]);
    }
  }
  delete truth;
  delete[] tables;
  if (status) return status;

  // A stage is used directly as the subscript, so these texts must keep the order of AnalyseLoss.
  static const char *const lossNames[ANALYSE_LOSSES] = {
      "found in both tables",
      "vertical boundary not decoded near it",
      "vertical boundary decoded there with another code",
      "horizontal boundary not decoded near it",
      "horizontal boundary decoded there with another code",
      "both boundaries decoded, the two lines share no pixel",
      "crossing recorded in the other half of the picture",
      "table entry holds another crossing of the same index"};
  // These follow the order of AnalyseOutlier in the same way.
  static const char *const outlierNames[ANALYSE_OUTLIER_KINDS] = {
      "an entry at a lit pixel whose true boundaries have other codes",
      "an entry at a pixel in shadow or on the background",
      "the two entries are true crossings of different cycles",
      "both entries are true crossings of that index and cycle"};
  std::fprintf(out, "Crossings of %s, all angles (decoded from the photographs in %s):\n", sc->name, Quoted(dir).c_str());
  std::fprintf(out, "  lost before decoding: seen by both cameras in different halves %d; reconstructable crossings\n"
                    "  sharing an index with another %d\n", n.halvesDisagree, n.sameIndex);
  std::fprintf(out, "  reconstructable %d, by first failing stage (camera 1 / camera 2; of all, on the disc):\n",
               n.reconstructable);
  for (int s = 0; s < ANALYSE_LOSSES; s++) {
    if (s == ANALYSE_FOUND) {
      // With 300 found of 400 reconstructable this prints 75.0%. The test for zero avoids a
      // division by zero when the set has no reconstructable crossing.
      std::fprintf(out, "    %-56s %6d (%.1f%%; on the disc %d), farther than %g from the surface %d\n", lossNames[s],
                   n.loss[0][s], n.reconstructable ? 100.0 * n.loss[0][s] / n.reconstructable : 0.0,
                   n.lossOnGround[s], GRADE_INLIER, n.foundInaccurate);
    } else {
      std::fprintf(out, "    %-56s %6d / %-5d on the disc %d\n", lossNames[s], n.loss[0][s], n.loss[1][s],
                   n.lossOnGround[s]);
    }
  }
  std::fprintf(out, "Points (indices in both tables): %d; within %g: %d; farther than %g: %d, of which the too-far\n"
                    "  test flags %d (it also flags %d of the others). Outliers by cause:\n",
               n.pairs, GRADE_INLIER, n.inliers, GRADE_OUTLIER, n.outliers, n.outliersFlagged, n.flaggedInliers);
  for (int k = 0; k < ANALYSE_OUTLIER_KINDS; k++) std::fprintf(out, "    %-64s %6d\n", outlierNames[k], n.outlierKind[k]);
  std::fprintf(out, "  the lit ones hold a wrong vertical code %d, a wrong horizontal code %d, both wrong %d;\n"
                    "  %d of them lie within %d pixels of an occlusion edge (a depth jump over %g)\n",
               n.wrongCode[0], n.wrongCode[1], n.wrongCode[2], n.atDepthJump, NEAR, DEPTH_JUMP);
  return 0;
}
