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
#include <FL/filename.H>

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "viewer/pointset.h"
#include "viewer/dialog.h"
#include "viewer/status.h"
#include "viewer/tools.h"
#include "viewer/probe.h"
#include "viewer/view.h"

// ---- Module state: the viewer's one state; nothing else here is mutable ----
static Viewer viewer;
// ----------------------------------------------------------------

// ---- Texts ----
static const char *const WINDOW_TITLE = "Orbiscope";
static const char *const LOAD_TIP = "Carrega uma imagem.";
static const char *const ORTHO_TITLE = "Ortho/Persp";
static const char *const AXIS_TITLE = "Axis on/off";
static const char *const COLOURS_TITLE = "Cores";
const char *const APP_KEYS_HELP =
    "Arrastar com o botão 1: gira a cena\n"
    "Arrastar com o botão do meio, ou Shift + botão 1: desloca a cena\n"
    "Ctrl + clique: marca o ponto sob o cursor; o segundo dá a distância\n"
    "Roda do mouse: aproxima ou afasta\n"
    "Setas: giram a cena em passos de 15 graus\n"
    "Espaço: volta à vista inicial (desfaz giros, zoom e deslocamento)\n"
    "f: enquadra os pontos sem os isolados (percentis 1 a 99)\n"
    "+ (ou =) e -: tamanho dos pontos\n"
    "h ou \"Cores\": cores pela altura\n"
    "w: superfície, superfície com arestas, pontos\n"
    "b: fundo branco, preto ou cinza\n"
    "e: sombreamento que realça a forma (eye-dome)\n"
    "p: salva a tela em orbiscope-NNN.png\n"
    "c: mostra ou esconde o cubo\n"
    "Esc: sai";
static const char *const STATUS_POINT_SIZE = "[pontos de %d px]";
static const char *const STATUS_START = "status";
static const char *const STATUS_LOADING = "Carregando %s...";
static const char *const FILE_DIALOG_TITLE = "Abertura de arquivo";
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

// ---- Binding FLTK's events to the callbacks ----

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

static void redraw() { viewer.canvas->redraw(); }

static int canvasEvent(Fl_Gl_Window *self, int event) {
  // While a load runs, its progress is shown and input waits for its end.
  if (viewer.busy && event != FL_FOCUS && event != FL_UNFOCUS) return 1;
  switch (event) {
    case FL_PUSH:
    case FL_RELEASE: {
      if (event == FL_PUSH) Fl::focus(self);
      int button = Fl::event_button();
      // Shift + the first button pans, as the middle one does; the release ends what the
      // press began.
      if (event == FL_PUSH) {
        viewer.shiftDrag = button == FL_LEFT_MOUSE && (Fl::event_state() & FL_SHIFT);
        viewer.pickClick = button == FL_LEFT_MOUSE && (Fl::event_state() & FL_CTRL);
      }
      if (button == FL_LEFT_MOUSE && viewer.pickClick) {
        if (event == FL_PUSH) pick_cb(self, Fl::event_x(), Fl::event_y());
        return 1;
      }
      if (button == FL_LEFT_MOUSE && viewer.shiftDrag) button = APP_BUTTON2;
      mouse_cb(self, button, event == FL_PUSH, Fl::event_x(), Fl::event_y());
      return 1;
    }
    case FL_DRAG:
      // FLTK drags with any button; only the first one's drag (and a pan) is bound.
      if (viewer.motionBound || viewer.panning) motion_cb(self, Fl::event_x(), Fl::event_y());
      return 1;
    case FL_MOUSEWHEEL:
      if (Fl::event_dy() != 0) wheel_cb(self, Fl::event_dy());
      return 1;
    case FL_KEYDOWN:
    case FL_KEYUP:
      // Ctrl goes down before a pick's click: the grid of a large set is built then.
      if (event == FL_KEYDOWN && (Fl::event_key() == FL_Control_L || Fl::event_key() == FL_Control_R))
        toolsPreparePick(&viewer);
      if (keyPress(self, eventKeyCode(), event == FL_KEYDOWN)) closeAllWindows();
      return 1;
    case FL_FOCUS:
    case FL_UNFOCUS:
      return 1;  // accept the keyboard focus
    case FL_ENTER:
      viewer.enteredAt = std::chrono::steady_clock::now();
      return 0;
    case FL_LEAVE:
      // The keys' tooltip covers a quarter of the canvas: once it has had the time to
      // show, it shows no more.
      if (std::chrono::duration<double>(std::chrono::steady_clock::now() - viewer.enteredAt).count() >=
          Fl_Tooltip::delay())
        self->tooltip(nullptr);
      return 0;
    default:
      return 0;
  }
}

// Without a window manager nothing holds the window to its minimum size; a window
// squeezed below it is given that size back once the squeeze has been handled.
static void restoreMinimumSize(void *) {
  Fl_Window *w = viewer.window;
  if (w && (w->w() < APP_MIN_WIDTH || w->h() < APP_MIN_HEIGHT))
    w->size(w->w() < APP_MIN_WIDTH ? APP_MIN_WIDTH : w->w(), w->h() < APP_MIN_HEIGHT ? APP_MIN_HEIGHT : w->h());
}

namespace {

// The one class the toolkit forces on us: it only forwards to the callbacks.
class CanvasWindow : public Fl_Gl_Window {
 public:
  CanvasWindow(int x, int y, int w, int h) : Fl_Gl_Window(x, y, w, h) {}
  void draw() override { repaint_cb(this, &viewer.view); }
  void resize(int x, int y, int w, int h) override {
    Fl_Gl_Window::resize(x, y, w > 1 ? w : 1, h > 1 ? h : 1);
    resize_cb(this, &viewer.view, w, h);
    if (viewer.window && (viewer.window->w() < APP_MIN_WIDTH || viewer.window->h() < APP_MIN_HEIGHT))
      Fl::add_timeout(0.0, restoreMinimumSize);
  }
  int handle(int event) override { return canvasEvent(this, event) || Fl_Gl_Window::handle(event); }
};

}  // namespace

static void loadPressed(Fl_Widget *w, void *) {
  if (!viewer.busy) load_cb(w);
}
// A toggle clicked during a load is set back: the load's end draws with the old flags.
static void orthoToggled(Fl_Widget *w, void *) {
  if (viewer.busy) ((Fl_Button *)w)->value(viewer.view.orthographic);
  else ortho_cb(w, ((Fl_Button *)w)->value());
}
static void axisToggled(Fl_Widget *w, void *) {
  if (viewer.busy) ((Fl_Button *)w)->value(viewer.view.showAxes);
  else axis_cb(w, ((Fl_Button *)w)->value());
}
static void coloursToggled(Fl_Widget *w, void *) {
  if (viewer.busy) ((Fl_Button *)w)->value(viewer.view.heightColours);
  else colours_cb(w, ((Fl_Button *)w)->value());
}


// The status line: a failed load's line, or the file's name (or the start text), then
// the point size unless 1.
static void showStatus() {
  char text[sizeof viewer.statusFailure + 32];
  snprintf(text, sizeof text, "%s", viewer.statusFailure[0] ? viewer.statusFailure : viewer.statusName);
  if (!viewer.statusFailure[0] && viewer.view.pointSize != VIEW_POINT_SIZE_MIN) {
    size_t n = strlen(text);
    if (n > 0 && text[n - 1] != ' ') text[n++] = ' ';
    snprintf(text + n, sizeof text - n, STATUS_POINT_SIZE, viewer.view.pointSize);
  }
  statusSetText(viewer.statusLabel, text);
}

// Any action of the user ends the message of a failed load.
static void actionTaken() {
  if (!viewer.statusFailure[0]) return;
  viewer.statusFailure[0] = '\0';
  showStatus();
}

// The next console line starts on a line of its own.
static void consoleNewLine() {
  if (!viewer.consoleMidLine) return;
  putchar('\n');
  viewer.consoleMidLine = 0;
}

static void wheelRested(void *);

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

  Fl_Window *window = viewer.window = new Fl_Window(APP_WIDTH, APP_HEIGHT, WINDOW_TITLE);

  // Toolbar: load button, then room that takes any extra width, then the three toggles.
  Fl_Group *toolbar = new Fl_Group(0, 0, APP_WIDTH, APP_TOOLBAR_HEIGHT);
  Fl_Button *load = new Fl_Button(APP_LOAD_X, APP_LOAD_Y, APP_LOAD_SIZE, APP_LOAD_SIZE);
  viewer.openIcon = new Fl_Pixmap(OPEN_ICON_XPM);
  load->image(viewer.openIcon);
  load->tooltip(LOAD_TIP);
  load->callback(loadPressed);
  Fl_Box *room = new Fl_Box(APP_LOAD_X + APP_LOAD_SIZE, 0, APP_ORTHO_X - APP_LOAD_X - APP_LOAD_SIZE,
                            APP_TOOLBAR_HEIGHT);
  Fl_Check_Button *ortho = new Fl_Check_Button(APP_ORTHO_X, APP_LOAD_Y, APP_TOGGLE_WIDTH,
                                               APP_TOGGLE_HEIGHT, ORTHO_TITLE);
  ortho->callback(orthoToggled);
  Fl_Check_Button *axis = new Fl_Check_Button(APP_AXIS_X, APP_LOAD_Y, APP_TOGGLE_WIDTH,
                                              APP_TOGGLE_HEIGHT, AXIS_TITLE);
  axis->callback(axisToggled);
  Fl_Check_Button *colours = new Fl_Check_Button(APP_CORES_X, APP_LOAD_Y, APP_CORES_WIDTH,
                                                 APP_TOGGLE_HEIGHT, COLOURS_TITLE);
  colours->callback(coloursToggled);
  viewer.coloursToggle = colours;
  // Clicking the toolbar leaves the keyboard with the canvas (space, c, Esc).
  load->clear_visible_focus();
  ortho->clear_visible_focus();
  axis->clear_visible_focus();
  colours->clear_visible_focus();
  toolbar->resizable(room);
  toolbar->end();

  // The canvas keeps a single buffer: frames end with glFlush.
  Fl_Gl_Window *canvas = viewer.canvas = new CanvasWindow(0, APP_TOOLBAR_HEIGHT, APP_CANVAS_SIZE, APP_CANVAS_SIZE);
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
  Fl::remove_timeout(restoreMinimumSize);
  Fl::remove_timeout(wheelRested);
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

int appSelectPointFile(char *path, int size) {
  int result = dialogChooseFile(FILE_DIALOG_TITLE, viewer.lastFolder, path, size);
  if (result == DIALOG_TOO_LONG) {
    consoleNewLine();
    printf("Caminho longo demais: %s\n", path);
  }
  return result == DIALOG_CHOSEN;
}


// The folder of path, made absolute, for the next dialog.
static void rememberFolder(const char *path) {
  char absolute[FL_PATH_MAX];
  fl_filename_absolute(absolute, sizeof absolute, path);
  char *name = (char *)fl_filename_name(absolute);
  // "/a/b/x.txt" gives "/a/b", "/x.txt" gives "/".
  if (name - 1 > absolute) name[-1] = '\0';
  else *name = '\0';
  snprintf(viewer.lastFolder, sizeof viewer.lastFolder, "%s", absolute);
}

int appLoad(const char *path, PointsetReport *report) {
  // The window is painted before the load (the dialog's place included). A large file
  // (or a large set that the dialog's place would redraw) gives the canvas to the
  // load's progress while it lasts.
  viewer.busy = 1;
  struct stat st;
  if ((stat(path, &st) == 0 && st.st_size >= APP_PROGRESS_FILE_BYTES) || viewer.points.count >= VIEW_MEASURE_POINTS) {
    viewer.view.busy = 1;
    viewer.view.progress = -1.0;
    char text[FL_PATH_MAX + 32];
    snprintf(text, sizeof text, STATUS_LOADING, fl_filename_name(path));
    statusSetText(viewer.statusLabel, text);
    viewer.canvas->redraw();
  }
  Fl::check();
  int loaded = pointsetLoad(path, &viewer.points, report);
  viewer.busy = 0;
  viewer.view.busy = 0;
  if (!loaded) {
    statusLoadFailure(path, report, viewer.statusFailure, sizeof viewer.statusFailure);
    showStatus();
    redraw();
    return 0;
  }
  viewer.statusFailure[0] = '\0';
  View *s = &viewer.view;
  viewPointsChanged(s);
  pickGridDestroy(viewer.pickGrid);
  viewer.pickGrid = nullptr;
  s->markCount = 0;
  s->showCube = 0;
  s->pointsLoaded = 1;
  viewSetupCamera(s, report->axes.centre[0], report->axes.centre[1], report->axes.centre[2], report->axes.radius);
  viewer.rotation = matIdentity();
  snprintf(viewer.statusName, sizeof viewer.statusName, "%s ", fl_filename_name(path));
  rememberFolder(path);
  showStatus();
  redraw();
  Fl::focus(viewer.canvas);
  return 1;
}

int appLoadPath(const char *path) {
  PointsetReport report;
  int result = appLoad(path, &report);
  consoleNewLine();
  pointsetPrintReport(&report);
  // The axes' report ends without a line end.
  viewer.consoleMidLine = report.counted && report.hasAxes && report.faces == 0;
  fflush(stdout);
  return result;
}

// ---- Callbacks ----

void load_cb(Fl_Widget *) {
  actionTaken();
  char path[FL_PATH_MAX];
  if (appSelectPointFile(path, sizeof path)) appLoadPath(path);
}

void ortho_cb(Fl_Widget *, int state) {
  actionTaken();
  viewer.view.orthographic = state == 1;
  redraw();
}

void axis_cb(Fl_Widget *, int state) {
  actionTaken();
  viewer.view.showAxes = state == 1;
  redraw();
}

void colours_cb(Fl_Widget *, int state) {
  actionTaken();
  viewer.view.heightColours = state == 1;
  redraw();
}

int keyPress(Fl_Gl_Window *, int key, int press) {
  if (!press) return 0;
  actionTaken();
  View *s = &viewer.view;
  switch (key) {
    case KEY_ESCAPE:
      return 1;
    case KEY_SPACE:
      viewReset(s);
      viewer.rotation = matIdentity();
      viewSetupCamera(s, s->viewCenter[0], s->viewCenter[1], s->viewCenter[2], s->viewRadius);
      break;
    case KEY_CUBE:
      s->showCube = !s->showCube;
      if (s->showCube) viewSetupCamera(s, 0.0, 0.0, 0.0, CAMERA_CUBE_RADIUS);
      break;
    case KEY_BIGGER:
    case KEY_BIGGER_UNSHIFTED:
    case KEY_SMALLER: {
      int size = s->pointSize + (key == KEY_SMALLER ? -1 : 1);
      if (size >= VIEW_POINT_SIZE_MIN && size <= VIEW_POINT_SIZE_MAX) {
        s->pointSize = size;
        showStatus();
      }
      break;
    }
    case KEY_FIT:
      if (toolsFit(&viewer)) PROBE("fit radius %g\n", s->viewRadius);
      break;
    case KEY_SCREENSHOT: {
      char status[TOOLS_TEXT_SIZE];
      toolsScreenshot(&viewer, status, sizeof status);
      snprintf(viewer.statusFailure, sizeof viewer.statusFailure, "%s", status);
      showStatus();
      break;
    }
    case KEY_EYE_DOME:
      s->eyeDome = !s->eyeDome;
      PROBE("eye dome %d\n", s->eyeDome);
      break;
    case KEY_BACKGROUND:
      s->background = (s->background + 1) % VIEW_BACKGROUNDS;
      viewPointsChanged(s);  // the points' grey follows the background
      PROBE("background %d\n", s->background);
      break;
    case KEY_LEFT:
    case KEY_RIGHT:
    case KEY_UP:
    case KEY_DOWN:
      toolsTurn(&viewer, key);
      break;
    case KEY_SURFACE:
      s->surfaceMode = (s->surfaceMode + 1) % VIEW_SURFACE_MODES;
      PROBE("surface mode %d\n", s->surfaceMode);
      break;
    case KEY_HEIGHT_COLOURS:
      s->heightColours = !s->heightColours;
      viewer.coloursToggle->value(s->heightColours);
      break;
    default:
      break;
  }
  redraw();
  return 0;
}

void mouse_cb(Fl_Gl_Window *, int button, int pressed, int x, int y) {
  View *s = &viewer.view;
  if (pressed) actionTaken();
  if (button == APP_BUTTON1 || button == APP_BUTTON2) {
    if (button == APP_BUTTON1) viewer.motionBound = pressed == 1;
    else viewer.panning = pressed == 1;
    // The end of a drag draws every point again.
    if (!pressed && s->dragging) redraw();
    s->dragging = pressed == 1;
  }
  viewer.lastX = x;
  viewer.lastY = (int)s->canvasHeight - y;
}

void motion_cb(Fl_Gl_Window *, int x, int y) {
  View *s = &viewer.view;
  y = (int)s->canvasHeight - y;
  if (x != viewer.lastX || y != viewer.lastY) {
    if (viewer.panning) {
      viewPan(s, x - viewer.lastX, y - viewer.lastY);
      PROBE("pan %g %g\n", s->pan[0], s->pan[1]);
    } else {
      Quaternion q = ballRotationQuat(s->ball, viewer.lastX, viewer.lastY, x, y);
      viewer.rotation = quatToMatrix(q);
      viewRotateAboutCenter(s, viewer.rotation);
    }
    viewer.lastX = x;
    viewer.lastY = y;
  }
  redraw();
}

// A burst of wheel notches has ended: every point again.
static void wheelRested(void *) {
  viewer.view.zooming = 0;
  redraw();
}

void wheel_cb(Fl_Gl_Window *, int notches) {
  actionTaken();
  viewZoom(&viewer.view, -notches);
  viewer.view.zooming = 1;
  Fl::remove_timeout(wheelRested);
  Fl::add_timeout(APP_WHEEL_REST, wheelRested);
  redraw();
}

void pick_cb(Fl_Gl_Window *, int x, int y) {
  actionTaken();
  char status[TOOLS_TEXT_SIZE], lines[TOOLS_TEXT_SIZE];
  int picked = toolsPick(&viewer, x, (int)viewer.view.canvasHeight - 1 - y, status, sizeof status, lines, sizeof lines);
  if (picked < 0) return;
  if (picked > 0) {
    consoleNewLine();
    fputs(lines, stdout);
    fflush(stdout);
    redraw();
  }
  snprintf(viewer.statusFailure, sizeof viewer.statusFailure, "%s", status);
  showStatus();
}
