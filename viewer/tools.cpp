/*
 * Carries out fits, arrow-key turns, screenshots and picks on one shared Viewer, leaving camera
 * and OpenGL work to the view functions. Fitting and picking need a loaded, non-empty set in place
 * of the cube. A pick turns the pointer into a place in the scene, looks up the nearest point
 * through a grid built on first need, and records it as a mark that the next pick can measure
 * from.
 */
#include "viewer/tools.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "viewer/axes.h"
#include "viewer/shot.h"

// Screenshots, picks and distances (the status line's and the console's words).
static const char *const STATUS_SHOT = "salvo %s";
static const char *const STATUS_SHOT_FAILED = "imagem nao salva: %s";
static const char *const STATUS_SHOT_NO_MEMORY = "memoria insuficiente";
static const char *const STATUS_NO_FREE_NAME = "orbiscope-001.png a orbiscope-999.png ja existem";
static const char *const STATUS_NO_PIXELS = "a tela nao pode ser lida";
static const char *const STATUS_PICKED = "ponto %zu: (%g, %g, %g)";
// The distance comes first here but last in CONSOLE_DISTANCE, so the two snprintf calls pass their
// arguments in different orders.
static const char *const STATUS_DISTANCE = "distancia %g entre os pontos %zu e %zu";
static const char *const STATUS_NOTHING_PICKED = "nenhum ponto sob o cursor";
static const char *const CONSOLE_PICKED = "Ponto %zu: (%f, %f, %f)\n";
static const char *const CONSOLE_DISTANCE = "Distancia entre os pontos %zu e %zu: %f\n";

static bool setShown(const Viewer *v) {
  return !v->view.showCube && v->view.pointsLoaded && v->points.count > 0;
}

int toolsFit(Viewer *v) {
  if (!setShown(v)) return 0;
  double centre[3], radius;
  if (!axesRobustBox(v->points.xyz, v->points.count, APP_FIT_SHARE, centre, &radius)) return 0;
  return viewFit(&v->view, centre, radius);
}

void toolsTurn(Viewer *v, int key) {
  View *s = &v->view;
  const int axis = key == KEY_LEFT || key == KEY_RIGHT ? 1 : 0;
  const double degrees = key == KEY_RIGHT || key == KEY_DOWN ? APP_ARROW_DEGREES : -APP_ARROW_DEGREES;
  // The axis is read before ballFollow moves the ball's axes below.
  Matrix r = quatToMatrix(quatFromAxisAngle(degrees, s->ball->axes[axis]));
  v->rotation = r;
  viewRotateAboutCenter(s, r);
  ballFollow(s->ball, r);
}

int toolsScreenshot(Viewer *v, char *status, size_t size) {
  View *s = &v->view;
  int width = (int)s->canvasWidth, height = (int)s->canvasHeight;
  char name[FL_PATH_MAX];
  // The cast comes first so that the product is computed in size_t, not int: 800 x 600 needs
  // 1,440,000 bytes.
  unsigned char *rgb = width > 0 && height > 0 ? (unsigned char *)malloc((size_t)width * height * 3) : nullptr;
  const char *why = nullptr;
  // The first step to fail sets the reason and skips the rest; errno is turned into text before
  // free runs.
  if (!rgb) why = STATUS_SHOT_NO_MEMORY;
  else if (!shotNextName(nullptr, name, sizeof name)) why = STATUS_NO_FREE_NAME;
  else if (!viewReadCanvas(v->canvas, s, rgb)) why = STATUS_NO_PIXELS;
  else if (!shotWritePng(name, width, height, rgb)) why = strerror(errno);
  free(rgb);
  if (why) snprintf(status, size, STATUS_SHOT_FAILED, why);
  else snprintf(status, size, STATUS_SHOT, name);
  return why == nullptr;
}

// An existing grid is kept as it is, so it must be dropped whenever the points change.
void toolsPreparePick(Viewer *v) {
  if (!v->pickGrid && setShown(v)) v->pickGrid = pickGridCreate(v->points.xyz, v->points.count);
}

int toolsPick(Viewer *v, int x, int y, char *status, size_t statusSize, char *console, size_t consoleSize) {
  View *s = &v->view;
  const PointSet *p = &v->points;
  if (!setShown(v)) return -1;
  double place[3], pixel;
  long long index = -1;
  // On failure index stays -1. Otherwise the reach quadruples until a point is found: from 0.05
  // with view radius 1 it tries 0.05, 0.2, 0.8 and 3.2, then stops.
  if (viewPlaceUnder(v->canvas, s, x, y, place, &pixel)) {
    toolsPreparePick(v);
    // A point drawn within a few pixels of the place; on a surface the nearest corner,
    // however far.
    for (double reach = VIEW_PICK_PIXELS * pixel; index < 0 && reach <= 4.0 * s->viewRadius; reach *= 4.0)
      index = pickNearest(v->pickGrid, p->xyz, place, reach > 0.0 ? reach : 1e-9);
  }
  if (index < 0) {
    snprintf(status, statusSize, "%s", STATUS_NOTHING_PICKED);
    return 0;
  }
  // A third pick starts a new pair, so successive hits return 1, 2, 1.
  if (s->markCount == 2) s->markCount = 0;
  const float *q = p->xyz + 3 * (size_t)index;
  int k = s->markCount++;
  v->picked[k] = (size_t)index;
  for (int a = 0; a < 3; a++) s->marks[k][a] = q[a];
  int n = snprintf(console, consoleSize, CONSOLE_PICKED, (size_t)index, q[0], q[1], q[2]);
  if (k == 1) {
    const double *m0 = s->marks[0], *m1 = s->marks[1];
    double d = std::sqrt((m1[0] - m0[0]) * (m1[0] - m0[0]) + (m1[1] - m0[1]) * (m1[1] - m0[1]) +
                         (m1[2] - m0[2]) * (m1[2] - m0[2]));
    // n is the length the first line needed; the distance is appended only if that line fitted
    // whole.
    if (n >= 0 && (size_t)n < consoleSize) snprintf(console + n, consoleSize - n, CONSOLE_DISTANCE, v->picked[0], v->picked[1], d);
    snprintf(status, statusSize, STATUS_DISTANCE, d, v->picked[0], v->picked[1]);
  } else {
    snprintf(status, statusSize, STATUS_PICKED, (size_t)index, q[0], q[1], q[2]);
  }
  return k + 1;
}
