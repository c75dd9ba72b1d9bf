#include "viewer/view.h"

#include <FL/Fl.H>
#include <FL/Fl_Gl_Window.H>
#include <GL/gl.h>
#include <GL/glu.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "viewer/cloud.h"
#include "viewer/probe.h"
#include "viewer/shade.h"

static const int CHECKER_SIZE = 64;  // texels on a side
// Checker squares are 8 texels on a side: texel bit 3 of row and column decides.
static const int CHECKER_SQUARE_BIT = 8;

static const double cubeVertices[8][3] = {
    {-1.0, -1.0, 1.0}, {-1.0, 1.0, 1.0}, {1.0, 1.0, 1.0}, {1.0, -1.0, 1.0},
    {-1.0, -1.0, -1.0}, {-1.0, 1.0, -1.0}, {1.0, 1.0, -1.0}, {1.0, -1.0, -1.0},
};
static const double cubeColors[8][3] = {
    {1.0, 0.0, 0.0}, {0.0, 1.0, 1.0}, {1.0, 1.0, 0.0}, {0.0, 1.0, 0.0},
    {0.0, 0.0, 1.0}, {1.0, 0.0, 1.0}, {0.0, 0.0, 0.0}, {0.0, 0.0, 0.0},
};
static const int cubeFaces[6][4] = {
    {0, 3, 2, 1}, {2, 3, 7, 6}, {3, 0, 4, 7}, {1, 2, 6, 5}, {4, 5, 6, 7}, {5, 4, 0, 1},
};
// Each face carries the whole checkerboard.
static const double faceTexCoords[4][2] = {{0.0, 0.0}, {0.0, 1.0}, {1.0, 1.0}, {1.0, 0.0}};

static const float CENTER_MARK_GREY = 0.6f;
static const float CENTER_MARK_SIZE = 3.0f;
// The backgrounds that b cycles: white (the start), black, mid grey.
static const float BACKGROUNDS[VIEW_BACKGROUNDS][3] = {{1.0f, 1.0f, 1.0f}, {0.0f, 0.0f, 0.0f}, {0.4f, 0.4f, 0.4f}};
// Picked points: orange, over everything.
static const double MARK_COLOUR[3] = {1.0, 0.45, 0.0};
static const float MARK_SIZE = 9.0f;
static const float MARK_LINE_WIDTH = 2.0f;
// The progress of a load: a bar of this share of the canvas's width.
static const double PROGRESS_BAR_SHARE = 0.6;
static const double PROGRESS_BAR_HEIGHT = 14.0;
static const double PROGRESS_GREY = 0.35;

// The ball's outline: vertices of the loop and the angle step between them (a fixed
// step, a little short of 2 pi / 32, so the loop closes with a slightly longer last chord).
static const int BALL_CIRCLE_VERTICES = 32;
static const double BALL_CIRCLE_STEP = 0.19635;
static const double BALL_GREY = 0.5;

// ---- Lifecycle ----

void viewInit(View *s) {
  memset(s, 0, sizeof *s);
  s->showCube = 1;
  s->pointSize = VIEW_POINT_SIZE_MIN;
  s->zoom = 1.0;
  s->turn = matIdentity();
  s->pathChoice = -1;
  s->pathForced = -1;
}

void viewRelease(View *s) {
  free(s->savedRgb);
  free(s->savedDepth);
  s->savedRgb = nullptr;
  s->savedDepth = nullptr;
  s->savedValid = 0;
  ballDestroy(s->ball);
  s->ball = nullptr;
  viewPointsChanged(s);
}

void viewPointsChanged(View *s) {
  s->savedValid = 0;
  cloudForget(s);
}

// ---- Set-up ----

void viewMakeCheckerTexture(unsigned char *image) {
  for (int i = 0; i < CHECKER_SIZE; i++) {
    for (int j = 0; j < CHECKER_SIZE; j++) {
      bool white = ((i & CHECKER_SQUARE_BIT) != 0) != ((j & CHECKER_SQUARE_BIT) != 0);
      unsigned char *texel = image + 3 * (i * CHECKER_SIZE + j);
      texel[0] = texel[1] = texel[2] = white ? 255 : 0;
    }
  }
}

void viewInitGL() {
  unsigned char checkerImage[CHECKER_SIZE * CHECKER_SIZE * 3];
  viewMakeCheckerTexture(checkerImage);
  // Rows of 192 bytes are already 4-byte aligned: no pixel-store settings needed.
  glTexImage2D(GL_TEXTURE_2D, 0, 3, CHECKER_SIZE, CHECKER_SIZE, 0, GL_RGB, GL_UNSIGNED_BYTE,
               checkerImage);
  glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP);
  glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP);
  glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  // The environment stays GL_MODULATE: white squares show the faces' colour gradient.
  VIEW_GL_CHECK("viewInitGL");
}

// ---- Camera ----

int viewSetupCamera(View *s, double x, double y, double z, double radius) {
  if (!(radius >= CAMERA_RADIUS_TOL)) radius = CAMERA_MIN_RADIUS;
  s->viewCenter[0] = x;
  s->viewCenter[1] = y;
  s->viewCenter[2] = z;
  s->viewRadius = radius;
  s->eye[0] = x;
  s->eye[1] = y;
  s->eye[2] = z + CAMERA_EYE_DISTANCE * radius;
  s->up[0] = 0.0;
  s->up[1] = 1.0;
  s->up[2] = 0.0;
  s->zNear = CAMERA_NEAR * radius;
  s->zFar = CAMERA_FAR * radius;
  s->fovy = CAMERA_FOVY;
  s->zoom = 1.0;
  s->pan[0] = s->pan[1] = 0.0;
  s->turn = matIdentity();

  Vector ze = vecNormalize(vecMake(s->eye[0] - x, s->eye[1] - y, s->eye[2] - z, 1.0));
  Vector xe = vecNormalize(vecCross(vecMake(0.0, 1.0, 0.0, 1.0), ze));
  Vector ye = vecNormalize(vecCross(ze, xe));
  RotationBall *fresh = ballCreate(0, 0, 1, xe, ye, ze);
  PROBE("camera radius %g\n", s->viewRadius);
  // Out of memory: the old ball (same circle, older frame) is better than none.
  if (!fresh) return 0;
  ballDestroy(s->ball);
  s->ball = fresh;
  resize_cb(nullptr, s, (int)s->canvasWidth, (int)s->canvasHeight);
  return 1;
}

void viewLoadProjection(const View *s) {
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  // A canvas without area (minimised) gets a square aspect instead of a division by 0.
  double w = s->canvasWidth, h = s->canvasHeight;
  double aspect = w >= 1.0 && h >= 1.0 ? w / h : 1.0;
  if (s->zoom != 1.0) glScaled(s->zoom, s->zoom, 1.0);
  if (s->orthographic) {
    // The box spans the radius across the shorter side.
    double halfW = s->viewRadius, halfH = s->viewRadius;
    if (aspect >= 1.0) halfW *= aspect;
    else halfH /= aspect;
    glOrtho(-halfW, halfW, -halfH, halfH, s->zNear, s->zFar);
  } else {
    // The field is fovy across the shorter side.
    double fovy = s->fovy;
    if (aspect < 1.0) fovy = 2.0 * std::atan(std::tan(fovy * ALG_PI / 360.0) / aspect) * 180.0 / ALG_PI;
    gluPerspective(fovy, aspect, s->zNear, s->zFar);
  }
  VIEW_GL_CHECK("viewLoadProjection");
}

void viewRotateAboutCenter(View *s, Matrix rotation) {
  const double *c = s->viewCenter;
  s->turn = matMultiply(s->turn, matMultiply(matTranslation(c[0], c[1], c[2]),
                                             matMultiply(rotation, matTranslation(-c[0], -c[1], -c[2]))));
}

void viewReset(View *s) {
  s->turn = matIdentity();
  s->zoom = 1.0;
  s->pan[0] = s->pan[1] = 0.0;
}

double viewUnitsPerPixel(const View *s) {
  double w = s->canvasWidth, h = s->canvasHeight;
  double shorter = w < h ? w : h;
  if (shorter < 1.0) shorter = 1.0;
  // Half the shorter side spans the radius (orthographic) or the field at the centre's
  // distance (perspective).
  double half = s->orthographic ? s->viewRadius
                                : CAMERA_EYE_DISTANCE * s->viewRadius * std::tan(s->fovy * ALG_PI / 360.0);
  return 2.0 * half / shorter / s->zoom;
}

void viewPan(View *s, int dx, int dy) {
  double unit = viewUnitsPerPixel(s);
  s->pan[0] += dx * unit;
  s->pan[1] += dy * unit;
}

int viewFit(View *s, const double centre[3], double radius) {
  // The turn's rotation stays; its translation belonged to the old centre.
  Matrix rotation = s->turn;
  double *m = (double *)matData(&rotation);
  m[12] = m[13] = m[14] = 0.0;
  if (!viewSetupCamera(s, centre[0], centre[1], centre[2], radius)) return 0;
  viewRotateAboutCenter(s, rotation);
  // The ball's eye axes follow the kept rotation, as after the drags that made it.
  ballFollow(s->ball, rotation);
  return 1;
}

void viewZoom(View *s, int notches) {
  double zoom = s->zoom * std::pow(VIEW_ZOOM_STEP, notches);
  if (zoom < VIEW_ZOOM_MIN) zoom = VIEW_ZOOM_MIN;
  if (zoom > VIEW_ZOOM_MAX) zoom = VIEW_ZOOM_MAX;
  s->zoom = zoom;
}

// ---- Drawing ----

void resize_cb(Fl_Gl_Window *, View *s, int width, int height) {
  // The toolkit may report a negative size for a window squeezed below its minimum.
  if (width < 0) width = 0;
  if (height < 0) height = 0;
  s->canvasWidth = width;
  s->canvasHeight = height;
  // The ball's outline is the circle inscribed in the largest centred square.
  int radius = (width < height ? width : height) / 2;
  if (s->ball) ballPlace(s->ball, width / 2, height / 2, radius >= 1 ? radius : 1);
}

// The progress of a load: a bar across the middle of the canvas (the status line says
// what is loading).
static void drawProgress(const View *s, int width, int height) {
  glDisable(GL_DEPTH_TEST);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  gluOrtho2D(0.0, width, 0.0, height);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  double barWidth = width * PROGRESS_BAR_SHARE, x0 = (width - barWidth) / 2, y0 = height / 2.0;
  glColor3d(PROGRESS_GREY, PROGRESS_GREY, PROGRESS_GREY);
  if (s->progress >= 0.0) {
    glRectd(x0, y0, x0 + barWidth * (s->progress < 1.0 ? s->progress : 1.0), y0 + PROGRESS_BAR_HEIGHT);
  }
  glBegin(GL_LINE_LOOP);
  glVertex2d(x0, y0);
  glVertex2d(x0 + barWidth, y0);
  glVertex2d(x0 + barWidth, y0 + PROGRESS_BAR_HEIGHT);
  glVertex2d(x0, y0 + PROGRESS_BAR_HEIGHT);
  glEnd();
}

// The frame's matrices: the projection, then the pan, the look-at and the turn.
static void loadMatrices(const View *s) {
  glViewport(0, 0, (int)s->canvasWidth, (int)s->canvasHeight);
  viewLoadProjection(s);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  if (s->pan[0] != 0.0 || s->pan[1] != 0.0) glTranslated(s->pan[0], s->pan[1], 0.0);
  gluLookAt(s->eye[0], s->eye[1], s->eye[2], s->viewCenter[0], s->viewCenter[1], s->viewCenter[2], s->up[0],
            s->up[1], s->up[2]);
  Matrix turn = s->turn;
  glMultMatrixd(matData(&turn));
}

// The picked points, over everything, and the segment between two of them.
static void drawMarks(const View *s) {
  if (s->markCount == 0) return;
  glDisable(GL_DEPTH_TEST);
  glColor3dv(MARK_COLOUR);
  if (s->markCount == 2) {
    glLineWidth(MARK_LINE_WIDTH);
    glBegin(GL_LINES);
    glVertex3dv(s->marks[0]);
    glVertex3dv(s->marks[1]);
    glEnd();
    glLineWidth(1.0f);
  }
  glPointSize(MARK_SIZE);
  glBegin(GL_POINTS);
  for (int i = 0; i < s->markCount; i++) glVertex3dv(s->marks[i]);
  glEnd();
  glEnable(GL_DEPTH_TEST);
}

// Keeps the frame just drawn (colour and depth) when the set is large and whole.
static void saveFrame(View *s, int width, int height) {
  size_t size = s->points ? (s->points->triangles && s->surfaceMode != VIEW_SURFACE_POINTS ? s->points->triangleCount
                                                                                          : s->points->count)
                          : 0;
  if (s->showCube || !s->pointsLoaded || size < VIEW_SAVE_FRAME_SIZE || s->dragging || s->zooming) return;
  if (s->savedWidth != width || s->savedHeight != height || !s->savedRgb) {
    free(s->savedRgb);
    free(s->savedDepth);
    s->savedRgb = (unsigned char *)malloc((size_t)width * height * 3);
    s->savedDepth = (float *)malloc((size_t)width * height * sizeof(float));
    s->savedWidth = width;
    s->savedHeight = height;
    if (!s->savedRgb || !s->savedDepth) {
      free(s->savedRgb);
      free(s->savedDepth);
      s->savedRgb = nullptr;
      s->savedDepth = nullptr;
      return;
    }
  }
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, width, height, GL_RGB, GL_UNSIGNED_BYTE, s->savedRgb);
  glReadPixels(0, 0, width, height, GL_DEPTH_COMPONENT, GL_FLOAT, s->savedDepth);
  s->savedValid = glGetError() == GL_NO_ERROR;
}

// Paints the saved frame back; false when there is none of this size.
static bool restoreFrame(View *s, int width, int height) {
  if (!s->savedValid || s->savedWidth != width || s->savedHeight != height) return false;
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  gluOrtho2D(0.0, width, 0.0, height);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glRasterPos2i(0, 0);
  glDisable(GL_DEPTH_TEST);
  glDrawPixels(width, height, GL_RGB, GL_UNSIGNED_BYTE, s->savedRgb);
  glEnable(GL_DEPTH_TEST);
  glDepthFunc(GL_ALWAYS);
  glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
  glDrawPixels(width, height, GL_DEPTH_COMPONENT, GL_FLOAT, s->savedDepth);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  glDepthFunc(GL_LESS);
  glFlush();
  PROBE("frame restored\n");
  return glGetError() == GL_NO_ERROR;
}

void repaint_cb(Fl_Gl_Window *self, View *s) {
  // Only uncovered, nothing changed: the saved frame, if there is one.
  const bool exposeOnly = self->damage() == FL_DAMAGE_EXPOSE;
  if (!exposeOnly) s->savedValid = 0;
  self->make_current();
  if (!self->context_valid()) {
    // A new context: nothing of the old one's state survives.
    viewInitGL();
    s->pathChoice = -1;
    s->buffers[0] = s->buffers[1] = 0;
    s->bufferValid[0] = s->bufferValid[1] = 0;
    self->context_valid(1);
  }
  int width = (int)s->canvasWidth, height = (int)s->canvasHeight;
  glViewport(0, 0, width, height);
  if (exposeOnly && !s->busy && restoreFrame(s, width, height)) return;
  if (s->busy) {
    glClearColor(1.0f, 1.0f, 1.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    if (width >= 1 && height >= 1) drawProgress(s, width, height);
    glFlush();
    VIEW_GL_CHECK("progress");
    return;
  }
  glEnable(GL_DEPTH_TEST);
  loadMatrices(s);
  const float *back = BACKGROUNDS[s->background];
  glClearColor(back[0], back[1], back[2], 1.0f);
  size_t n = s->points ? s->points->count : 0;
  bool surface = s->points && s->points->triangles && s->surfaceMode != VIEW_SURFACE_POINTS;
  if (!s->showCube && s->pointsLoaded && !surface && s->pathForced < 0 && s->pathChoice < 0 &&
      n >= VIEW_MEASURE_POINTS) {
    // What was on the canvas goes before the paths are timed on it.
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glFlush();
    cloudMeasurePaths(s);
  }
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);

  // With eye-dome lighting the set goes first, so that the shading sees the set alone;
  // the mark and the outline come over it.
  const bool shaded = s->eyeDome && !s->showCube && s->pointsLoaded && width >= 1 && height >= 1;
  if (shaded) {
    cloudDraw(s);
    shadeEyeDome(width, height, s->zNear, s->zFar, s->orthographic);
  }
  glPointSize(CENTER_MARK_SIZE);
  glBegin(GL_POINTS);
  glColor3f(CENTER_MARK_GREY, CENTER_MARK_GREY, CENTER_MARK_GREY);
  glVertex3d(s->viewCenter[0], s->viewCenter[1], s->viewCenter[2]);
  glEnd();

  // The outline's pixel box is empty on a canvas without area; OpenGL would reject it.
  if (s->ball && width >= 1 && height >= 1) viewDrawBall(s->ball, width, height);

  if (s->showCube) {
    viewDrawCube();
  } else if (s->pointsLoaded) {
    if (!shaded) cloudDraw(s);
    drawMarks(s);
  }
  glFlush();
  if (width >= 1 && height >= 1) saveFrame(s, width, height);
  VIEW_GL_CHECK("repaint_cb");
}

int viewPlaceUnder(Fl_Gl_Window *self, View *s, int x, int y, double place[3], double *pixelSize) {
  int width = (int)s->canvasWidth, height = (int)s->canvasHeight;
  if (width < 1 || height < 1 || s->busy) return 0;
  self->make_current();
  loadMatrices(s);
  // The depth of the last frame around the pointer; the drawn pixel nearest to it wins.
  const int r = VIEW_PICK_PIXELS, side = 2 * r + 1;
  float depth[side * side];
  int x0 = x - r, y0 = y - r;
  for (int i = 0; i < side * side; i++) depth[i] = 1.0f;
  int rx0 = x0 < 0 ? 0 : x0, ry0 = y0 < 0 ? 0 : y0;
  int rx1 = x0 + side > width ? width : x0 + side, ry1 = y0 + side > height ? height : y0 + side;
  if (rx1 <= rx0 || ry1 <= ry0) return 0;
  float patch[side * side];
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadBuffer(GL_FRONT);
  glReadPixels(rx0, ry0, rx1 - rx0, ry1 - ry0, GL_DEPTH_COMPONENT, GL_FLOAT, patch);
  for (int row = ry0; row < ry1; row++)
    for (int col = rx0; col < rx1; col++) depth[(row - y0) * side + (col - x0)] = patch[(row - ry0) * (rx1 - rx0) + (col - rx0)];
  int best = -1, bestDistance = 0;
  for (int row = 0; row < side; row++)
    for (int col = 0; col < side; col++) {
      if (!(depth[row * side + col] < 1.0f)) continue;
      int d = (row - r) * (row - r) + (col - r) * (col - r);
      if (best < 0 || d < bestDistance) {
        best = row * side + col;
        bestDistance = d;
      }
    }
  if (best < 0) return 0;
  double model[16], projection[16];
  GLint viewport[4];
  glGetDoublev(GL_MODELVIEW_MATRIX, model);
  glGetDoublev(GL_PROJECTION_MATRIX, projection);
  glGetIntegerv(GL_VIEWPORT, viewport);
  double px = x0 + best % side + 0.5, py = y0 + best / side + 0.5, pz = depth[best];
  double next[3];
  if (gluUnProject(px, py, pz, model, projection, viewport, &place[0], &place[1], &place[2]) != GL_TRUE ||
      gluUnProject(px + 1.0, py, pz, model, projection, viewport, &next[0], &next[1], &next[2]) != GL_TRUE)
    return 0;
  *pixelSize = std::sqrt((next[0] - place[0]) * (next[0] - place[0]) + (next[1] - place[1]) * (next[1] - place[1]) +
                         (next[2] - place[2]) * (next[2] - place[2]));
  return 1;
}

int viewReadCanvas(Fl_Gl_Window *self, View *s, unsigned char *rgb) {
  int width = (int)s->canvasWidth, height = (int)s->canvasHeight;
  if (width < 1 || height < 1) return 0;
  self->make_current();
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadBuffer(GL_FRONT);
  glReadPixels(0, 0, width, height, GL_RGB, GL_UNSIGNED_BYTE, rgb);
  return glGetError() == GL_NO_ERROR;
}

void viewDrawCube() {
  glEnable(GL_TEXTURE_2D);
  for (int f = 0; f < 6; f++) viewDrawCubeFace(cubeFaces[f][0], cubeFaces[f][1], cubeFaces[f][2], cubeFaces[f][3]);
  glDisable(GL_TEXTURE_2D);
}

void viewDrawCubeFace(int a, int b, int c, int d) {
  const int corners[4] = {a, b, c, d};
  glBegin(GL_POLYGON);
  for (int k = 0; k < 4; k++) {
    glColor3dv(cubeColors[corners[k]]);
    glTexCoord2dv(faceTexCoords[k]);
    glVertex3dv(cubeVertices[corners[k]]);
  }
  glEnd();
}

void viewDrawBall(const RotationBall *ball, int width, int height) {
  glMatrixMode(GL_MODELVIEW);
  glPushMatrix();
  glLoadIdentity();
  glMatrixMode(GL_PROJECTION);
  glPushMatrix();
  glLoadIdentity();
  gluOrtho2D(0.0, width, 0.0, height);
  glColor3d(BALL_GREY, BALL_GREY, BALL_GREY);
  glBegin(GL_LINE_LOOP);
  double a = 0.0;
  for (int i = 0; i < BALL_CIRCLE_VERTICES; i++) {
    glVertex2d(ball->cx + ball->radius * std::cos(a), ball->cy + ball->radius * std::sin(a));
    a += BALL_CIRCLE_STEP;
  }
  glEnd();
  glPopMatrix();
  glMatrixMode(GL_MODELVIEW);
  glPopMatrix();
}

#if !defined(NDEBUG) || defined(ORBISCOPE_PROBE)
void viewCheckGL(const char *where, const char *file, int line) {
  for (GLenum err = glGetError(); err != GL_NO_ERROR; err = glGetError())
    fprintf(stderr, "GL error 0x%04x in %s (%s:%d)\n", (unsigned)err, where, file, line);
}
#endif
