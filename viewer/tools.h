// tools: the viewer's actions beyond turning and zooming: the robust fit, turns by the
// arrow keys, screenshots and picks. They change the viewer's state and give their words
// back; the window's callbacks (app) show and print them.
//
// Functions:
//   toolsFit           f: the camera frames the 1st to 99th percentiles, orientation kept
//   toolsTurn          an arrow key's turn about the screen's vertical or horizontal axis
//   toolsScreenshot    p: the canvas as the next free orbiscope-NNN.png
//   toolsPreparePick   the pick grid of the set (when ctrl goes down, before the click)
//   toolsPick          ctrl + click: the drawn point nearest the pointer, and distances
//
// Contract: each works on the one Viewer (app.h) and prints nothing. Texts for the status
// line and lines for the console come back in the caller's buffers, TOOLS_TEXT_SIZE bytes.
//
// Limits: a pick needs the depth of the last frame, so it finds only what that frame drew.
#ifndef VIEWER_TOOLS_H
#define VIEWER_TOOLS_H

#include <cstddef>

#include "viewer/app.h"

constexpr size_t TOOLS_TEXT_SIZE = FL_PATH_MAX + 256;

// 1 when the view was fitted (a set is shown), else 0.
int toolsFit(Viewer *v);
void toolsTurn(Viewer *v, int key);  // KEY_LEFT ... KEY_DOWN
// toolsScreenshot: 1 with status "salvo NAME", or 0 with status saying why not.
int toolsScreenshot(Viewer *v, char *status, size_t size);
void toolsPreparePick(Viewer *v);
// toolsPick: at canvas pixel (x, y), y up. Gives -1 when no set is shown (nothing to
// say), 0 when nothing is drawn near the pointer (status says so), 1 for a first point
// and 2 for a second (marked; status and console lines name it, and the distance).
int toolsPick(Viewer *v, int x, int y, char *status, size_t statusSize, char *console, size_t consoleSize);

#endif
