#include "app.h"

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Check_Button.H>
#include <FL/Fl_File_Chooser.H>
#include <FL/Fl_Gl_Window.H>
#include <FL/Fl_Group.H>
#include <FL/Fl_Input.H>
#include <FL/Fl_Pixmap.H>
#include <FL/Fl_Window.H>
#include <FL/filename.H>

#include <cstdio>
#include <cstring>
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "pointset.h"
#include "probe.h"
#include "scene.h"

// ---- Module state (the only mutable globals of this module) ----
int showCube = 1;
int pointsLoaded = 0;
int orthographic = 0;
int showAxes = 0;
int lastX = 300, lastY = 300;
Matrix rotation = matIdentity();
RotationBall *ball = nullptr;
Fl_Gl_Window *canvas = nullptr;
Fl_Box *statusLabel = nullptr;
int motionBound = 0;

static Fl_Window *mainWindow = nullptr;
static Fl_Pixmap *openIcon = nullptr;
// ----------------------------------------------------------------

// ---- Texts ----
static const char *const WINDOW_TITLE = "Orbiscope";
static const char *const LOAD_TIP = "Carrega uma imagem.";
static const char *const ORTHO_TITLE = "Ortho/Persp";
static const char *const AXIS_TITLE = "Axis on/off";
static const char *const STATUS_START = "status";
static const char *const FILE_DIALOG_TITLE = "Abertura de arquivo";
static const char *const FILE_DIALOG_FILTER = "Arquivo de pontos (*.txt)";
static const char *const NO_OPENGL_MESSAGE =
    "orbiscope: a tela não oferece OpenGL RGB com buffer simples e profundidade\n";
static const char *const NO_MEMORY_MESSAGE = "orbiscope: sem memória para a esfera de rotação\n";

static const int APP_HEAP_TRIM_THRESHOLD = 64 << 20;  // bytes kept free on the heap's top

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

static int canvasEvent(Fl_Gl_Window *self, int event) {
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
      if (motionBound) motion_cb(self, Fl::event_x(), Fl::event_y());
      return 1;
    case FL_KEYDOWN:
    case FL_KEYUP:
      if (keyPress(self, eventKeyCode(), event == FL_KEYDOWN) == APP_CLOSE) closeAllWindows();
      return 1;
    case FL_FOCUS:
    case FL_UNFOCUS:
      return 1;  // accept the keyboard focus
    default:
      return 0;
  }
}

// The one class the toolkit forces on us: it only forwards to the callbacks.
class CanvasWindow : public Fl_Gl_Window {
 public:
  CanvasWindow(int x, int y, int w, int h) : Fl_Gl_Window(x, y, w, h) {}
  void draw() override { repaint_cb(this); }
  void resize(int x, int y, int w, int h) override {
    Fl_Gl_Window::resize(x, y, w, h);
    if (shown()) resize_cb(this, w, h);
  }
  int handle(int event) override { return canvasEvent(this, event) || Fl_Gl_Window::handle(event); }
};

static void loadPressed(Fl_Widget *w, void *) { load_cb(w); }
static void orthoToggled(Fl_Widget *w, void *) { ortho_cb(w, ((Fl_Button *)w)->value()); }
static void axisToggled(Fl_Widget *w, void *) { axis_cb(w, ((Fl_Button *)w)->value()); }

// ---- Set-up ----

int createMainDialog() {
#ifdef __GLIBC__
  // A software renderer allocates and frees its per-frame buffers on every redraw; with
  // the default trimming the freed pages go back to the system and fault in again next
  // frame, which doubles the time of a large point set's frame.
  mallopt(M_TRIM_THRESHOLD, APP_HEAP_TRIM_THRESHOLD);
#endif
  mainWindow = new Fl_Window(APP_WIDTH, APP_HEIGHT, WINDOW_TITLE);

  // Toolbar: load button, then room that takes any extra width, then the two toggles.
  Fl_Group *toolbar = new Fl_Group(0, 0, APP_WIDTH, APP_TOOLBAR_HEIGHT);
  Fl_Button *load = new Fl_Button(APP_LOAD_X, APP_LOAD_Y, APP_LOAD_SIZE, APP_LOAD_SIZE);
  openIcon = new Fl_Pixmap(OPEN_ICON_XPM);
  load->image(openIcon);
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
  // Clicking the toolbar leaves the keyboard with the canvas (space, c, Esc).
  load->clear_visible_focus();
  ortho->clear_visible_focus();
  axis->clear_visible_focus();
  toolbar->resizable(room);
  toolbar->end();

  // The canvas keeps a single buffer: frames end with glFlush.
  canvas = new CanvasWindow(0, APP_TOOLBAR_HEIGHT, APP_CANVAS_SIZE, APP_CANVAS_SIZE);
  canvas->mode(FL_RGB | FL_SINGLE | FL_DEPTH);
  canvas->end();

  // Status line in a frame, with a margin around it.
  Fl_Group *status = new Fl_Group(0, APP_TOOLBAR_HEIGHT + APP_CANVAS_SIZE, APP_WIDTH, APP_STATUS_HEIGHT);
  statusLabel = new Fl_Box(FL_ENGRAVED_BOX, APP_MARGIN, status->y() + APP_MARGIN, APP_WIDTH - 2 * APP_MARGIN,
                           APP_STATUS_HEIGHT - 2 * APP_MARGIN, STATUS_START);
  statusLabel->align(FL_ALIGN_LEFT | FL_ALIGN_INSIDE);
  statusLabel->labelfont(STATUS_FONT);
  statusLabel->labelsize(STATUS_FONT_SIZE);
  status->resizable(statusLabel);
  status->end();

  mainWindow->end();
  mainWindow->resizable(canvas);
  // The window may shrink until the canvas has no height at all.
  mainWindow->size_range(APP_LOAD_X + APP_LOAD_SIZE, APP_TOOLBAR_HEIGHT + APP_STATUS_HEIGHT);

  if (!canvas->can_do()) {
    fputs(NO_OPENGL_MESSAGE, stderr);
    return 0;
  }

  // The ball exists before the window shows, since showing may already repaint.
  ball = ballCreate(BALL_CENTER_X, BALL_CENTER_Y, BALL_RADIUS, vecMake(1.0, 0.0, 0.0, 1.0),
                    vecMake(0.0, 1.0, 0.0, 1.0), vecMake(0.0, 0.0, 1.0, 1.0));
  if (!ball) {
    fputs(NO_MEMORY_MESSAGE, stderr);
    return 0;
  }
  rotation = matIdentity();

  mainWindow->position((Fl::w() - APP_WIDTH) / 2, (Fl::h() - APP_HEIGHT) / 2);
  mainWindow->show();
  // FLTK reports no size on showing; the camera set-up below needs it.
  resize_cb(canvas, canvas->w(), canvas->h());

  setupCamera(0.0, 0.0, 0.0, CAMERA_CUBE_RADIUS);
  initGL();
  repaint_cb(canvas);
  return 1;
}

void destroyMainDialog() {
  delete mainWindow;  // deletes the widgets it holds
  mainWindow = nullptr;
  canvas = nullptr;
  statusLabel = nullptr;
  delete openIcon;
  openIcon = nullptr;
  ballDestroy(ball);
  ball = nullptr;
}

int selectPointFile(char *path, int size) {
  Fl_File_Chooser chooser(".", FILE_DIALOG_FILTER, Fl_File_Chooser::SINGLE, FILE_DIALOG_TITLE);
  chooser.show();
  // The chooser opens with its name field focused, holding the folder, all selected. A
  // relative name typed over that selection is garbled by FLTK 1.3 (it turns the name
  // absolute and leaves the cursor in front of it); with the cursor after the folder and
  // nothing selected, a typed name simply follows the folder.
  Fl_Widget *focused = Fl::focus();
  if (focused && focused->window() == chooser.previewButton->window()) {
    Fl_Input *name = static_cast<Fl_Input *>(focused);  // the chooser's Fl_File_Input
    name->position(name->size());
  }
  while (chooser.shown()) Fl::wait();
  const char *chosen = chooser.count() > 0 ? chooser.value() : nullptr;
  if (!chosen || !*chosen) return 0;
  if ((int)strlen(chosen) >= size) {
    printf("Caminho longo demais: %s\n", chosen);
    return 0;
  }
  strcpy(path, chosen);
  return 1;
}

// ---- Callbacks ----

int load_cb(Fl_Widget *) {
  char path[FL_PATH_MAX];
  // Framing when the file gives no point.
  double xc = 0.0, yc = 0.0, zc = 0.0, radius = CAMERA_EMPTY_RADIUS;
  if (!selectPointFile(path, sizeof path)) return APP_DEFAULT;
  readPointFile(path, &xc, &yc, &zc, &radius);
  showCube = 0;
  pointsLoaded = 1;
  setupCamera(xc, yc, zc, radius);

  char text[FL_PATH_MAX + 2];
  snprintf(text, sizeof text, "%s ", fl_filename_name(path));
  // FLTK labels read "@name" as a symbol; "@@" shows a plain '@'.
  char label[2 * sizeof text];
  int n = 0;
  for (const char *c = text; *c; c++) {
    if (*c == '@') label[n++] = '@';
    label[n++] = *c;
  }
  label[n] = '\0';
  statusLabel->copy_label(label);
  PROBE("status \"%s\"\n", text);
  return APP_DEFAULT;
}

int ortho_cb(Fl_Widget *, int state) {
  orthographic = state == 1;
  loadProjection();
  repaint_cb(canvas);
  return APP_DEFAULT;
}

int axis_cb(Fl_Widget *, int state) {
  showAxes = state == 1;
  repaint_cb(canvas);
  return APP_DEFAULT;
}

int keyPress(Fl_Gl_Window *self, int key, int press) {
  if (!press) return APP_DEFAULT;
  switch (key) {
    case KEY_ESCAPE:
      return APP_CLOSE;
    case KEY_SPACE:
      resetView();
      rotation = matIdentity();
      setupCamera(viewCenter[0], viewCenter[1], viewCenter[2], viewRadius);
      break;
    case KEY_CUBE:
      showCube = !showCube;
      if (showCube) setupCamera(0.0, 0.0, 0.0, CAMERA_CUBE_RADIUS);
      break;
    default:
      break;
  }
  repaint_cb(self);
  return APP_DEFAULT;
}

int mouse_cb(Fl_Gl_Window *, int button, int pressed, int x, int y) {
  if (button == APP_BUTTON1) motionBound = pressed == 1;
  lastX = x;
  lastY = (int)canvasHeight - y;
  return APP_DEFAULT;
}

int motion_cb(Fl_Gl_Window *self, int x, int y) {
  y = (int)canvasHeight - y;
  if (x != lastX || y != lastY) {
    Quaternion q = ballRotationQuat(ball, lastX, lastY, x, y);
    rotation = quatToMatrix(q);
    rotateAboutCenter(rotation);
    lastX = x;
    lastY = y;
  }
  repaint_cb(self);
  return APP_DEFAULT;
}
