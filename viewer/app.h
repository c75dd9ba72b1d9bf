// app: orbiscope's one window (toolbar, OpenGL canvas, status line) and the viewer's
// state, which this module owns and passes down; the steps that its files share.
//
// The module's files, one job each:
//   app.*          the window's set-up and teardown, the state, the status line, the console
//   app_events.*   FLTK's events bound to the callbacks (the canvas's class, the toolbar)
//   app_input.*    the callbacks of keys, buttons, motion, the wheel, picks and toggles
//   app_load.*     loading a file: the dialog, the progress on the canvas, the report
// app.h includes the headers of app_input and app_load, so that one include serves the
// program, the tests and the benchmarks.
//
// Functions:
//   appCreateMainDialog, appDestroyMainDialog   the window, shown with the test cube
//   appViewer            the viewer's state (for the module's files and the benchmark)
//   appShowStatus        the status line: a failed load's (or a tool's) line, else the
//                        file's name (or the start text) and the point size unless 1
//   appActionTaken       an action of the user: ends the failed load's line
//   appConsoleNewLine    the next console line starts on a line of its own
//   appRedraw            asks the canvas for a new frame
//
// Contract:
//   - The state is one record, here; the other files reach it through appViewer and
//     keep no mutable state of their own.
//   - Set-up failures go to stderr; the console's other lines are app_load's and
//     app_input's.
//
// Limits: one window per process (the state is one record).
#ifndef VIEWER_APP_H
#define VIEWER_APP_H

#include <FL/filename.H>

#include <chrono>

#include "viewer/app_input.h"
#include "viewer/app_load.h"
#include "viewer/pick.h"
#include "viewer/pointset.h"
#include "viewer/view.h"

class Fl_Window;
class Fl_Gl_Window;
class Fl_Box;
class Fl_Button;
class Fl_Pixmap;

// ---- Window layout (pixels; the tests click by these) ----
constexpr int APP_WIDTH = 600;
constexpr int APP_TOOLBAR_HEIGHT = 34;
constexpr int APP_CANVAS_SIZE = 600;
constexpr int APP_STATUS_HEIGHT = 34;
constexpr int APP_HEIGHT = APP_TOOLBAR_HEIGHT + APP_CANVAS_SIZE + APP_STATUS_HEIGHT;
constexpr int APP_LOAD_X = 5, APP_LOAD_Y = 3, APP_LOAD_SIZE = 28;
constexpr int APP_TOGGLE_WIDTH = 110, APP_TOGGLE_HEIGHT = 28;
constexpr int APP_ORTHO_X = 206, APP_AXIS_X = APP_ORTHO_X + APP_TOGGLE_WIDTH;
constexpr int APP_MARGIN = 5;  // around the status frame
// Seconds the pointer rests on a widget before its tooltip shows (FLTK's own default).
constexpr float APP_TOOLTIP_DELAY = 1.0f;

// ---- Minimum size: the toolbar, a canvas of some height and the status line apart ----
constexpr int APP_CORES_X = APP_AXIS_X + APP_TOGGLE_WIDTH, APP_CORES_WIDTH = 80;
constexpr int APP_MIN_WIDTH = APP_CORES_X + APP_CORES_WIDTH + APP_MARGIN;
constexpr int APP_MIN_CANVAS_HEIGHT = 100;
constexpr int APP_MIN_HEIGHT = APP_TOOLBAR_HEIGHT + APP_MIN_CANVAS_HEIGHT + APP_STATUS_HEIGHT;

// Bytes kept free on the heap's top (appCreateMainDialog sets it; the benchmarks load with it).
constexpr int APP_HEAP_TRIM_THRESHOLD = 64 << 20;

// The viewer's whole state; one instance, owned by this module.
struct Viewer {
  View view;               // the view and what it draws (view.h)
  PointSet points;         // the loaded point set (pointset.h)
  int lastX, lastY;        // last pointer position, y upwards from the bottom edge
  Matrix rotation;         // the latest incremental rotation
  int motionBound;         // motion reaches motion_cb (only while the first button is held)
  int panning;             // a middle-button (or shift + first-button) drag is under way
  int shiftDrag;           // the first button went down with shift: its drag pans
  std::chrono::steady_clock::time_point enteredAt;  // the pointer's last entry into the canvas
  int pickClick;           // the first button went down with ctrl: a pick, no drag
  PickGrid *pickGrid;      // the grid of the set's points, made at the first pick
  size_t picked[2];        // indices of the marked points (view.markCount of them)
  char statusName[QUOTE_SIZE + 2];  // the status line's text before the point size
  char statusFailure[FL_PATH_MAX + POINTSET_MESSAGE_SIZE];  // a failed load's line, shown
                                                            // until the next action ("" none)
  char lastFolder[FL_PATH_MAX];  // the dialog opens here ("" the current folder)
  int consoleMidLine;      // the console's last output ended without a line end
  int busy;                // a load is under way: input is ignored, the canvas shows progress
  std::chrono::steady_clock::time_point progressPaintedAt;  // the load's bar's last paint
  Fl_Window *window;
  Fl_Gl_Window *canvas;
  Fl_Box *statusLabel;
  Fl_Button *coloursToggle;
  Fl_Pixmap *openIcon;
};

// Set-up
// appCreateMainDialog: builds and shows the window, sets up the camera and OpenGL and draws
// the first frame; returns 1, or 0 after a message on stderr when the display offers no
// suitable OpenGL or memory runs out (appDestroyMainDialog then releases what was made).
int appCreateMainDialog();
void appDestroyMainDialog();
Viewer *appViewer();

void appShowStatus();
void appActionTaken();
void appConsoleNewLine();
void appRedraw();

#endif
