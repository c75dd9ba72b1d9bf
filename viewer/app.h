// app: orbiscope's one window (toolbar, OpenGL canvas, status line), the callbacks the
// window calls, and the viewer's state, which this module owns and passes down.
//
// Functions:
//   appCreateMainDialog, appDestroyMainDialog   the window, shown with the test cube
//   appViewer                                   the viewer's state (for the benchmark)
//   appLoad, appLoadPath                        loads a point list or a PLY file and shows
//                                               it; the dialog, the command line and the
//                                               benchmark all load through them
//   appSelectPointFile                          the open dialog
//   Callbacks: load_cb, ortho_cb, axis_cb, colours_cb, keyPress, mouse_cb, motion_cb,
//              wheel_cb, pick_cb (the canvas's repaint_cb and resize_cb are the view's;
//              the fit, arrow turns, screenshots and picks are tools.h's, the status
//              line's words status.h's)
//
// Contract:
//   - The callbacks keep the names under which the window binds them (the program's
//     documents know them so); everything else carries the module's prefix. A thin layer
//     in app.cpp binds FLTK's events to them. They change the state and ask for a redraw;
//     the canvas's draw paints it. Only keyPress gives a result: 1 when the key ends the
//     program (Esc), else 0.
//   - Pointer positions passed to the callbacks are FLTK's (y down from the canvas top);
//     the callbacks store y' = trunc(canvasHeight) - y, growing upwards.
//   - Key codes are character codes (Esc 27, space 32, c 99, + 43, - 45, h 104), and
//     KEY_LEFT ... KEY_DOWN for the arrows; presses and releases both reach keyPress.
//   - Buttons: the first turns the scene; the middle one, or shift + the first, pans it
//     (the events layer gives that as APP_BUTTON2).
//   - The console: appLoadPath prints the load's report (pointset.h); appLoad prints
//     nothing. Set-up failures go to stderr.
//
//   - A load that changes nothing says so in the status line, with the reason, until the
//     next key, click, wheel notch or toggle. A report that ended without a line end is
//     followed by one before the next console line, so loads never run together.
//
// Limits: one window per process (the state is one record); a chosen path longer than
// FL_PATH_MAX is refused with a line on the console.
#ifndef VIEWER_APP_H
#define VIEWER_APP_H

#include <FL/filename.H>

#include <chrono>

#include "viewer/pick.h"
#include "viewer/pointset.h"
#include "viewer/view.h"

class Fl_Widget;
class Fl_Window;
class Fl_Gl_Window;
class Fl_Box;
class Fl_Button;
class Fl_Pixmap;

// ---- Input codes ----
constexpr int APP_BUTTON1 = 1;
constexpr int APP_BUTTON2 = 2;  // the middle button, or shift + the first: pans
constexpr int KEY_ESCAPE = 27;
constexpr int KEY_SPACE = 32;
constexpr int KEY_CUBE = 'c';  // lower case only
constexpr int KEY_BIGGER = '+', KEY_SMALLER = '-';  // point size
constexpr int KEY_BIGGER_UNSHIFTED = '=';           // + where it needs shift
constexpr int KEY_SURFACE = 'w';                    // surface, with edges, points
constexpr int KEY_HEIGHT_COLOURS = 'h';
constexpr int KEY_FIT = 'f';                        // frames the points without strays
constexpr int KEY_SCREENSHOT = 'p';                 // the canvas as orbiscope-NNN.png
constexpr int KEY_BACKGROUND = 'b';                 // white, black, mid grey
constexpr int KEY_EYE_DOME = 'e';                   // eye-dome lighting on or off
// The arrow keys (codes above the characters').
constexpr int KEY_LEFT = 0x101, KEY_RIGHT = 0x102, KEY_UP = 0x103, KEY_DOWN = 0x104;

// ---- Navigation ----
constexpr double APP_ARROW_DEGREES = 15.0;  // one arrow key's turn
constexpr double APP_FIT_SHARE = 0.01;      // f: the box of the 1st to 99th percentiles
constexpr double APP_WHEEL_REST = 0.3;      // seconds without a notch that end a burst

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

// ---- Minimum size: the toolbar, a canvas of some height and the status line apart ----
constexpr int APP_CORES_X = APP_AXIS_X + APP_TOGGLE_WIDTH, APP_CORES_WIDTH = 80;
constexpr int APP_MIN_WIDTH = APP_CORES_X + APP_CORES_WIDTH + APP_MARGIN;
constexpr int APP_MIN_CANVAS_HEIGHT = 100;
constexpr int APP_MIN_HEIGHT = APP_TOOLBAR_HEIGHT + APP_MIN_CANVAS_HEIGHT + APP_STATUS_HEIGHT;

// The keys and mouse actions, as the canvas's tooltip and --help list them.
extern const char *const APP_KEYS_HELP;

// Files at least this large show their load's progress on the canvas.
constexpr long long APP_PROGRESS_FILE_BYTES = 8 << 20;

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
  char statusName[FL_PATH_MAX + 2];  // the status line's text before the point size
  char statusFailure[FL_PATH_MAX + POINTSET_MESSAGE_SIZE];  // a failed load's line, shown
                                                            // until the next action ("" none)
  char lastFolder[FL_PATH_MAX];  // the dialog opens here ("" the current folder)
  int consoleMidLine;      // the console's last output ended without a line end
  int busy;                // a load is under way: input is ignored, the canvas shows progress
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

// appLoad: reads the point list or PLY file at path, the reader chosen by content, into
// the viewer's set, printing nothing (report says what the load found). On success it
// shows the points, in their own colours if they have any, framed by a new camera, names
// the file in the status line and returns 1. When the file cannot be read (or is a
// malformed PLY) it returns 0, and the point set, the view and the status line stay as
// they were. appLoadPath: the same, with the report printed on the console.
int appLoad(const char *path, PointsetReport *report);
int appLoadPath(const char *path);

// appSelectPointFile: runs the open dialog; copies the chosen path into path (size bytes)
// and returns 1, or returns 0 when the user cancels or the path does not fit.
int appSelectPointFile(char *path, int size);

// Callbacks
void load_cb(Fl_Widget *self);
void ortho_cb(Fl_Widget *self, int state);
void axis_cb(Fl_Widget *self, int state);
void colours_cb(Fl_Widget *self, int state);
int keyPress(Fl_Gl_Window *self, int key, int press);  // 1: end the program
void mouse_cb(Fl_Gl_Window *self, int button, int pressed, int x, int y);
void motion_cb(Fl_Gl_Window *self, int x, int y);
void wheel_cb(Fl_Gl_Window *self, int notches);  // > 0 towards the user (zooms out)
// pick_cb: ctrl + first button at (x, y) (FLTK's, y down): marks the nearest drawn point
// under the pointer, names it on the console and the status line; a second pick gives
// the distance between the two; a third starts again.
void pick_cb(Fl_Gl_Window *self, int x, int y);

#endif
