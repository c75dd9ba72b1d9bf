/*
 * Keeps one borderless FLTK window over a chosen screen and paints it with the caller's picture,
 * or black. projOpen opens the display, checks the screen's number and waits for the window to
 * appear; projShow then swaps the picture pointer and forces the drawing through to the X server.
 * Events are handled only while projShow, projPump or projOpen runs FLTK, so a caller that waits
 * has to pump for Escape or a close to raise the stop flag.
 */
#include <FL/Fl.H>
#include <FL/Fl_Window.H>
#include <FL/fl_draw.H>
#include <FL/x.H>
// Xlib defines Status as a macro; ours is the struct of base/status.h.
#undef Status

#include "capture/projector.h"

#include <cstdlib>
#include <new>

#include "formats/quote.h"

namespace {

struct ProjState {
  // Borrowed from the caller and read again at each redraw, not just within projShow.
  const unsigned char *rgb = nullptr;
  int width = 0, height = 0;
  std::atomic<int> *stop = nullptr;
};

void projDraw(ProjState *s, int w, int h) {
  // The picture holds exactly width x height pixels, so at another window size it would be read
  // with the wrong row length or past its end; black is drawn instead.
  if (s->rgb && w == s->width && h == s->height)
    fl_draw_image(s->rgb, 0, 0, w, h, 3);
  else
    fl_rectf(0, 0, w, h, FL_BLACK);
}

int projHandle(ProjState *s, int event) {
  if (event == FL_KEYBOARD && Fl::event_key() == FL_Escape) {
    if (s->stop) s->stop->store(1);
    return 1;
  }
  return 0;
}

// The one class FLTK makes us write: it forwards to the functions above.
class SlideWindow : public Fl_Window {
 public:
  SlideWindow(int x, int y, int w, int h, ProjState *s) : Fl_Window(x, y, w, h, "lumicapture projector"), s_(s) {}
  void draw() override { projDraw(s_, w(), h()); }
  int handle(int event) override { return projHandle(s_, event) || Fl_Window::handle(event); }

 private:
  ProjState *s_;
};

void closed(Fl_Widget *, void *data) {
  ProjState *s = (ProjState *)data;
  if (s->stop) s->stop->store(1);
}

// FLTK ends the program when it cannot open the display; the display is opened here
// first, so that its absence is a message.
Status openDisplay() {
  if (fl_display) return statusOk();
  Display *d = XOpenDisplay(nullptr);
  if (!d) {
    const char *name = std::getenv("DISPLAY");
    // getenv gives null when DISPLAY is unset, which must not reach a string.
    return statusFail("cannot open the display \"%s\" (is DISPLAY set, and the X server running?)",
                      Quoted(name ? name : "").c_str());
  }
  fl_open_display(d);
  return statusOk();
}

}  // namespace

struct Projector {
  ProjState state;
  SlideWindow *window = nullptr;
};

Status projScreenCount(int *count) {
  Status s = openDisplay();
  if (!s.ok) return s;
  *count = Fl::screen_count();
  return statusOk();
}

Status projOpen(int screen, std::atomic<int> *stop, Projector **out, int *width, int *height, int *x, int *y) {
  *out = nullptr;
  int count = 0;
  Status s = projScreenCount(&count);
  if (!s.ok) return s;
  if (screen < 0 || screen >= count)
    return statusFail("screen %d does not exist: the display has %d screen(s), 0 to %d", screen, count, count - 1);
  Projector *p = new (std::nothrow) Projector;
  if (!p) return statusFail("not enough memory for the projector's window");
  int X, Y, W, H;
  Fl::screen_xywh(X, Y, W, H, screen);
  p->state.stop = stop;
  p->state.width = W;
  p->state.height = H;
  Fl::visual(FL_RGB);
  // The window keeps a pointer to the state inside the heap-allocated Projector, whose address
  // stays the same until projClose.
  p->window = new SlideWindow(X, Y, W, H, &p->state);
  p->window->border(0);
  p->window->color(FL_BLACK);
  p->window->callback(closed, &p->state);
  p->window->end();
  p->window->show();
  p->window->fullscreen_screens(screen, screen, screen, screen);
  p->window->fullscreen();
  p->window->cursor(FL_CURSOR_NONE);
  // Until the window is on the screen.
  for (int i = 0; i < 200 && !p->window->shown(); i++) Fl::wait(0.01);
  Fl::flush();
  XSync(fl_display, False);
  *width = W;
  *height = H;
  *x = X;
  *y = Y;
  *out = p;
  return statusOk();
}

void projClose(Projector *p) {
  if (!p) return;
  if (p->window) {
    p->window->hide();
    Fl::flush();
    // The window goes first because it still points into p's state.
    delete p->window;
  }
  delete p;
}

Status projShow(Projector *p, const unsigned char *rgb) {
  p->state.rgb = rgb;
  p->window->redraw();
  // Runs the pending redraw now; the flush and XSync after it send the requests and wait until the
  // server has processed them.
  Fl::check();
  Fl::flush();
  XSync(fl_display, False);
  // Checked after the events are handled, so that a resize which has just arrived is seen.
  if (p->window->w() != p->state.width || p->window->h() != p->state.height)
    return statusFail("the projector's window is %d x %d, not its screen's %d x %d (a window manager moved it?)",
                      p->window->w(), p->window->h(), p->state.width, p->state.height);
  return statusOk();
}

// Fl::wait serves all of the program's windows, so no projector is needed. It may return before
// the time is up when an event arrives.
void projPump(Projector *, double seconds) { Fl::wait(seconds); }
