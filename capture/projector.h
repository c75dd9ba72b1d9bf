// projector: the slides cast full-screen on the projector, a screen of the desktop of
// its own (FLTK 1.3).
//
// Functions:
//   projOpen, projClose
//   projShow      a picture of the screen's size, or black
//   projPump      lets the window answer the display for a while (call while waiting)
//   projScreenCount
//
// Contract: the window covers screen N exactly (FLTK's screen numbers, 0 first, as
// Xinerama or XRandR lists them), without border or cursor, black until a slide is
// shown. projShow returns once the display has drawn the picture (the X server has
// taken every request: XSync); a projector's own latency is the cameras' settling time.
// All calls come from one thread. A display that cannot be opened and a screen that does
// not exist are failures naming them, never FLTK's own exit. *stop (may be null) is
// raised when the window is closed or gets Escape.
#ifndef CAPTURE_PROJECTOR_H
#define CAPTURE_PROJECTOR_H

#include <atomic>
#include <vector>

#include "base/status.h"

struct Projector;

// projScreenCount: the display's screens, or a failure when there is no display.
Status projScreenCount(int *count);
Status projOpen(int screen, std::atomic<int> *stop, Projector **projector, int *width, int *height, int *x, int *y);
void projClose(Projector *projector);  // null is ignored
// rgb: width x height x 3 bytes, top row first, the projector's size; null: black. The
// bytes are not copied: they must outlive the next projShow.
Status projShow(Projector *projector, const unsigned char *rgb);
void projPump(Projector *projector, double seconds);

#endif
