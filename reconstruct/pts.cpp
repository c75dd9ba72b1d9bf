/*
 * Turns the two cameras' crossing tables into 3D points, writes them to a pass's text list and the
 * combined one, and keeps coloured copies in memory for the PLY files. The three generators lead
 * to one loop in ptsGenerateColoured, which triangulates each index that both tables hold, drops
 * impossible points and counts what became of each pair. Colours are sampled before that loop, at
 * the same indexes. One brightness gain is worked out from the kept colours after the last pass,
 * and ptsWritePlyPoints applies it as the bytes are made.
 */
#include "reconstruct/pts.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "formats/ply.h"
#include "formats/pointlist.h"
#include "scanner/cam.h"

// The pass's line goes first, and && leaves out the combined line when it fails.
int ptsWritePoint(Vector p, const Matrix *align, FILE *combined, FILE *pass) {
  const Vector q = matTransform(*align, p);
  return pointlistWriteLine(pass, p.x, p.y, p.z) && pointlistWriteLine(combined, q.x, q.y, q.z);
}

int ptsGenerate(const CrossingTable *table1, const CrossingTable *table2, int angle,
                FILE *combined, FILE *pass, PtsTally *tally) {
  const CamRig rig = camBuiltInRig();
  return ptsGenerateRig(table1, table2, angle, &rig, combined, pass, tally);
}

int ptsGenerateRig(const CrossingTable *table1, const CrossingTable *table2, int angle,
                   const CamRig *rig, FILE *combined, FILE *pass, PtsTally *tally) {
  return ptsGenerateColoured(table1, table2, angle, rig, combined, pass, nullptr, nullptr, tally);
}

// The finite test comes first, so camInFront is given finite coordinates only and a point is
// counted under a single fault.
int ptsPointFault(const CamRig *rig, Vector p) {
  if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) return PTS_POINT_NOT_FINITE;
  if (!camInFront(rig->camera[0], p) || !camInFront(rig->camera[1], p)) return PTS_POINT_BEHIND;
  return PTS_POINT_OK;
}

int ptsGenerateColoured(const CrossingTable *table1, const CrossingTable *table2, int angle,
                        const CamRig *rig, FILE *combined, FILE *pass,
                        const PtsColour colours[BCSL_TABLE_SIZE], PtsScan *scan, PtsTally *tally) {
  const Matrix align = camRigAlignment(rig, angle);
  const CameraModel cam1 = rig->camera[0], cam2 = rig->camera[1];
  PtsTally &t = *tally;
  t = PtsTally{0, 0, 0, 0, 0, 0, 0, 0};
  const double reach = camRigReach(rig);
  for (int k = 0; k < BCSL_TABLE_SIZE; k++) {
    const CrossingEntry a = table1->entry[k], b = table2->entry[k];
    if (a.x == -1 || b.x == -1) continue;
    int parallel = 0, tooFar = 0;
    Vector p = camTriangulate(a.x, a.y, cam1, b.x, b.y, cam2, &parallel, &tooFar);
    t.candidates++;
    t.tooFar += tooFar;
    // Parallel rays come only from a false match; their "point" would be camera 1's centre.
    const int fault = parallel ? PTS_POINT_OK : ptsPointFault(rig, p);
    // Adds 0 or 1, so a pair both too far apart and behind a camera raises tooFar and behind by
    // one each but rejected only once. After a full run, candidates equals points + parallel +
    // notFinite + behind.
    t.rejected += tooFar || parallel || fault != PTS_POINT_OK;
    if (parallel) {
      t.parallel++;
      continue;
    }
    if (fault != PTS_POINT_OK) {
      (fault == PTS_POINT_NOT_FINITE ? t.notFinite : t.behind)++;
      continue;
    }
    // Returning before points goes up keeps that count to points that reached both lists, though
    // the pair is already among the candidates.
    if (!ptsWritePoint(p, &align, combined, pass)) return 0;
    // The result is not tested here: when memory runs out the text lists go on, and scan->failed
    // keeps the news for the caller. colours is read only with a scan, so both may be null
    // together.
    if (scan) ptsScanAdd(scan, p, colours[k]);
    t.points++;
    // Measured on p before it is turned, in the frame that also holds the rig's axisPoint.
    t.far += vecLength(vecSub(p, rig->axisPoint)) > reach;
  }
  return 1;
}

// ---- Colours ----

// One photograph at (x, y), bilinear, clamped to the picture; adds to sum[3] (red first).
static void addSample(const ImageBytes *img, double x, double y, double sum[3]) {
  const double maxX = img->width - 1, maxY = img->height - 1;
  // Written so that NaN takes the edge too.
  x = x > 0 ? (x < maxX ? x : maxX) : 0;
  y = y > 0 ? (y < maxY ? y : maxY) : 0;
  const int x0 = (int)x, y0 = (int)y;
  // On the last column or row the neighbour is the pixel itself, which keeps the read inside the
  // picture; its weight is 0 there anyway.
  const int x1 = x0 < img->width - 1 ? x0 + 1 : x0, y1 = y0 < img->height - 1 ? y0 + 1 : y0;
  const double fx = x - x0, fy = y - y0;
  // The weights add up to 1. At x = 10.25, y = 4.5 they are 0.375, 0.125, 0.375 and 0.125, in the
  // order of px and py.
  const double w[4] = {(1 - fx) * (1 - fy), fx * (1 - fy), (1 - fx) * fy, fx * fy};
  const int px[4] = {x0, x1, x0, x1}, py[4] = {y0, y0, y1, y1};
  for (int i = 0; i < 4; i++) {
    // The cast makes the whole index size_t arithmetic. Stored pixels are blue first, hence the
    // crossed indexes below.
    const unsigned char *bgr = img->bgr + ((size_t)py[i] * img->width + px[i]) * 3;
    sum[0] += w[i] * bgr[2];
    sum[1] += w[i] * bgr[1];
    sum[2] += w[i] * bgr[0];
  }
}

PtsColour ptsPointColour(const ImageBytes *positive, const ImageBytes *negative, double x,
                         double y) {
  double sum[3] = {0, 0, 0};
  addSample(positive, x, y, sum);
  addSample(negative, x, y, sum);
  return PtsColour{(float)(sum[0] / 2), (float)(sum[1] / 2), (float)(sum[2] / 2)};
}

void ptsSampleColours(const CrossingTable *table1, const ImageBytes *positive,
                      const ImageBytes *negative, PtsColour colours[BCSL_TABLE_SIZE]) {
  for (int k = 0; k < BCSL_TABLE_SIZE; k++) {
    const CrossingEntry e = table1->entry[k];
    // Skipped entries may stay uninitialised, because ptsGenerateColoured passes over the same k
    // before it reads a colour.
    if (e.x != -1) colours[k] = ptsPointColour(positive, negative, e.x, e.y);
  }
}

static const float PTS_FULL_SCALE = 255.0f;

// Works on a copy, since nth_element reorders its input and colours must stay in step with the
// points. Brightest channels of 51, 170 and 85 with a quantile of 1 give rank 3, reference 170 and
// gain 1.5.
float ptsColourGain(const PtsColour *colours, size_t count) {
  if (count == 0) return 1.0f;
  float *bright = (float *)malloc(count * sizeof(float));
  if (!bright) return -1.0f;
  for (size_t i = 0; i < count; i++) {
    const PtsColour c = colours[i];
    float m = std::max(c.red, std::max(c.green, c.blue));
    bright[i] = m > 0 ? m : 0;  // NaN and negatives count as black
  }
  size_t rank = (size_t)std::ceil(PTS_GAIN_QUANTILE * (double)count);
  // A rank of 0 would make rank - 1 wrap around.
  if (rank < 1) rank = 1;
  std::nth_element(bright, bright + rank - 1, bright + count);
  const float reference = bright[rank - 1];
  free(bright);
  return reference > 0 ? PTS_FULL_SCALE / reference : 1.0f;
}

// ---- Kept points ----

static const size_t PTS_SCAN_FIRST_CAPACITY = 4096;

// The zeroed record is a valid empty scan: null arrays and capacity 0 make the first ptsScanAdd
// allocate.
PtsScan *ptsScanCreate() {
  PtsScan *scan = (PtsScan *)calloc(1, sizeof(PtsScan));
  return scan;
}

void ptsScanDestroy(PtsScan *scan) {
  if (!scan) return;
  free(scan->xyz);
  free(scan->colours);
  free(scan);
}

int ptsScanAdd(PtsScan *scan, Vector p, PtsColour colour) {
  if (scan->count == scan->capacity) {
    size_t cap = scan->capacity ? 2 * scan->capacity : PTS_SCAN_FIRST_CAPACITY;
    // Bounds the larger of the two arrays, 24 bytes a point against 12 for the colour, so neither
    // size can overflow below.
    if (cap > SIZE_MAX / (3 * sizeof(double))) {
      scan->failed = 1;
      return 0;
    }
    double *xyz = (double *)realloc(scan->xyz, cap * 3 * sizeof(double));
    // Each block that grew is stored at once, even if the other fails, because realloc has
    // released the old one. capacity changes only when both have grown, so it never exceeds either
    // array.
    if (xyz) scan->xyz = xyz;
    PtsColour *colours = (PtsColour *)realloc(scan->colours, cap * sizeof(PtsColour));
    if (colours) scan->colours = colours;
    if (!xyz || !colours) {
      scan->failed = 1;
      return 0;
    }
    scan->capacity = cap;
  }
  double *q = scan->xyz + 3 * scan->count;
  q[0] = p.x;
  q[1] = p.y;
  q[2] = p.z;
  scan->colours[scan->count++] = colour;
  return 1;
}

// ---- PLY files ----

// Points converted per call of the writer.
static const size_t PTS_PLY_BATCH = 1024;

// Adding 0.5 before the cast rounds to nearest: 33 at gain 1.5 gives 49.5, then 50. Both limits
// are tested first, since casting a float outside the byte's range is undefined.
static inline unsigned char colourByte(float c, float gain) {
  const float v = c * gain + 0.5f;
  if (!(v > 0)) return 0;
  return v >= PTS_FULL_SCALE ? 255 : (unsigned char)v;
}

// Converts in batches on the stack, so memory does not grow with count: 2500 points go out as
// 1024, 1024 and 452. A count of 0 writes nothing and succeeds.
int ptsWritePlyPoints(FILE *out, const double *xyz, const PtsColour *colours, size_t count,
                      float gain, const Matrix *align) {
  float batchXyz[3 * PTS_PLY_BATCH];
  unsigned char batchRgb[3 * PTS_PLY_BATCH];
  for (size_t done = 0; done < count;) {
    const size_t n = std::min(PTS_PLY_BATCH, count - done);
    for (size_t i = 0; i < n; i++) {
      const double *p = xyz + 3 * (done + i);
      double x = p[0], y = p[1], z = p[2];
      // The turn is done in double and only its result is rounded to float.
      if (align) {
        const Vector q = matTransform(*align, vecMake(x, y, z, 1));
        x = q.x;
        y = q.y;
        z = q.z;
      }
      float *o = batchXyz + 3 * i;
      o[0] = (float)x;
      o[1] = (float)y;
      o[2] = (float)z;
      const PtsColour c = colours[done + i];
      unsigned char *b = batchRgb + 3 * i;
      b[0] = colourByte(c.red, gain);
      b[1] = colourByte(c.green, gain);
      b[2] = colourByte(c.blue, gain);
    }
    if (!plyWriteVertices(out, batchXyz, batchRgb, n)) return 0;
    done += n;
  }
  return 1;
}
