// app_load: loading a file into the viewer: the open dialog, the load itself with its
// progress on the canvas, and its report on the console and the status line.
//
// Functions:
//   appLoad, appLoadPath   loads a point list, a PLY or an STL file and shows it; the
//                          dialog, the command line and the benchmark all load through them
//   appSelectPointFile     the open dialog
//   load_cb                the load button's callback: the dialog, then appLoadPath
//
// Contract:
//   - The console: appLoadPath prints the load's report (pointset.h); appLoad prints
//     nothing. A report that ended without a line end is followed by one before the next
//     console line, so loads never run together.
//   - A load that changes nothing says so in the status line, with the reason, until the
//     next key, click, wheel notch or toggle.
//   - The window is painted before the load. A file of APP_PROGRESS_FILE_BYTES or more
//     (or any file over a large set, which the dialog's place would redraw) gives the
//     canvas to a bar of the share read while the load lasts; the bar is painted, and
//     the window's events handled (input dropped, app_events.h), at most every
//     APP_PROGRESS_PAINT_SECONDS, so the window stays painted at a cost the load does
//     not feel.
//   - Paths in the console's and the status line's words have their control characters
//     escaped (formats/quote.h); the status line names the file without its folder.
//
// Limits: a chosen path longer than FL_PATH_MAX is refused with a line on the console.
// The bar follows the reader's bytes; the statistics taken after the read are not on it
// (the bar keeps the last share told until the points show).
#ifndef VIEWER_APP_LOAD_H
#define VIEWER_APP_LOAD_H

#include "viewer/pointset.h"

class Fl_Widget;

// Files at least this large show their load's progress on the canvas.
constexpr long long APP_PROGRESS_FILE_BYTES = 8 << 20;
// The bar is painted (and events handled) at most this often.
constexpr double APP_PROGRESS_PAINT_SECONDS = 0.1;

// appLoad: reads the point list, PLY or STL file at path, the reader chosen by content,
// into the viewer's set, printing nothing (report says what the load found). On success
// it shows the points, in their own colours if they have any, framed by a new camera,
// names the file in the status line and returns 1. When the file cannot be read (or is
// malformed, or gives no point) it returns 0, and the point set and the view stay as they
// were; the status line says why. appLoadPath: the same, with the report printed on the
// console.
int appLoad(const char *path, PointsetReport *report);
int appLoadPath(const char *path);

// appSelectPointFile: runs the open dialog; copies the chosen path into path (size bytes)
// and returns 1, or returns 0 when the user cancels or the path does not fit.
int appSelectPointFile(char *path, int size);

void load_cb(Fl_Widget *self);

#endif
