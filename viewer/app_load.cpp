#include "viewer/app_load.h"

#include <FL/Fl.H>
#include <FL/Fl_Gl_Window.H>
#include <FL/Fl_Tooltip.H>
#include <FL/filename.H>

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "formats/quote.h"
#include "viewer/app.h"
#include "viewer/dialog.h"
#include "viewer/probe.h"
#include "viewer/status.h"

static const char *const STATUS_LOADING = "Carregando %s...";
static const char *const FILE_DIALOG_TITLE = "Abertura de arquivo";
static const char *const PATH_TOO_LONG = "Caminho longo demais: %s\n";

#ifdef ORBISCOPE_PROBE
// The window test holds a load once, at half of its file, to see the bar: until it
// sends PROBE_RELEASE, or for at most as many milliseconds as this variable says. The
// product build has no such hold.
static const char *const PROBE_HOLD_ENV = "ORBISCOPE_PROBE_HOLD_MS";
static const double PROBE_HOLD_AT = 0.5;

static bool probeHoldDue(double fraction) { return fraction >= PROBE_HOLD_AT && getenv(PROBE_HOLD_ENV); }

// Keeps the window painted, its events handled and the test's syncs answered while the
// hold lasts; once per process.
static void probeHold(double fraction) {
  const double seconds = atof(getenv(PROBE_HOLD_ENV)) / 1000.0;
  unsetenv(PROBE_HOLD_ENV);
  PROBE("progress held %.3f\n", fraction);
  const auto start = std::chrono::steady_clock::now();
  while (!probeReleased() && std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() < seconds) {
    Fl::wait(0.05);
    probeAnswer();
  }
}
#endif

// The reader's share read: the bar is repainted, and the window's events handled, now
// and then.
static void progressTold(void *, double fraction) {
  Viewer *v = appViewer();
  const auto now = std::chrono::steady_clock::now();
  bool hold = false;
#ifdef ORBISCOPE_PROBE
  hold = probeHoldDue(fraction);
#endif
  if (!hold && std::chrono::duration<double>(now - v->progressPaintedAt).count() < APP_PROGRESS_PAINT_SECONDS)
    return;
  v->progressPaintedAt = now;
  v->view.progress = fraction;
  v->canvas->redraw();
  Fl::check();
  PROBE("progress %.3f\n", fraction);
#ifdef ORBISCOPE_PROBE
  if (hold) probeHold(fraction);
#endif
}

int appSelectPointFile(char *path, int size) {
  int result = dialogChooseFile(FILE_DIALOG_TITLE, appViewer()->lastFolder, path, size);
  if (result == DIALOG_TOO_LONG) {
    appConsoleNewLine();
    printf(PATH_TOO_LONG, Quoted(path).c_str());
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
  Viewer *v = appViewer();
  snprintf(v->lastFolder, sizeof v->lastFolder, "%s", absolute);
}

int appLoad(const char *path, PointsetReport *report) {
  Viewer *v = appViewer();
  // The window is painted before the load (the dialog's place included). A large file
  // (or a large set that the dialog's place would redraw) gives the canvas to the
  // load's progress while it lasts.
  v->busy = 1;
  ProgressHook hook = {progressTold, nullptr};
  const ProgressHook *progress = nullptr;
  struct stat st;
  if ((stat(path, &st) == 0 && st.st_size >= APP_PROGRESS_FILE_BYTES) || v->points.count >= VIEW_MEASURE_POINTS) {
    v->view.busy = 1;
    v->view.progress = 0.0;
    v->progressPaintedAt = std::chrono::steady_clock::now();
    progress = &hook;
    // A tooltip would come up over the bar while the bar's paints take events.
    Fl_Tooltip::disable();
    char text[QUOTE_SIZE + 32];
    snprintf(text, sizeof text, STATUS_LOADING, Quoted(fl_filename_name(path)).c_str());
    statusSetText(v->statusLabel, text);
    v->canvas->redraw();
  }
  Fl::check();
  int loaded = pointsetLoad(path, &v->points, report, progress);
  if (progress) Fl_Tooltip::enable();
  v->busy = 0;
  v->view.busy = 0;
  if (!loaded) {
    statusLoadFailure(path, report, v->statusFailure, sizeof v->statusFailure);
    appShowStatus();
    appRedraw();
    return 0;
  }
  v->statusFailure[0] = '\0';
  View *s = &v->view;
  viewPointsChanged(s);
  pickGridDestroy(v->pickGrid);
  v->pickGrid = nullptr;
  s->markCount = 0;
  s->showCube = 0;
  s->pointsLoaded = 1;
  viewSetupCamera(s, report->axes.centre[0], report->axes.centre[1], report->axes.centre[2], report->axes.radius);
  v->rotation = matIdentity();
  snprintf(v->statusName, sizeof v->statusName, "%s ", Quoted(fl_filename_name(path)).c_str());
  rememberFolder(path);
  appShowStatus();
  appRedraw();
  Fl::focus(v->canvas);
  return 1;
}

int appLoadPath(const char *path) {
  PointsetReport report;
  int result = appLoad(path, &report);
  appConsoleNewLine();
  pointsetPrintReport(&report);
  // The axes' report ends without a line end.
  appViewer()->consoleMidLine = report.counted && report.hasAxes && report.faces == 0;
  fflush(stdout);
  return result;
}

void load_cb(Fl_Widget *) {
  appActionTaken();
  char path[FL_PATH_MAX];
  if (appSelectPointFile(path, sizeof path)) appLoadPath(path);
}
