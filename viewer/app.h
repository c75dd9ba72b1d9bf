// app: orbiscope's one window (toolbar, OpenGL canvas, status line), the callbacks the
// window calls and the flags they share.
//
// Conventions of the window:
//   - Callbacks are plain functions that return APP_DEFAULT, or APP_CLOSE to end the
//     event loop; a thin layer in app.cpp binds FLTK's events to them.
//   - Pointer positions passed to the callbacks are FLTK's (y down from the canvas top);
//     the callbacks store y' = trunc(canvasHeight) - y, growing upwards.
//   - Key codes are character codes (Esc 27, space 32, c 99); presses and releases both
//     reach keyPress.
//   - A callback that changes what is seen redraws at once through repaint_cb.
#ifndef VIEWER_APP_H
#define VIEWER_APP_H

#include "ball.h"

class Fl_Widget;
class Fl_Gl_Window;
class Fl_Box;

// ---- Callback results ----
constexpr int APP_DEFAULT = -2;  // go on
constexpr int APP_CLOSE = -3;    // end the event loop

// ---- Input codes ----
constexpr int APP_BUTTON1 = 1;
constexpr int KEY_ESCAPE = 27;
constexpr int KEY_SPACE = 32;
constexpr int KEY_CUBE = 'c';  // lower case only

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

// ---- Module state (the only mutable globals of this module) ----
extern int showCube;        // the test cube is drawn; it has priority over the points
extern int pointsLoaded;    // a point file was loaded; drawn when the cube is off
extern int orthographic;    // 1 orthographic, 0 perspective
extern int showAxes;        // the principal axes are drawn with the points
extern int lastX, lastY;    // last pointer position, y upwards from the bottom edge
extern Matrix rotation;     // the latest incremental rotation
extern RotationBall *ball;  // turns drags into rotations; replaced by every camera set-up
extern Fl_Gl_Window *canvas;
extern Fl_Box *statusLabel;
extern int motionBound;     // motion reaches motion_cb (only while the first button is held)
// ----------------------------------------------------------------

// Set-up
// createMainDialog: builds and shows the window, sets up the camera and OpenGL and draws
// the first frame; returns 1, or 0 after a message on stderr when the display offers no
// suitable OpenGL or memory runs out (destroyMainDialog then releases what was made).
int createMainDialog();
void destroyMainDialog();

// selectPointFile: runs the open dialog; copies the chosen path into path (size bytes)
// and returns 1, or returns 0 when the user cancels or the path does not fit.
int selectPointFile(char *path, int size);

// Callbacks
int load_cb(Fl_Widget *self);
int ortho_cb(Fl_Widget *self, int state);
int axis_cb(Fl_Widget *self, int state);
int keyPress(Fl_Gl_Window *self, int key, int press);
int mouse_cb(Fl_Gl_Window *self, int button, int pressed, int x, int y);
int motion_cb(Fl_Gl_Window *self, int x, int y);
// repaint_cb and resize_cb belong to the scene (scene.h).

#endif
