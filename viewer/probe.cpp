// The window test's sync (probe build only; see probe.h).
#include "viewer/probe.h"

#include <FL/Fl.H>
#include <GL/gl.h>
#include <FL/x.H>

// ---- Module state: the test's messages read and not yet answered ----
static Atom syncAtom = None;
static long syncPending = -1;  // serial of the last sync read, -1 none
static bool releaseRead = false;
// ----------------------------------------------------------------

static int syncMessage(void *event, void *) {
  const XEvent *e = static_cast<const XEvent *>(event);
  if (e->type != ClientMessage) return 0;
  if (syncAtom == None) syncAtom = XInternAtom(fl_display, PROBE_SYNC_ATOM, False);
  if (e->xclient.message_type != syncAtom) return 0;
  if (e->xclient.data.l[1] == PROBE_RELEASE) releaseRead = true;
  else syncPending = e->xclient.data.l[0];
  return 1;
}

void probeListen() { Fl::add_system_handler(syncMessage, nullptr); }

void probeAnswer() {
  if (syncPending < 0) return;
  // The redraws that the inputs asked for, then their pixels on the server: a
  // single-buffered canvas's frame ends with glFlush, and the server takes requests
  // in order. What the server sent back meanwhile is handled too, and drawn, until
  // nothing comes: a tooltip hidden by the pointer's leaving uncovers the canvas.
  for (;;) {
    Fl::flush();
    glFinish();
    XSync(fl_display, False);
    if (!XPending(fl_display)) break;
    Fl::wait(0.0);
  }
  PROBE("sync %ld\n", syncPending);
  syncPending = -1;
}

void probeRun() {
  // A sync read while the file named on the command line loaded is answered at once.
  for (probeAnswer(); Fl::first_window(); probeAnswer()) Fl::wait(1e20);
}

bool probeReleased() { return releaseRead; }
