// app_events: FLTK's events bound to the viewer's callbacks (app_input.h, app_load.h):
// the canvas's window class and the toolbar's callbacks.
//
// Functions:
//   appEventsCreateCanvas   the OpenGL canvas, whose draw, resize and events go to the
//                           view's and the viewer's callbacks
//   appEventsLoadPressed, appEventsOrthoToggled, appEventsAxisToggled,
//   appEventsColoursToggled  the toolbar's widget callbacks
//   appEventsRelease        the pending minimum-size timer
//
// Contract:
//   - While a load runs (Viewer.busy) the canvas takes and drops every input event, the
//     load button does nothing, and a toggle clicked is set back, so the load's end
//     draws with the flags it started with.
//   - Shift + the first button pans as the middle one does (APP_BUTTON2); ctrl + the
//     first button picks (pick_cb) and neither turns nor pans. A release ends what its
//     press began. Ctrl going down prepares the pick grid of a large set.
//   - The keys' tooltip shows once: a leave after a rest of the tooltip's delay ends it.
//   - A window squeezed below its minimum size (without a window manager nothing holds
//     it) is given that size back once the squeeze has been handled.
// Limits: the canvas class is the one class the toolkit forces on us; it only forwards.
#ifndef VIEWER_APP_EVENTS_H
#define VIEWER_APP_EVENTS_H

class Fl_Widget;
class Fl_Gl_Window;

Fl_Gl_Window *appEventsCreateCanvas(int x, int y, int width, int height);
void appEventsLoadPressed(Fl_Widget *w, void *);
void appEventsOrthoToggled(Fl_Widget *w, void *);
void appEventsAxisToggled(Fl_Widget *w, void *);
void appEventsColoursToggled(Fl_Widget *w, void *);
void appEventsRelease();

#endif
