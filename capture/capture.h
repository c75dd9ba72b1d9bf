// capture: a scan taken: for every angle of the rig, the table turned, every slide cast,
// both cameras' photographs checked and written.
//
// Functions:
//   captureRun   the whole scan
//   captureReconstructCommand   the lumistrip command line that reconstructs it
//
// Contract: the rig's angles are taken in order; an angle is kept (its sixteen
// photographs renamed into place, album.h) only when all of them were taken and written,
// and, with strict, only when no check found a problem. Before any angle is taken the
// folder is looked at: angles already complete are skipped with resume; without resume
// or overwrite, a folder that holds photographs of the rig's angles is a setup error
// (nothing is replaced by surprise). The scan stops at the first failure (a camera, the
// turntable, the projector, a write), at a strict check, or when *stop turns non-zero; in
// every case the angles already kept stay and the current one's temporaries go. The
// library prints nothing: lines for the console come through the report's callbacks.
#ifndef CAPTURE_CAPTURE_H
#define CAPTURE_CAPTURE_H

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "base/status.h"
#include "capture/grab.h"
#include "capture/turn.h"
#include "scanner/cam.h"

enum CaptureEnd {
  CAPTURE_DONE = 0,     // every angle there
  CAPTURE_FAILED = 1,   // a failure during the scan, or stopped (Ctrl-C)
  CAPTURE_SETUP = 2,    // nothing taken: the folder, or what the rig asks of the cameras
  CAPTURE_STRICT = 3,   // a check found a problem and strict was asked for
};

struct CaptureSetup {
  CamRig rig;
  std::string out;       // photographs into out/cavalo
  int resume = 0, overwrite = 0, strict = 0;
  const std::atomic<int> *stop = nullptr;
};

struct CaptureHardware {
  std::function<Status(int slide)> show;  // the projector: slide 0 .. 7, or -1 dark
  Grabber *camera[2] = {nullptr, nullptr};
  Turntable *table = nullptr;
};

struct CaptureReport {
  std::function<void(const std::string &)> progress;  // a line per angle, and the quick decode's
  std::function<void(const std::string &)> warning;   // a check's problem
};

struct CaptureResult {
  CaptureEnd end = CAPTURE_DONE;
  Status status;              // why it ended early (not for CAPTURE_DONE)
  int stopped = 0;            // ended by *stop
  std::vector<int> kept;      // angles complete now (taken or found)
  int taken = 0;              // angles taken by this run
  int warnings = 0;
};

CaptureResult captureRun(const CaptureSetup &setup, const CaptureHardware &hw, const CaptureReport &report);
// "lumistrip --in OUT/cavalo --out OUT [--rig RIG] --dense --mesh", paths shell-quoted.
std::string captureReconstructCommand(const std::string &out, const std::string &rigFile);

#endif
