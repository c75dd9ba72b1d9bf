// probe: one-line reports on stderr that only the test build (ORBISCOPE_PROBE) prints,
// so the window tests can read internal state; the product build compiles them away.
#ifndef VIEWER_PROBE_H
#define VIEWER_PROBE_H

#include <cstdio>

#ifdef ORBISCOPE_PROBE
#define PROBE(...) (fprintf(stderr, "probe: " __VA_ARGS__), fflush(stderr))
#else
#define PROBE(...) ((void)0)
#endif

#endif
