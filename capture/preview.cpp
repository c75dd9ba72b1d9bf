/*
 * Runs a live window for aiming two cameras, driven by one loop in previewRun. Each pass applies
 * what the keys asked for, casts the slide through show if it changed, grabs and scales a frame
 * from both cameras, then gives FLTK a moment to handle events and draw. The key handler and the
 * drawing function meet the loop only in PreviewState. FLTK calls them on the loop's own thread,
 * from inside Fl::wait, so the state needs no lock.
 */
#include <FL/Fl.H>
#include <FL/Fl_Double_Window.H>
#include <FL/fl_draw.H>
#include <FL/x.H>
// Xlib defines Status as a macro; ours is the struct of base/status.h.
#undef Status

#include "capture/preview.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "capture/slides.h"
#include "formats/quote.h"

namespace {

constexpr int PREVIEW_WIDTH = 1280;    // the window: two cameras side by side
constexpr int PREVIEW_CAMERA_H = 480;  // each camera's picture, at most
constexpr int PREVIEW_SLIDE_H = 120;   // the slide's thumbnail
constexpr int PREVIEW_TEXT_H = 24;

// ---- The preview's state: one place ----
struct PreviewState {
  // Empty until the camera's first frame has been scaled; previewDraw skips an empty one.
  std::vector<unsigned char> picture[2];  // scaled, marked
  int pw[2] = {0, 0}, ph[2] = {0, 0};
  // Fractions from 0 to 1, which previewDraw turns into percent.
  double saturated[2] = {0, 0};
  std::vector<unsigned char> thumb;       // the slide, scaled
  int slide = 0;                          // -1: black
  // Set, not added up: two presses handled before the loop looks again move one slide.
  int step = 0;                           // a key asked to move: +1, -1
  int black = 0;
  std::atomic<int> *stop = nullptr;
};

// A frame scaled to fit w x h (nearest pixel), saturated pixels magenta.
void scaleMarked(const Frame &f, int maxW, int maxH, std::vector<unsigned char> *out, int *w, int *h, double *sat) {
  // The smaller ratio keeps the proportions and holds both sides within the limits: a 1280 x 960
  // frame in 640 x 480 gets scale 0.5.
  const double scale = std::min((double)maxW / f.width, (double)maxH / f.height);
  *w = std::max(1, (int)(f.width * scale));
  *h = std::max(1, (int)(f.height * scale));
  out->resize((size_t)*w * *h * 3);
  // Counted over the full frame, because scaling down skips pixels and would miss some of the
  // saturated ones.
  long long count = 0;
  for (size_t i = 0; i < (size_t)f.width * f.height; i++)
    count += f.rgb[3 * i] == 255 || f.rgb[3 * i + 1] == 255 || f.rgb[3 * i + 2] == 255;
  *sat = f.width > 0 && f.height > 0 ? (double)count / ((double)f.width * f.height) : 0;
  for (int y = 0; y < *h; y++) {
    // Maps back to a source row; the clamp keeps a quotient rounded past the end inside the frame.
    const int sy = std::min(f.height - 1, (int)(y / scale));
    for (int x = 0; x < *w; x++) {
      const int sx = std::min(f.width - 1, (int)(x / scale));
      const unsigned char *p = &f.rgb[((size_t)sy * f.width + sx) * 3];
      unsigned char *q = &(*out)[((size_t)y * *w + x) * 3];
      const int marked = p[0] == 255 || p[1] == 255 || p[2] == 255;
      q[0] = marked ? 255 : p[0];
      q[1] = marked ? 0 : p[1];
      q[2] = marked ? 255 : p[2];
    }
  }
}

void previewDraw(PreviewState *s, int w, int h) {
  fl_rectf(0, 0, w, h, FL_BLACK);
  for (int k = 0; k < 2; k++)
    if (!s->picture[k].empty()) fl_draw_image(s->picture[k].data(), k * PREVIEW_WIDTH / 2, 0, s->pw[k], s->ph[k], 3);
  const int ty = PREVIEW_CAMERA_H + 4;
  if (!s->thumb.empty() && s->slide >= 0) {
    // The thumbnail's width follows from its byte count: 57600 / 3 / 120 rows = 160 pixels.
    const int tw = (int)(s->thumb.size() / 3 / PREVIEW_SLIDE_H);
    fl_draw_image(s->thumb.data(), 4, ty, tw, PREVIEW_SLIDE_H, 3);
  }
  char text[256];
  std::snprintf(text, sizeof text, "%s   saturated: camera 1 %.2f %%, camera 2 %.2f %%   (Right/Space next, Left "
                "previous, b black, q quit)",
                s->slide >= 0 ? SLIDES_FILE_NAMES[s->slide] : "black", 100 * s->saturated[0], 100 * s->saturated[1]);
  fl_color(FL_WHITE);
  fl_font(FL_HELVETICA, 14);
  // fl_draw takes the text's baseline: 484 + 120 + 24 - 6 = 622, in a window 632 pixels high.
  fl_draw(text, 4, ty + PREVIEW_SLIDE_H + PREVIEW_TEXT_H - 6);
}

int previewHandle(PreviewState *s, int event) {
  if (event != FL_KEYBOARD) return 0;
  switch (Fl::event_key()) {
    case FL_Right:
    case ' ':
      s->step = 1;
      return 1;
    case FL_Left:
      s->step = -1;
      return 1;
    case 'b':
      s->black = 1;
      return 1;
    case 'q':
    case FL_Escape:
      if (s->stop) s->stop->store(1);
      return 1;
  }
  return 0;
}

class PreviewWindow : public Fl_Double_Window {
 public:
  PreviewWindow(int w, int h, PreviewState *s) : Fl_Double_Window(w, h, "lumicapture preview"), s_(s) {}
  void draw() override { previewDraw(s_, w(), h()); }
  int handle(int event) override { return previewHandle(s_, event) || Fl_Double_Window::handle(event); }

 private:
  PreviewState *s_;
};

// Stands in for FLTK's default callback, which would hide the window, so that closing it ends the
// loop the same way as q does.
void closed(Fl_Widget *, void *data) {
  PreviewState *s = (PreviewState *)data;
  if (s->stop) s->stop->store(1);
}

Status thumbnail(int slide, std::vector<unsigned char> *out) {
  const int w = PREVIEW_SLIDE_H * 4 / 3;
  return slidesRender(slide, w, PREVIEW_SLIDE_H, out);
}

}  // namespace

Status previewRun(Grabber *camera[2], const std::function<Status(int slide)> &show, int angle,
                  std::atomic<int> *stop, const std::function<void(const char *)> &probe) {
  // FLTK exits the program when it cannot open the display, so the connection is made here and
  // handed over; one that is already open is reused.
  if (!fl_display) {
    Display *d = XOpenDisplay(nullptr);
    if (!d) return statusFail("cannot open the display for the preview (is DISPLAY set?)");
    fl_open_display(d);
  }
  PreviewState state;
  state.stop = stop;
  Fl::visual(FL_RGB);
  PreviewWindow *window =
      new (std::nothrow) PreviewWindow(PREVIEW_WIDTH, PREVIEW_CAMERA_H + PREVIEW_SLIDE_H + PREVIEW_TEXT_H + 8, &state);
  if (!window) return statusFail("not enough memory for the preview's window");
  window->callback(closed, &state);
  window->end();
  window->show();
  Status s = statusOk();
  // Neither a slide nor -1 for black, so the first pass always casts.
  int shown = -2;
  Frame frame;
  for (int k = 0; k < 2 && s.ok; k++) s = grabPrepare(camera[k], angle);
  while (s.ok && !stop->load()) {
    if (state.step) {
      // Adding the count keeps the remainder from going negative: Left from slide 0 gives (0 - 1 +
      // 8) % 8 = 7. Black counts as slide 0, so Right from it gives 1.
      state.slide = ((state.slide < 0 ? 0 : state.slide) + state.step + SLIDES_COUNT) % SLIDES_COUNT;
      state.step = 0;
    }
    if (state.black) {
      state.slide = -1;
      state.black = 0;
    }
    // The cast comes before the grab, so that both frames of this pass are taken under the new
    // slide.
    if (state.slide != shown) {
      s = show(state.slide);
      if (s.ok && state.slide >= 0) s = thumbnail(state.slide, &state.thumb);
      if (!s.ok) break;
      shown = state.slide;
      if (probe) {
        char line[64];
        std::snprintf(line, sizeof line, "slide %d", shown);
        probe(line);
      }
    }
    for (int k = 0; k < 2 && s.ok; k++) {
      s = grabFrame(camera[k], angle, state.slide, &frame);
      if (!s.ok) break;
      try {
        scaleMarked(frame, PREVIEW_WIDTH / 2, PREVIEW_CAMERA_H, &state.picture[k], &state.pw[k], &state.ph[k],
                    &state.saturated[k]);
      } catch (const std::bad_alloc &) {
        s = statusFail("not enough memory for the preview");
      }
    }
    if (!s.ok) break;
    // Only marks the window as stale; previewDraw runs inside the wait below.
    window->redraw();
    // About 30 pictures a second: a simulated camera answers at once.
    Fl::wait(0.03);
    if (probe) probe("frames");
    if (!window->shown()) break;
  }
  window->hide();
  Fl::flush();
  // The window points into state, which lives on this stack, so it must go before the function
  // returns.
  delete window;
  return s;
}
