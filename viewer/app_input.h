// app_input: what the user's keys, buttons, pointer motion, wheel and toggles do to the
// one viewer state (app.h): the callbacks that the window binds (app_events.h).
//
// Functions:
//   Toolbar   ortho_cb, axis_cb, colours_cb
//   Canvas    keyPress, mouse_cb, motion_cb, wheel_cb, pick_cb
//   Teardown  appInputRelease: the wheel's pending timer
//
// Contract:
//   - The callbacks keep the names under which the window binds them (the program's
//     documents know them so). They change the state and ask for a redraw; the canvas's
//     draw paints it. Only keyPress gives a result: 1 when the key ends the program
//     (Esc), else 0. Any of them, but motion, ends a failed load's status line.
//   - Pointer positions passed to the callbacks are FLTK's (y down from the canvas top);
//     the callbacks store y' = trunc(canvasHeight) - y, growing upwards.
//   - Key codes are character codes (Esc 27, space 32, c 99, + 43, - 45, h 104), and
//     KEY_LEFT ... KEY_DOWN for the arrows; presses and releases both reach keyPress.
//   - Buttons: the first turns the scene; the middle one, or shift + the first, pans it
//     (the events layer gives that as APP_BUTTON2).
//   - The fit, arrow turns, screenshots and picks are tools.h's; these callbacks show and
//     print what the tools give back.
//
// Limits: one window per process (the state is one record).
#ifndef VIEWER_APP_INPUT_H
#define VIEWER_APP_INPUT_H

class Fl_Widget;
class Fl_Gl_Window;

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

// The keys and mouse actions, as the canvas's tooltip and --help list them.
extern const char *const APP_KEYS_HELP;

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

void appInputRelease();

#endif
