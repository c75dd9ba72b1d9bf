#include "reconstruct/pass.h"

#include <cerrno>
#include <cstring>
#include <new>
#include <system_error>
#include <thread>

#include "reconstruct/decode.h"
#include "reconstruct/photo.h"
#include "reconstruct/pts.h"

namespace {

const char *const PASS_MSG_NO_POINTS = "AVISO: nenhum ponto no angulo %d.\n";
const char *const PASS_MSG_IMPLAUSIBLE =
    "AVISO: angulo %d: %d de %d pontos candidatos rejeitados (%.0f%%); causas provaveis: cameras trocadas, "
    "fotografias de outro equipamento, nenhuma faixa a vista.\n";
const char *const PASS_MSG_FAR =
    "AVISO: angulo %d: %d de %d pontos longe da mesa giratoria (a mais de %.0f unidades do seu ponto, alem do que as "
    "cameras veem); causa provavel: um arquivo de equipamento que nao e o das fotografias.\n";
const char *const PASS_MSG_DENSE =
    "angulo %d: %d pontos; rejeitados: %d em faixas estreitas, %d sem par, %d codigo horizontal diferente, "
    "%d ambiguos, %d raios separados, %d fora do plano da faixa, %d fora de ordem, "
    "%d isolados\n";

// ---- The sparse pass ----

// The colours of table1's crossings. The pair is read once more, after the decoding, rather
// than kept from it: kept, it made four photographs alive at once during camera 1's
// decoding (4.7 MB more heap, each page faulted in) and the run about 15 % slower; read
// again, from the page cache, it costs about 5 %. Gives 1, or 0 after naming the file.
int sampleColours(const PassSetup *setup, int angle, PtsColour colours[BCSL_TABLE_SIZE]) {
  PhotoColour photos;
  if (!photoReadColour(setup->names, setup->rig, angle, &photos)) return 0;
  ptsSampleColours(setup->tables[0], photos.positive, photos.negative, colours);
  photoColourRelease(&photos);
  return 1;
}

// Decodes both cameras and writes the crossings' points; gives their number, or -1 when a
// write fails.
int sparsePoints(const PassSetup *setup, int angle, FILE *list, PassResult *result) {
  const CamRig *rig = setup->rig;
  CrossingTable *const *tables = setup->tables;
  bcslTableClear(tables[0]);
  bcslTableClear(tables[1]);
  const PhotoSize sizes[2] = {photoSizeOf(&rig->camera[0]), photoSizeOf(&rig->camera[1])};
  int decoded[2];
  if (setup->threads > 1 && !setup->diagnostics) {
    CrossingTable *both[2] = {tables[0], tables[1]};
    decBothCameras(setup->names->patterns, sizes, angle, both, decoded, setup->ahead);
  } else {
    for (int c = 0; c < 2; c++) {
      int diagnosticFailed = 0;
      decoded[c] = decCamera(setup->names->patterns[c], angle, sizes[c], tables[c],
                             setup->diagnostics ? RUN_DIAGNOSTIC_PATTERNS[c] : nullptr, &diagnosticFailed);
      if (diagnosticFailed) result->diagnosticFailed = 1;
    }
  }
  if (!decoded[0] || !decoded[1]) result->inputFailed = 1;
  PtsColour colours[BCSL_TABLE_SIZE];
  if (setup->scan && !result->inputFailed && !sampleColours(setup, angle, colours)) {
    result->inputFailed = 1;
    bcslTableClear(tables[0]);
  }
  printf(RUN_POINTS_LINE, angle);
  PtsTally t;
  const int written = ptsGenerateColoured(tables[0], tables[1], angle, rig, setup->combined->f, list,
                                          setup->scan ? colours : nullptr, setup->scan, &t);
  // One line per pair whose rays passed too far apart (lumisim counts them).
  for (int i = 0; i < t.tooFar; i++) fputs(RUN_TOO_FAR_LINE, stdout);
  result->parallel = t.parallel;
  result->notFinite = t.notFinite;
  result->behind = t.behind;
  result->candidates = t.candidates;
  result->rejected = t.rejected;
  result->far = t.far;
  return written ? t.points : -1;
}

// ---- The dense pass ----

struct DenseCamera {
  ImageBytes *photos[DS_CAMERA_PHOTOS];
  int read;      // all eight photographs read
  EdgeSet *set;  // null after a failure
};

void decodeDense(DenseCamera *cam, const EdgeParams *p) {
  cam->set = cam->read ? edgeDecodeCamera(cam->photos, p) : nullptr;
  photoReleaseCamera(cam->photos);
}

// Writes the kept points, and keeps each in scan (when given) with its colour at its
// camera-1 sample in photos; gives their number, or -1 when a write fails. A point that
// cannot be is counted in result instead.
int writeDense(const MatchResult *r, const CamRig *rig, int angle, FILE *combined, FILE *list, PtsScan *scan,
               const PhotoColour *photos, PassResult *result) {
  const Matrix align = camRigAlignment(rig, angle);
  const double reach = camRigReach(rig);
  int count = 0;
  for (int i = 0; i < r->count; i++) {
    const MatchPoint &m = r->points[i];
    if (m.verdict != MATCH_KEPT) continue;
    const int fault = ptsPointFault(rig, m.p);
    if (fault != PTS_POINT_OK) {
      (fault == PTS_POINT_NOT_FINITE ? result->notFinite : result->behind)++;
      continue;
    }
    result->far += vecLength(vecSub(m.p, rig->axisPoint)) > reach;
    if (!ptsWritePoint(m.p, &align, combined, list)) return -1;
    if (scan) ptsScanAdd(scan, m.p, ptsPointColour(photos->positive, photos->negative, m.x1, m.y1));
    count++;
  }
  return count;
}

// Places the samples only one camera saw (matchSingle): camera 1's among r, camera 2's
// among r2, the matching again with the cameras' roles swapped. Gives 1, or 0 when memory
// runs out (r2 then empty).
int placeSingle(const EdgeSet *const sets[2], const CamRig *rig, const MatchParams *p, MatchResult *r,
                MatchResult *r2) {
  const CamView v1 = camView(rig->camera[0], rig->camera[1], 1), v2 = camView(rig->camera[0], rig->camera[1], 2);
  if (matchSingle(sets[0], v1, v2, p, r) < 0) return 0;
  if (!matchCameras(sets[1], sets[0], v2, v1, p, r2)) return 0;
  return matchSingle(sets[1], v2, v1, p, r2) >= 0;
}

// Keeps the points placed by matchSingle in single, with their colours at their samples
// (photos: the pair of the camera that saw them); none is listed.
void keepSingle(const MatchResult *r, const CamRig *rig, PtsScan *single, const PhotoColour *photos) {
  for (int i = 0; i < r->count; i++) {
    const MatchPoint &m = r->points[i];
    if (!m.single || ptsPointFault(rig, m.p) != PTS_POINT_OK) continue;
    ptsScanAdd(single, m.p, ptsPointColour(photos->positive, photos->negative, m.x1, m.y1));
  }
}

// Reads both cameras, places the boundaries, matches them and writes the kept points;
// gives their number, or -1 when a write fails. The line of the kept and rejected points
// comes before the list is closed.
int densePoints(const PassSetup *setup, int angle, FILE *list, PassResult *result) {
  const CamRig *rig = setup->rig;
  // Photographs are read in the sparse pass's order, so that its messages come in the
  // same order; camera 1 is decoded while camera 2's photographs are read.
  DenseCamera cams[2];
  std::thread worker;
  // PNG photographs are decoded ahead of this thread by the run's worker (may be null).
  PhotoAhead *ahead = setup->ahead;
  for (int c = 0; c < 2; c++) {
    cams[c].set = nullptr;
    cams[c].read =
        photoReadCamera(setup->names->patterns[c], angle, photoSizeOf(&rig->camera[c]), cams[c].photos, ahead);
    int here = 1;
    if (c == 0 && setup->threads > 1) {
      try {
        worker = std::thread(decodeDense, &cams[0], setup->edge);
        here = 0;
      } catch (const std::exception &) {
        // No second thread (std::system_error, or std::bad_alloc for its state): camera 1
        // is decoded here.
      }
    }
    if (here) decodeDense(&cams[c], setup->edge);
  }
  if (worker.joinable()) worker.join();
  printf(RUN_POINTS_LINE, angle);
  int ok = cams[0].set && cams[1].set;
  if (!ok && cams[0].read && cams[1].read) runNoMemory(angle);
  if (!ok) result->inputFailed = 1;
  MatchResult r;
  memset(&r, 0, sizeof r);
  const CameraModel m1 = rig->camera[0], m2 = rig->camera[1];
  if (ok && !matchCameras(cams[0].set, cams[1].set, camView(m1, m2, 1), camView(m1, m2, 2), setup->match, &r)) {
    runNoMemory(angle);
    result->inputFailed = 1;
  }
  MatchResult r2;
  memset(&r2, 0, sizeof r2);
  const EdgeSet *const sets[2] = {cams[0].set, cams[1].set};
  if (ok && !result->inputFailed && setup->single[0] && !placeSingle(sets, rig, setup->match, &r, &r2))
    setup->single[0]->failed = 1;
  edgeSetDestroy(cams[0].set);
  edgeSetDestroy(cams[1].set);
  // The colours' pair is read again (from the page cache) rather than kept through the
  // decoding; a pass whose pair cannot be read keeps no point, in the lists as in scan.
  PhotoColour photos = {nullptr, nullptr};
  if (setup->scan && !result->inputFailed && !photoReadColour(setup->names, rig, angle, &photos)) {
    result->inputFailed = 1;
    r.count = 0;
  }
  const int written = writeDense(&r, rig, angle, setup->combined->f, list,
                                 result->inputFailed ? nullptr : setup->scan, &photos, result);
  if (setup->single[0] && !result->inputFailed && written >= 0) {
    keepSingle(&r, rig, setup->single[0], &photos);
    photoColourRelease(&photos);
    // Camera 2's points take their colours from its own pair; without it they are not kept.
    if (r2.count > 0 && photoReadColour(setup->names, rig, angle, &photos, 1))
      keepSingle(&r2, rig, setup->single[1], &photos);
  }
  photoColourRelease(&photos);
  matchResultDestroy(&r2);
  // Samples that found a partner: kept or rejected after matching.
  const int *v = r.verdicts;
  const int dropped = result->notFinite + result->behind;
  result->rejected = v[MATCH_LABEL] + v[MATCH_AMBIGUOUS] + v[MATCH_RAYS] + v[MATCH_PLANE] + v[MATCH_ORDER] +
                     v[MATCH_ISOLATED] + dropped;
  result->candidates = v[MATCH_KEPT] + result->rejected - dropped;
  // None found a partner: all of them count.
  if (result->candidates == 0) result->candidates = result->rejected = v[MATCH_NONE];
  matchResultDestroy(&r);
  if (written >= 0 && ok)
    runError(PASS_MSG_DENSE, angle, written, r.verdicts[MATCH_CROWDED], r.verdicts[MATCH_NONE],
            r.verdicts[MATCH_LABEL], r.verdicts[MATCH_AMBIGUOUS], r.verdicts[MATCH_RAYS], r.verdicts[MATCH_PLANE],
            r.verdicts[MATCH_ORDER], r.verdicts[MATCH_ISOLATED]);
  return written;
}

// The end of every pass: a failed write or close stops the run; a pass that read its
// photographs and gave no point is worth a warning.
int finishPass(const PassSetup *setup, int angle, OutFile *list, int written, PassResult *result) {
  if (written < 0) {
    // The write that failed names its list.
    OutFile *failed = ferror(list->f) ? list : setup->combined;
    failed->failure = OUT_FAILED_WRITE;
    failed->error = errno;
    runFileError(failed);
    outDiscard(list);
    return 0;
  }
  if (!outClose(list)) {
    runFileError(list);
    outDiscard(list);
    return 0;
  }
  result->points = written;
  // A failed pass has already said why it has no points.
  if (written == 0 && !result->inputFailed) runError(PASS_MSG_NO_POINTS, angle);
  const double share = result->candidates > 0 ? (double)result->rejected / result->candidates : 0;
  if (!result->inputFailed && share > (setup->dense ? PASS_IMPLAUSIBLE_DENSE : PASS_IMPLAUSIBLE_SPARSE)) {
    result->implausible = 1;
    runError(PASS_MSG_IMPLAUSIBLE, angle, result->rejected, result->candidates, 100 * share);
  }
  if (!result->inputFailed && written > 0 && result->far > PASS_FAR_SHARE * written) {
    result->implausible = 1;
    runError(PASS_MSG_FAR, angle, result->far, written, camRigReach(setup->rig));
  }
  return 1;
}

}  // namespace

int passOpenFile(const RunNames *names, int angle, int ply, OutFile *file) {
  char name[RUN_PATH_SIZE];
  const int named = ply ? runPlyName(names, angle, name, sizeof name) : runListName(names, angle, name, sizeof name);
  if (outOpen(file, name, named)) return 1;
  runFileError(file);
  return 0;
}

int passRun(const PassSetup *setup, int angle, OutFile *list, PassResult *result) {
  *result = PassResult{0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  if (!passOpenFile(setup->names, angle, 0, list)) return 0;
  printf(RUN_PROCESSING_LINE, angle);
  int written;
  try {
    written = setup->dense ? densePoints(setup, angle, list->f, result) : sparsePoints(setup, angle, list->f, result);
  } catch (const std::bad_alloc &) {
    // The libraries below give 0 or null when memory runs out; whatever still throws
    // ends the run with the same line.
    runNoMemory(angle);
    outDiscard(list);
    return 0;
  }
  return finishPass(setup, angle, list, written, result);
}
