#include "viewer/app.h"

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Check_Button.H>
#include <FL/Fl_Gl_Window.H>
#include <FL/Fl_Group.H>
#include <FL/Fl_Pixmap.H>
#include <FL/Fl_Window.H>
#include <FL/filename.H>

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "viewer/pointset.h"
#include "viewer/dialog.h"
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
static const char *const CANVAS_TIP =
    "Arrastar com o botão 1: gira a cena\n"
    "Roda do mouse: aproxima ou afasta\n"
    "Espaço: volta à vista inicial (desfaz giros e zoom)\n"
    "+ e -: tamanho dos pontos\n"
    "h ou \"Cores\": cores pela altura\n"
    "c: mostra ou esconde o cubo\n"
    "Esc: sai";
static const char *const STATUS_POINT_SIZE = "[pontos de %d px]";
static const char *const STATUS_START = "status";
static const char *const STATUS_LOADING = "Carregando %s...";
// A load that changed nothing: the file's name, then why.
static const char *const STATUS_FAILED = "%s: nada foi carregado (%s)";
static const char *const STATUS_CANNOT_OPEN = "nao foi possivel abrir: %s";
static const char *const STATUS_NOT_REGULAR = "nao e um arquivo comum";
static const char *const STATUS_NO_MEMORY = "memoria insuficiente";
static const char *const STATUS_MALFORMED = "%s malformado: %s";
static const char *const STATUS_NO_POINT = "nenhum ponto";
static const char *const STATUS_NO_FINITE_POINT = "nenhum ponto finito";
static const char *const STATUS_NO_POINT_AT = "nenhum ponto; linha %ld: %s";
static const char *const STATUS_NOT_A_NUMBER = "o texto nao e um numero";
static const char *const STATUS_TOO_LONG = "numero longo demais";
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
      Fl::focus(self);
      mouse_cb(self, Fl::event_button(), 1, Fl::event_x(), Fl::event_y());
      return 1;
    case FL_RELEASE:
      mouse_cb(self, Fl::event_button(), 0, Fl::event_x(), Fl::event_y());
      return 1;
    case FL_DRAG:
      // FLTK drags with any button; only the first one's drag is bound.
      if (viewer.motionBound) motion_cb(self, Fl::event_x(), Fl::event_y());
      return 1;
    case FL_MOUSEWHEEL:
      if (Fl::event_dy() != 0) wheel_cb(self, Fl::event_dy());
      return 1;
    case FL_KEYDOWN:
    case FL_KEYUP:
      if (keyPress(self, eventKeyCode(), event == FL_KEYDOWN)) closeAllWindows();
      return 1;
    case FL_FOCUS:
    case FL_UNFOCUS:
      return 1;  // accept the keyboard focus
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

// The status line shows text as it is.
static void setStatusText(const char *text) {
  // FLTK labels read "@name" as a symbol; "@@" shows a plain '@'.
  size_t size = 2 * strlen(text) + 1;
  char *label = (char *)malloc(size);
  if (!label) return;
  size_t n = 0;
  for (const char *c = text; *c; c++) {
    if (*c == '@') label[n++] = '@';
    label[n++] = *c;
  }
  label[n] = '\0';
  viewer.statusLabel->copy_label(label);
  free(label);
  PROBE("status \"%s\"\n", text);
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
  setStatusText(text);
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
  canvas->tooltip(CANVAS_TIP);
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
  delete viewer.window;  // deletes the widgets it holds
  viewer.window = nullptr;
  viewer.canvas = nullptr;
  viewer.statusLabel = nullptr;
  viewer.coloursToggle = nullptr;
  delete viewer.openIcon;
  viewer.openIcon = nullptr;
  viewRelease(&viewer.view);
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

// Why a load changed nothing, for the status line.
static void failureText(const char *path, const PointsetReport *report, char *text, size_t size) {
  char reason[POINTSET_MESSAGE_SIZE];
  const PointListReport *read = &report->read;
  switch (report->why) {
    case POINTSET_CANNOT_OPEN:
      snprintf(reason, sizeof reason, STATUS_CANNOT_OPEN, strerror(report->error));
      break;
    case POINTSET_NOT_REGULAR:
      snprintf(reason, sizeof reason, "%s", STATUS_NOT_REGULAR);
      break;
    case POINTSET_NO_MEMORY:
      snprintf(reason, sizeof reason, "%s", STATUS_NO_MEMORY);
      break;
    case POINTSET_MALFORMED:
      snprintf(reason, sizeof reason, STATUS_MALFORMED, report->format ? report->format : "arquivo", report->fault);
      break;
    default:
      if (read->stop == POINTLIST_STOP_NOT_A_NUMBER)
        snprintf(reason, sizeof reason, STATUS_NO_POINT_AT, read->line, STATUS_NOT_A_NUMBER);
      else if (read->stop == POINTLIST_STOP_TOO_LONG)
        snprintf(reason, sizeof reason, STATUS_NO_POINT_AT, read->line, STATUS_TOO_LONG);
      else if (read->stop == POINTLIST_STOP_READ_ERROR)
        snprintf(reason, sizeof reason, STATUS_NO_POINT_AT, read->line, strerror(read->error));
      else if (read->nonFinite > 0)
        snprintf(reason, sizeof reason, "%s", STATUS_NO_FINITE_POINT);
      else
        snprintf(reason, sizeof reason, "%s", STATUS_NO_POINT);
      break;
  }
  snprintf(text, size, STATUS_FAILED, fl_filename_name(path), reason);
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
    setStatusText(text);
    viewer.canvas->redraw();
  }
  Fl::check();
  int loaded = pointsetLoad(path, &viewer.points, report);
  viewer.busy = 0;
  viewer.view.busy = 0;
  if (!loaded) {
    failureText(path, report, viewer.statusFailure, sizeof viewer.statusFailure);
    showStatus();
    redraw();
    return 0;
  }
  viewer.statusFailure[0] = '\0';
  View *s = &viewer.view;
  viewPointsChanged(s);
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
  if (button == APP_BUTTON1) {
    viewer.motionBound = pressed == 1;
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
    Quaternion q = ballRotationQuat(s->ball, viewer.lastX, viewer.lastY, x, y);
    viewer.rotation = quatToMatrix(q);
    viewRotateAboutCenter(s, viewer.rotation);
    viewer.lastX = x;
    viewer.lastY = y;
  }
  redraw();
}

void wheel_cb(Fl_Gl_Window *, int notches) {
  actionTaken();
  viewZoom(&viewer.view, -notches);
  redraw();
}
