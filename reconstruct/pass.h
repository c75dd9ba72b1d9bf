// pass: one turntable angle of a run, sparse (crossings) or dense (every stripe boundary).
//
// Functions:
//   passRun       one pass: the pass's list opened, both cameras decoded, the points
//                 written, the list closed and left for the run to put in place
//   passOpenFile  opens the list or the PLY file of an angle, naming it on failure
//
// Contract: both kinds of pass take the same setup and give the same result record; the
// progress lines (RUN_PROCESSING_LINE, RUN_POINTS_LINE) go to standard output, failures of
// the photographs are named as they happen and leave the pass without points (a failed
// pass), and every point goes to the pass's list and, turned into the frame of pass 0,
// to the combined list through ptsWritePoint. With a scan (--ply) every point written is
// also kept with its colour from camera 1's slide-1 vertical pair, read once more after
// the decoding; a pass whose pair cannot be read is a failed pass. A pass that read all
// its photographs and gives no point says so (AVISO). A dense pass for the mesh (single)
// also keeps the points each camera saw alone, coloured from that camera's pair (camera
// 2's read once more too; without it, its points are not kept). passRun gives 1, or 0 after naming
// the list that could not be created, written or closed: the run must then stop (the
// pass's list is discarded).
// Limits: the sparse pass keeps both crossing tables (41 KB) in the setup; the dense pass
// holds both cameras' photographs (19 MB at 1024 x 768) until each camera is decoded.
#ifndef RECONSTRUCT_PASS_H
#define RECONSTRUCT_PASS_H

#include "scanner/bcsl.h"
#include "scanner/cam.h"
#include "reconstruct/runfiles.h"
#include "reconstruct/edge.h"
#include "reconstruct/match.h"
#include "reconstruct/outfile.h"

struct PhotoAhead;
struct PtsScan;

// What every pass of a run shares.
struct PassSetup {
  const RunNames *names;
  const CamRig *rig;
  int dense;                  // 1: a point on every boundary sample (edge.h, match.h)
  int threads;                // 1, or 2: read on one thread and decode on another
  int diagnostics;            // 1: write the diagnostic images (sparse; one thread then)
  const EdgeParams *edge;     // the dense decoding's thresholds
  const MatchParams *match;   // the dense matching's thresholds
  CrossingTable *tables[2];   // the sparse pass's crossing tables, cleared by each pass
  OutFile *combined;          // the combined list, open
  PtsScan *scan;              // --ply: the scan's kept points (check scan->failed), or null
  PtsScan *single[2];         // dense, for the mesh: the points only camera c + 1 saw, placed on
                              // their light planes (match.h's matchSingle), never listed; or null
  PhotoAhead *ahead;          // with two threads: the run's PNGs decoded ahead (ahead.h), or null
};

// A pass decoded nothing plausible when more than this share of its candidate points was
// rejected; it then says so (AVISO, with the likely causes) and the run ends with a status
// of its own. Sparse: the pairs of crossings whose rays pass too far apart (or whose point
// cannot be); dense: the samples that found a partner on their epipolar line but were then
// rejected (another horizontal code, ambiguous, rays apart, off the light plane, out of
// order, isolated, or a point that cannot be), or every sample when none found a partner.
// Measured per pass on lumisim's data sets: the good ones (the default rendering, --bayer,
// --noise 2 --ambient 0.05) reject at most 0.40 sparse (0.023 without the doubled noise)
// and 0.095 dense; photographs of pure noise at least 0.69 sparse and 1.0 dense; the
// cameras swapped 0.84 dense (0.28 sparse: not told apart from the noisy rendering); a
// rig whose camera 2 stands 10 degrees off 0.36 dense, one with a lens the photographs do
// not have (k1 = -0.25) 0.21 dense.
constexpr double PASS_IMPLAUSIBLE_SPARSE = 0.5;
constexpr double PASS_IMPLAUSIBLE_DENSE = 0.15;
// A pass decoded nothing plausible too when more than this share of its points lies
// farther from the turntable point than the cameras see (camRigReach): a rig that is not
// the photographs'. Measured per pass on lumisim's renderings through rigs from 4 to 120
// degrees of parallax and with the turntable point 200 to 600 pixels off camera 2's
// centre: at most 1.8 % sparse (stray points of small parallaxes, as far as 10 reaches)
// and none dense, whose farthest point lay at 0.53 of the reach. Over the built-in
// rendering, rigs that are not its own: camera 2 given 2.2 units from camera 1 (refused
// now by the rig's parallax) 100 % sparse and dense, at 1.42 reaches; camera 2 given 80
// units nearer camera 1, 99.4 % and 100 %; 60 units nearer, 0.3 % and none (a horse
// moved and enlarged within 1.03 reaches, which this rule cannot tell).
constexpr double PASS_FAR_SHARE = 0.5;

// What one pass gave.
struct PassResult {
  int inputFailed;       // a camera's photographs failed (the pass then writes no point)
  int diagnosticFailed;  // a diagnostic image could not be written
  int points;            // points written
  // Points that cannot be, dropped (pts.h): parallel rays, not finite, behind a camera.
  int parallel, notFinite, behind;
  int candidates, rejected;  // for the rule above
  int far;                   // points farther from the turntable than the cameras see
  int implausible;           // a rule fired (and the pass said so)
};

int passRun(const PassSetup *setup, int angle, OutFile *list, PassResult *result);

// ply 0: the point list of angle (RUN_ALL_ANGLES: the combined one); 1: the PLY file.
int passOpenFile(const RunNames *names, int angle, int ply, OutFile *file);

#endif
