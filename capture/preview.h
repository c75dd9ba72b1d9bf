// preview: both cameras live beside the slide being cast, so that a person can aim,
// focus and set the exposure before a scan.
//
// Functions:
//   previewRun   the window, until it is closed, q or Escape, or *stop
//
// Contract: a window (FLTK) shows camera 1 and camera 2 side by side, scaled to fit, with
// their saturated pixels (255 in any channel) painted magenta, and the slide being cast
// in a small picture below them, with its name and the share of saturated pixels of each
// camera. Keys: Right or Space the next slide, Left the previous, b black, q or Escape to
// end. The slides go to the projector through show (it may do nothing). The first failure
// of a camera or of the projector ends the preview with it.
#ifndef CAPTURE_PREVIEW_H
#define CAPTURE_PREVIEW_H

#include <atomic>
#include <functional>

#include "base/status.h"
#include "capture/grab.h"

// probe (may be null) is told the slide shown and each pair of frames drawn, for tests.
Status previewRun(Grabber *camera[2], const std::function<Status(int slide)> &show, int angle,
                  std::atomic<int> *stop, const std::function<void(const char *)> &probe);

#endif
