#include "viewer/app.h"

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Check_Button.H>
#include <FL/Fl_Gl_Window.H>
#include <FL/Fl_Group.H>
#include <FL/Fl_Pixmap.H>
#include <FL/Fl_Tooltip.H>
#include <FL/Fl_Window.H>

#include <cstdio>
#include <cstring>
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "viewer/app_events.h"
#include "viewer/dialog.h"
#include "viewer/status.h"

// ---- Module state: the viewer's one state; nothing else here is mutable ----
static Viewer viewer;
// ----------------------------------------------------------------

// ---- Texts ----
static const char *const WINDOW_TITLE = "Orbiscope";
static const char *const LOAD_TIP = "Carrega uma imagem.";
static const char *const ORTHO_TITLE = "Ortho/Persp";
static const char *const AXIS_TITLE = "Axis on/off";
static const char *const COLOURS_TITLE = "Cores";
static const char *const STATUS_POINT_SIZE = "[pontos de %d px]";
static const char *const STATUS_START = "status";
static const char *const NO_OPENGL_MESSAGE =
    "orbiscope: a tela não oferece OpenGL RGB com buffer simples e profundidade\n";
static const char *const NO_MEMORY_MESSAGE = "orbiscope: sem memória para a esfera de rotação\n";

static const Fl_Font STATUS_FONT = FL_COURIER;
static const int STATUS_FONT_SIZE = 10;

// An open folder: dark outline, tan back, light front flap.
static const char *const OPEN_ICON_XPM[] = {
    "16 16 4 1",
    "  c None",
    ". c #3C3C3C",
    "d c #C8963C",
    "y c #F5D27D",
    "                ",
    "                ",
    " ....           ",
    ".dddd.          ",
    ".ddddd........  ",
    ".dddddddddddd.  ",
    ".ddd............",
    ".dd.yyyyyyyyyy. ",
    ".dd.yyyyyyyyyy. ",
    ".d.yyyyyyyyyy.  ",
    ".d.yyyyyyyyyy.  ",
    "..yyyyyyyyyy.   ",
    "..yyyyyyyyyy.   ",
    "............    ",
    "                ",
    "                ",
};

// The status line: a failed load's line, or the file's name (or the start text), then
// the point size unless 1.
void appShowStatus() {
  char text[sizeof viewer.statusFailure + 32];
  snprintf(text, sizeof text, "%s", viewer.statusFailure[0] ? viewer.statusFailure : viewer.statusName);
  if (!viewer.statusFailure[0] && viewer.view.pointSize != VIEW_POINT_SIZE_MIN) {
    size_t n = strlen(text);
    if (n > 0 && text[n - 1] != ' ') text[n++] = ' ';
    snprintf(text + n, sizeof text - n, STATUS_POINT_SIZE, viewer.view.pointSize);
  }
  statusSetText(viewer.statusLabel, text);
}

void appActionTaken() {
  if (!viewer.statusFailure[0]) return;
  viewer.statusFailure[0] = '\0';
  appShowStatus();
}

void appConsoleNewLine() {
  if (!viewer.consoleMidLine) return;
  putchar('\n');
  viewer.consoleMidLine = 0;
}

void appRedraw() { viewer.canvas->redraw(); }

// ---- Set-up ----

Viewer *appViewer() { return &viewer; }

int appCreateMainDialog() {
#ifdef __GLIBC__
  // A software renderer allocates and frees its per-frame buffers on every redraw; with
  // the default trimming the freed pages go back to the system and fault in again next
  // frame, which doubles the time of a large point set's frame.
  mallopt(M_TRIM_THRESHOLD, APP_HEAP_TRIM_THRESHOLD);
#endif
  viewInit(&viewer.view);
  pointsetInit(&viewer.points);
  viewer.view.points = &viewer.points;
  viewer.lastX = viewer.lastY = APP_CANVAS_SIZE / 2;
  viewer.rotation = matIdentity();
  viewer.motionBound = 0;
  viewer.panning = 0;
  viewer.shiftDrag = 0;
  viewer.pickClick = 0;
  viewer.pickGrid = nullptr;
  snprintf(viewer.statusName, sizeof viewer.statusName, "%s", STATUS_START);
  viewer.statusFailure[0] = '\0';
  viewer.lastFolder[0] = '\0';
  viewer.consoleMidLine = 0;
  viewer.busy = 0;
  dialogUseLanguage();
  Fl_Tooltip::delay(APP_TOOLTIP_DELAY);

  Fl_Window *window = viewer.window = new Fl_Window(APP_WIDTH, APP_HEIGHT, WINDOW_TITLE);

  // Toolbar: load button, then room that takes any extra width, then the three toggles.
  Fl_Group *toolbar = new Fl_Group(0, 0, APP_WIDTH, APP_TOOLBAR_HEIGHT);
  Fl_Button *load = new Fl_Button(APP_LOAD_X, APP_LOAD_Y, APP_LOAD_SIZE, APP_LOAD_SIZE);
  viewer.openIcon = new Fl_Pixmap(OPEN_ICON_XPM);
  load->image(viewer.openIcon);
  load->tooltip(LOAD_TIP);
  load->callback(appEventsLoadPressed);
  Fl_Box *room = new Fl_Box(APP_LOAD_X + APP_LOAD_SIZE, 0, APP_ORTHO_X - APP_LOAD_X - APP_LOAD_SIZE,
                            APP_TOOLBAR_HEIGHT);
  Fl_Check_Button *ortho = new Fl_Check_Button(APP_ORTHO_X, APP_LOAD_Y, APP_TOGGLE_WIDTH,
                                               APP_TOGGLE_HEIGHT, ORTHO_TITLE);
  ortho->callback(appEventsOrthoToggled);
  Fl_Check_Button *axis = new Fl_Check_Button(APP_AXIS_X, APP_LOAD_Y, APP_TOGGLE_WIDTH,
                                              APP_TOGGLE_HEIGHT, AXIS_TITLE);
  axis->callback(appEventsAxisToggled);
  Fl_Check_Button *colours = new Fl_Check_Button(APP_CORES_X, APP_LOAD_Y, APP_CORES_WIDTH,
                                                 APP_TOGGLE_HEIGHT, COLOURS_TITLE);
  colours->callback(appEventsColoursToggled);
  viewer.coloursToggle = colours;
  // Clicking the toolbar leaves the keyboard with the canvas (space, c, Esc).
  load->clear_visible_focus();
  ortho->clear_visible_focus();
  axis->clear_visible_focus();
  colours->clear_visible_focus();
  toolbar->resizable(room);
  toolbar->end();

  // The canvas keeps a single buffer: frames end with glFlush.
  Fl_Gl_Window *canvas = viewer.canvas = appEventsCreateCanvas(0, APP_TOOLBAR_HEIGHT, APP_CANVAS_SIZE, APP_CANVAS_SIZE);
  canvas->mode(FL_RGB | FL_SINGLE | FL_DEPTH);
  canvas->tooltip(APP_KEYS_HELP);
  canvas->end();

  // Status line in a frame, with a margin around it.
  Fl_Group *status = new Fl_Group(0, APP_TOOLBAR_HEIGHT + APP_CANVAS_SIZE, APP_WIDTH, APP_STATUS_HEIGHT);
  Fl_Box *statusLabel = viewer.statusLabel =
      new Fl_Box(FL_ENGRAVED_BOX, APP_MARGIN, status->y() + APP_MARGIN, APP_WIDTH - 2 * APP_MARGIN,
                 APP_STATUS_HEIGHT - 2 * APP_MARGIN, STATUS_START);
  statusLabel->align(FL_ALIGN_LEFT | FL_ALIGN_INSIDE);
  statusLabel->labelfont(STATUS_FONT);
  statusLabel->labelsize(STATUS_FONT_SIZE);
  status->resizable(statusLabel);
  status->end();

  window->end();
  window->resizable(canvas);
  window->size_range(APP_MIN_WIDTH, APP_MIN_HEIGHT);

  if (!canvas->can_do()) {
    fputs(NO_OPENGL_MESSAGE, stderr);
    return 0;
  }

  resize_cb(canvas, &viewer.view, canvas->w(), canvas->h());
  // The ball exists before the window shows, since showing may already paint.
  if (!viewSetupCamera(&viewer.view, 0.0, 0.0, 0.0, CAMERA_CUBE_RADIUS)) {
    fputs(NO_MEMORY_MESSAGE, stderr);
    return 0;
  }
  window->position((Fl::w() - APP_WIDTH) / 2, (Fl::h() - APP_HEIGHT) / 2);
  window->show();
  Fl::focus(canvas);
  return 1;
}

void appDestroyMainDialog() {
  appEventsRelease();
  appInputRelease();
  delete viewer.window;  // deletes the widgets it holds
  viewer.window = nullptr;
  viewer.canvas = nullptr;
  viewer.statusLabel = nullptr;
  viewer.coloursToggle = nullptr;
  delete viewer.openIcon;
  viewer.openIcon = nullptr;
  viewRelease(&viewer.view);
  pickGridDestroy(viewer.pickGrid);
  viewer.pickGrid = nullptr;
  pointsetClear(&viewer.points);
}
