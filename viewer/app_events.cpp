#include "viewer/app_events.h"

#include <FL/Fl.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Gl_Window.H>
#include <FL/Fl_Tooltip.H>
#include <FL/Fl_Window.H>

#include <chrono>

#include "viewer/app.h"
#include "viewer/tools.h"

// Character code of the key in the current event: Esc is 27, a printable key gives the
// character it types (so shift+c is 'C'); a release carries no text, so its key is used.
static int eventKeyCode() {
  int key = Fl::event_key();
  if (key == FL_Escape) return KEY_ESCAPE;
  if (key == FL_Left) return KEY_LEFT;
  if (key == FL_Right) return KEY_RIGHT;
  if (key == FL_Up) return KEY_UP;
  if (key == FL_Down) return KEY_DOWN;
  if (Fl::event_length() > 0) return (unsigned char)Fl::event_text()[0];
  if (key < 128) return (Fl::event_state() & FL_SHIFT) && key >= 'a' && key <= 'z' ? key - 'a' + 'A' : key;
  return 0;
}

// Ends the event loop: Fl::run returns once no window is shown.
static void closeAllWindows() {
  while (Fl_Window *w = Fl::first_window()) w->hide();
}

static int canvasEvent(Fl_Gl_Window *self, int event) {
  Viewer *v = appViewer();
  // While a load runs, its progress is shown and input waits for its end.
  if (v->busy && event != FL_FOCUS && event != FL_UNFOCUS) return 1;
  switch (event) {
    case FL_PUSH:
    case FL_RELEASE: {
      if (event == FL_PUSH) Fl::focus(self);
      int button = Fl::event_button();
      if (event == FL_PUSH) {
        v->shiftDrag = button == FL_LEFT_MOUSE && (Fl::event_state() & FL_SHIFT);
        v->pickClick = button == FL_LEFT_MOUSE && (Fl::event_state() & FL_CTRL);
      }
      if (button == FL_LEFT_MOUSE && v->pickClick) {
        if (event == FL_PUSH) pick_cb(self, Fl::event_x(), Fl::event_y());
        return 1;
      }
      if (button == FL_LEFT_MOUSE && v->shiftDrag) button = APP_BUTTON2;
      mouse_cb(self, button, event == FL_PUSH, Fl::event_x(), Fl::event_y());
      return 1;
    }
    case FL_DRAG:
      // FLTK drags with any button; only the first one's drag (and a pan) is bound.
      if (v->motionBound || v->panning) motion_cb(self, Fl::event_x(), Fl::event_y());
      return 1;
    case FL_MOUSEWHEEL:
      if (Fl::event_dy() != 0) wheel_cb(self, Fl::event_dy());
      return 1;
    case FL_KEYDOWN:
    case FL_KEYUP:
      // Ctrl goes down before a pick's click: the grid of a large set is built then.
      if (event == FL_KEYDOWN && (Fl::event_key() == FL_Control_L || Fl::event_key() == FL_Control_R))
        toolsPreparePick(v);
      if (keyPress(self, eventKeyCode(), event == FL_KEYDOWN)) closeAllWindows();
      return 1;
    case FL_FOCUS:
    case FL_UNFOCUS:
      return 1;  // accept the keyboard focus
    case FL_ENTER:
      v->enteredAt = std::chrono::steady_clock::now();
      return 0;
    case FL_LEAVE:
      // The keys' tooltip covers a quarter of the canvas: once it has had the time to
      // show, it shows no more.
      if (std::chrono::duration<double>(std::chrono::steady_clock::now() - v->enteredAt).count() >=
          Fl_Tooltip::delay())
        self->tooltip(nullptr);
      return 0;
    default:
      return 0;
  }
}

static void restoreMinimumSize(void *) {
  Fl_Window *w = appViewer()->window;
  if (w && (w->w() < APP_MIN_WIDTH || w->h() < APP_MIN_HEIGHT))
    w->size(w->w() < APP_MIN_WIDTH ? APP_MIN_WIDTH : w->w(), w->h() < APP_MIN_HEIGHT ? APP_MIN_HEIGHT : w->h());
}

namespace {

// The one class the toolkit forces on us: it only forwards to the callbacks.
class CanvasWindow : public Fl_Gl_Window {
 public:
  CanvasWindow(int x, int y, int w, int h) : Fl_Gl_Window(x, y, w, h) {}
  void draw() override { repaint_cb(this, &appViewer()->view); }
  void resize(int x, int y, int w, int h) override {
    Fl_Gl_Window::resize(x, y, w > 1 ? w : 1, h > 1 ? h : 1);
    resize_cb(this, &appViewer()->view, w, h);
    Fl_Window *window = appViewer()->window;
    if (window && (window->w() < APP_MIN_WIDTH || window->h() < APP_MIN_HEIGHT))
      Fl::add_timeout(0.0, restoreMinimumSize);
  }
  int handle(int event) override { return canvasEvent(this, event) || Fl_Gl_Window::handle(event); }
};

}  // namespace

Fl_Gl_Window *appEventsCreateCanvas(int x, int y, int width, int height) {
  return new CanvasWindow(x, y, width, height);
}

void appEventsLoadPressed(Fl_Widget *w, void *) {
  if (!appViewer()->busy) load_cb(w);
}

void appEventsOrthoToggled(Fl_Widget *w, void *) {
  const Viewer *v = appViewer();
  if (v->busy) ((Fl_Button *)w)->value(v->view.orthographic);
  else ortho_cb(w, ((Fl_Button *)w)->value());
}

void appEventsAxisToggled(Fl_Widget *w, void *) {
  const Viewer *v = appViewer();
  if (v->busy) ((Fl_Button *)w)->value(v->view.showAxes);
  else axis_cb(w, ((Fl_Button *)w)->value());
}

void appEventsColoursToggled(Fl_Widget *w, void *) {
  const Viewer *v = appViewer();
  if (v->busy) ((Fl_Button *)w)->value(v->view.heightColours);
  else colours_cb(w, ((Fl_Button *)w)->value());
}

void appEventsRelease() { Fl::remove_timeout(restoreMinimumSize); }
