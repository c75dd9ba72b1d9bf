// probe: one-line reports on stderr that only the test build (ORBISCOPE_PROBE) prints,
// so the window tests can read internal state; the product build compiles them away.
//
// The probe build also answers the window test's sync: a ClientMessage of type
// PROBE_SYNC_ATOM sent to the main window, data.l[0] a serial number and data.l[1] what
// to do (PROBE_SYNC or PROBE_RELEASE). X hands a client its events in order, so when the
// message is read every input sent before it has been read too; the answer, "probe:
// sync N", comes once those inputs are handled and the frames they asked for are on the
// server. A screenshot taken after it shows their effect, with no waiting for the
// picture to settle.
//
// Functions (probe build only):
//   probeListen   takes the sync messages from the first event on
//   probeRun      Fl::run, answering the syncs in the outermost loop (a dialog or a
//                 load has loops of its own, whose inputs are not handled until they end)
//   probeAnswer   answers a sync read so far; also from the loop that holds a load
//   probeReleased a PROBE_RELEASE message came: the held load goes on
#ifndef VIEWER_PROBE_H
#define VIEWER_PROBE_H

#include <cstdio>

// What the window test and the probe build share.
constexpr const char *PROBE_SYNC_ATOM = "ORBISCOPE_PROBE_SYNC";
constexpr long PROBE_SYNC = 0, PROBE_RELEASE = 1;

#ifdef ORBISCOPE_PROBE
#define PROBE(...) (fprintf(stderr, "probe: " __VA_ARGS__), fflush(stderr))
void probeListen();
void probeRun();
void probeAnswer();
bool probeReleased();
#else
#define PROBE(...) ((void)0)
#endif

#endif
