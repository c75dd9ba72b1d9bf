// app: orbiscope's one window (toolbar, OpenGL canvas, status line), the callbacks the
// window calls, and the viewer's state, which this module owns and passes down.
//
// Functions:
//   createMainDialog, destroyMainDialog   the window, shown with the test cube
//   appViewer                             the viewer's state (for the benchmark)
//   appLoadPath                           loads a point list or a PLY file: the dialog, the
//                                         command line and the benchmark all load through it
//   selectPointFile                       the open dialog
//   load_cb, ortho_cb, axis_cb, colours_cb, keyPress, mouse_cb, motion_cb, wheel_cb
//
// Conventions of the window:
//   - Callbacks are plain functions that return APP_DEFAULT, or APP_CLOSE to end the
//     event loop; a thin layer in app.cpp binds FLTK's events to them.
//   - Pointer positions passed to the callbacks are FLTK's (y down from the canvas top);
//     the callbacks store y' = trunc(canvasHeight) - y, growing upwards.
//   - Key codes are character codes (Esc 27, space 32, c 99, + 43, - 45, h 104); presses
//     and releases both reach keyPress.
//   - Callbacks change the state and ask for a redraw; the canvas's draw paints it.
#ifndef VIEWER_APP_H
#define VIEWER_APP_H

#include <FL/filename.H>

#include "viewer/pointset.h"
#include "viewer/scene.h"

class Fl_Widget;
class Fl_Window;
class Fl_Gl_Window;
class Fl_Box;
class Fl_Button;
class Fl_Pixmap;

// ---- Callback results ----
constexpr int APP_DEFAULT = -2;  // go on
constexpr int APP_CLOSE = -3;    // end the event loop

// ---- Input codes ----
constexpr int APP_BUTTON1 = 1;
constexpr int KEY_ESCAPE = 27;
constexpr int KEY_SPACE = 32;
constexpr int KEY_CUBE = 'c';  // lower case only
constexpr int KEY_BIGGER = '+', KEY_SMALLER = '-';  // point size
constexpr int KEY_HEIGHT_COLOURS = 'h';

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

// Bytes kept free on the heap's top (createMainDialog sets it; the benchmarks load with it).
constexpr int APP_HEAP_TRIM_THRESHOLD = 64 << 20;

// The viewer's whole state; one instance, owned by this module.
struct Viewer {
  Scene scene;             // the view and what it draws (scene.h)
  PointSet points;         // the loaded point set (pointset.h)
  int lastX, lastY;        // last pointer position, y upwards from the bottom edge
  Matrix rotation;         // the latest incremental rotation
  int motionBound;         // motion reaches motion_cb (only while the first button is held)
  char statusName[FL_PATH_MAX + 2];  // the status line's text before the point size
  Fl_Window *window;
  Fl_Gl_Window *canvas;
  Fl_Box *statusLabel;
  Fl_Button *coloursToggle;
  Fl_Pixmap *openIcon;
};

// Set-up
// createMainDialog: builds and shows the window, sets up the camera and OpenGL and draws
// the first frame; returns 1, or 0 after a message on stderr when the display offers no
// suitable OpenGL or memory runs out (destroyMainDialog then releases what was made).
int createMainDialog();
void destroyMainDialog();
Viewer *appViewer();

// appLoadPath: reads the point list or PLY file at path, the reader chosen by content
// (pointsetLoadFile prints its report); on success shows the points, in their own
// colours if they have any, framed by a new camera, names the file in the status line
// and returns 1. When the file cannot be read (or is a malformed PLY) it returns 0 after
// the reader's message, and the point set, the view and the status line stay as they were.
int appLoadPath(const char *path);

// selectPointFile: runs the open dialog; copies the chosen path into path (size bytes)
// and returns 1, or returns 0 when the user cancels or the path does not fit.
int selectPointFile(char *path, int size);

// Callbacks
int load_cb(Fl_Widget *self);
int ortho_cb(Fl_Widget *self, int state);
int axis_cb(Fl_Widget *self, int state);
int colours_cb(Fl_Widget *self, int state);
int keyPress(Fl_Gl_Window *self, int key, int press);
int mouse_cb(Fl_Gl_Window *self, int button, int pressed, int x, int y);
int motion_cb(Fl_Gl_Window *self, int x, int y);
int wheel_cb(Fl_Gl_Window *self, int notches);  // > 0 towards the user (zooms out)
// repaint_cb and resize_cb belong to the scene (scene.h).

#endif
