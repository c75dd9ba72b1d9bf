#include "viewer/view.h"

#include <FL/Fl.H>
#include <FL/Fl_Gl_Window.H>
#include <GL/gl.h>
#include <GL/glext.h>
#include <GL/glu.h>
#include <GL/glx.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "viewer/mesh.h"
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
static const double POINT_GREY = 0.3;
// The progress of a load: a bar of this share of the canvas's width.
static const double PROGRESS_BAR_SHARE = 0.6;
static const double PROGRESS_BAR_HEIGHT = 14.0;
static const double PROGRESS_GREY = 0.35;
static const float POINT_GREY_F = (float)POINT_GREY;

// Height colours: matplotlib's viridis sampled at nine evenly spaced places, from low
// (dark violet) to high (yellow), linearly interpolated between them.
static const int RAMP_STOPS = 9;
static const double RAMP[RAMP_STOPS][3] = {
    {0.267004, 0.004874, 0.329415}, {0.282623, 0.140926, 0.457517}, {0.229739, 0.322361, 0.545706},
    {0.172719, 0.448791, 0.557885}, {0.127568, 0.566949, 0.550556}, {0.134692, 0.658636, 0.517649},
    {0.266941, 0.748751, 0.440573}, {0.477504, 0.821444, 0.318195}, {0.993248, 0.906157, 0.143936},
};

// The ball's outline: vertices of the loop and the angle step between them (a fixed
// step, a little short of 2 pi / 32, so the loop closes with a slightly longer last chord).
static const int BALL_CIRCLE_VERTICES = 32;
static const double BALL_CIRCLE_STEP = 0.19635;
static const double BALL_GREY = 0.5;

// Drawing paths are timed in this many rounds; the best time of each path counts.
static const int MEASURE_ROUNDS = 3;
// The arrays are drawn in pieces of this many points: a software renderer rasterizes
// one piece while the next is sent, as it does with immediate mode's batches (and
// glDrawArrays takes an int count).
static const size_t DRAW_PIECE = (size_t)1 << 16;

// ---- Module state: the buffer-object entry points, fetched once per process ----
typedef void (*GenBuffersFn)(GLsizei, GLuint *);
typedef void (*BindBufferFn)(GLenum, GLuint);
typedef void (*BufferDataFn)(GLenum, GLsizeiptr, const void *, GLenum);
static GenBuffersFn genBuffers = nullptr;
static BindBufferFn bindBuffer = nullptr;
static BufferDataFn bufferData = nullptr;
static int buffersLooked = 0;
// ----------------------------------------------------------------

static const unsigned char *pointColours(View *s);
static void choosePath(View *s, const unsigned char *colours, size_t stride);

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
  ballDestroy(s->ball);
  s->ball = nullptr;
  viewPointsChanged(s);
}

void viewPointsChanged(View *s) {
  free(s->thinTriangles);
  s->thinTriangles = nullptr;
  s->thinCount = 0;
  s->thinValid = 0;
  free(s->colours);
  s->colours = nullptr;
  s->coloursValid = 0;
  free(s->greys);
  s->greys = nullptr;
  s->greysValid = 0;
  s->bufferValid[0] = s->bufferValid[1] = 0;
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

void repaint_cb(Fl_Gl_Window *self, View *s) {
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
  if (s->busy) {
    glClearColor(1.0f, 1.0f, 1.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    if (width >= 1 && height >= 1) drawProgress(s, width, height);
    glFlush();
    VIEW_GL_CHECK("progress");
    return;
  }
  glEnable(GL_DEPTH_TEST);
  viewLoadProjection(s);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  gluLookAt(s->eye[0], s->eye[1], s->eye[2], s->viewCenter[0], s->viewCenter[1], s->viewCenter[2], s->up[0],
            s->up[1], s->up[2]);
  glMultMatrixd(matData(&s->turn));

  glClearColor(1.0f, 1.0f, 1.0f, 1.0f);
  size_t n = s->points ? s->points->count : 0;
  bool surface = s->points && s->points->triangles && s->surfaceMode != VIEW_SURFACE_POINTS;
  if (!s->showCube && s->pointsLoaded && !surface && s->pathForced < 0 && s->pathChoice < 0 &&
      n >= VIEW_MEASURE_POINTS) {
    glPointSize((float)s->pointSize);
    // What was on the canvas goes before the paths are timed on it.
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glFlush();
    glColor3d(POINT_GREY, POINT_GREY, POINT_GREY);
    choosePath(s, pointColours(s), (n + VIEW_DRAG_POINTS - 1) / VIEW_DRAG_POINTS);
  }
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);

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
    viewDrawPointSet(s);
  }
  glFlush();
  VIEW_GL_CHECK("repaint_cb");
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

void viewHeightColour(double t, unsigned char rgb[3]) {
  if (!(t > 0.0)) t = 0.0;
  if (t > 1.0) t = 1.0;
  double at = t * (RAMP_STOPS - 1);
  int i = (int)at;
  if (i >= RAMP_STOPS - 1) i = RAMP_STOPS - 2;
  double f = at - i;
  for (int k = 0; k < 3; k++) {
    double v = RAMP[i][k] + f * (RAMP[i + 1][k] - RAMP[i][k]);
    rgb[k] = (unsigned char)std::lround(255.0 * v);
  }
}

// The colours the points are drawn with: height colours, the file's own, or null for
// the one grey.
static const unsigned char *pointColours(View *s) {
  const PointSet *p = s->points;
  if (!s->heightColours) return p->rgb;
  if (!s->coloursValid) {
    free(s->colours);
    s->colours = (unsigned char *)malloc(3 * p->count);
    s->coloursValid = 1;
    s->bufferValid[1] = 0;
    if (s->colours) {
      float lo = p->xyz[1], hi = p->xyz[1];
      for (size_t i = 0; i < p->count; i++) {
        float y = p->xyz[3 * i + 1];
        if (y < lo) lo = y;
        if (y > hi) hi = y;
      }
      double span = (double)hi - lo;
      for (size_t i = 0; i < p->count; i++)
        viewHeightColour(span > 0.0 ? (p->xyz[3 * i + 1] - (double)lo) / span : 0.5, s->colours + 3 * i);
    }
  }
  // Out of memory: the seed's grey.
  return s->colours;
}

// The seed's grey, once per point, as the vertex arrays take it; null when no memory.
static const float *greyColours(View *s) {
  const PointSet *p = s->points;
  if (!s->greysValid) {
    free(s->greys);
    s->greys = (float *)malloc(3 * p->count * sizeof(float));
    s->greysValid = 1;
    s->bufferValid[1] = 0;
    if (s->greys)
      for (size_t i = 0; i < 3 * p->count; i++) s->greys[i] = POINT_GREY_F;
  }
  return s->greys;
}

static void lookUpBuffers() {
  if (buffersLooked) return;
  buffersLooked = 1;
  const char *version = (const char *)glGetString(GL_VERSION);
  int major = 0, minor = 0;
  if (!version || sscanf(version, "%d.%d", &major, &minor) != 2 || major * 10 + minor < 15) return;
  genBuffers = (GenBuffersFn)glXGetProcAddressARB((const GLubyte *)"glGenBuffers");
  bindBuffer = (BindBufferFn)glXGetProcAddressARB((const GLubyte *)"glBindBuffer");
  bufferData = (BufferDataFn)glXGetProcAddressARB((const GLubyte *)"glBufferData");
  if (!genBuffers || !bindBuffer || !bufferData) genBuffers = nullptr;
}

// The coordinates (which 0) or colours (which 1) in their buffer object; false when the
// context offers none.
static bool fillBuffer(View *s, int which, const void *data, size_t bytes) {
  lookUpBuffers();
  if (!genBuffers) return false;
  if (!s->buffers[which]) genBuffers(1, &s->buffers[which]);
  if (!s->buffers[which]) return false;
  if (!s->bufferValid[which] || s->bufferSource[which] != data) {
    s->bufferSource[which] = data;
    bindBuffer(GL_ARRAY_BUFFER, s->buffers[which]);
    bufferData(GL_ARRAY_BUFFER, (GLsizeiptr)bytes, data, GL_STATIC_DRAW);
    bindBuffer(GL_ARRAY_BUFFER, 0);
    s->bufferValid[which] = glGetError() == GL_NO_ERROR;
  }
  return s->bufferValid[which];
}

// Every stride-th point of the set by one path; false when the path is not offered.
// Without colours the points get the seed's grey as a colour of their own, as the seed
// gave it: OpenGL rounds a colour that varies per vertex a little differently from one
// set once, and the picture stays the seed's to the last bit.
static bool sendPoints(View *s, int path, const unsigned char *colours, size_t stride) {
  const PointSet *p = s->points;
  size_t n = p->count;
  if (path == VIEW_PATH_IMMEDIATE) {
    glBegin(GL_POINTS);
    if (colours) {
      for (size_t i = 0; i < n; i += stride) {
        glColor3ubv(colours + 3 * i);
        glVertex3fv(p->xyz + 3 * i);
      }
    } else {
      for (size_t i = 0; i < n; i += stride) {
        glColor3f(POINT_GREY_F, POINT_GREY_F, POINT_GREY_F);
        glVertex3fv(p->xyz + 3 * i);
      }
    }
    glEnd();
    return true;
  }
  // The arrays: colour bytes, or the grey as floats (a constant colour when no memory).
  const void *colourData = colours;
  GLenum colourType = GL_UNSIGNED_BYTE;
  size_t colourSize = 3;
  if (!colours) {
    colourData = greyColours(s);
    colourType = GL_FLOAT;
    colourSize = 3 * sizeof(float);
  }
  const char *xyzBase = (const char *)p->xyz, *rgbBase = (const char *)colourData;
  if (path == VIEW_PATH_BUFFER) {
    if (!fillBuffer(s, 0, p->xyz, 3 * n * sizeof(float))) return false;
    if (colourData && !fillBuffer(s, 1, colourData, colourSize * n)) return false;
    xyzBase = rgbBase = nullptr;  // offsets into the buffers
  }
  glEnableClientState(GL_VERTEX_ARRAY);
  if (colourData) glEnableClientState(GL_COLOR_ARRAY);
  size_t drawn = (n + stride - 1) / stride;
  for (size_t first = 0; first < drawn; first += DRAW_PIECE) {
    size_t count = drawn - first < DRAW_PIECE ? drawn - first : DRAW_PIECE;
    if (path == VIEW_PATH_BUFFER) bindBuffer(GL_ARRAY_BUFFER, s->buffers[0]);
    glVertexPointer(3, GL_FLOAT, (GLsizei)(stride * 3 * sizeof(float)), xyzBase + first * stride * 3 * sizeof(float));
    if (colourData) {
      if (path == VIEW_PATH_BUFFER) bindBuffer(GL_ARRAY_BUFFER, s->buffers[1]);
      glColorPointer(3, colourType, (GLsizei)(stride * colourSize), rgbBase + first * stride * colourSize);
    }
    glDrawArrays(GL_POINTS, 0, (GLsizei)count);
  }
  if (path == VIEW_PATH_BUFFER) bindBuffer(GL_ARRAY_BUFFER, 0);
  glDisableClientState(GL_COLOR_ARRAY);
  glDisableClientState(GL_VERTEX_ARRAY);
  return true;
}

// Times each path on the drag subset and keeps the fastest, by its best of a few
// rounds (other processes only ever add time). The trials are drawn before the frame's
// clear, so the frame covers them.
static void choosePath(View *s, const unsigned char *colours, size_t stride) {
  double best[VIEW_PATH_COUNT];
  bool offered[VIEW_PATH_COUNT];
  for (int path = 0; path < VIEW_PATH_COUNT; path++) {
    best[path] = -1.0;
    offered[path] = sendPoints(s, path, colours, stride);  // also fills a buffer before its timing
  }
  for (int round = 0; round < MEASURE_ROUNDS; round++) {
    for (int path = 0; path < VIEW_PATH_COUNT; path++) {
      if (!offered[path]) continue;
      glFinish();
      auto t0 = std::chrono::steady_clock::now();
      sendPoints(s, path, colours, stride);
      glFinish();
      double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      if (best[path] < 0.0 || t < best[path]) best[path] = t;
    }
  }
  s->pathChoice = VIEW_PATH_IMMEDIATE;
  for (int path = 0; path < VIEW_PATH_COUNT; path++)
    if (offered[path] && best[path] < best[s->pathChoice]) s->pathChoice = path;
  PROBE("point path %d\n", s->pathChoice);
}

// The surface, whole or (while the view moves) every k-th triangle; edges over it.
static void drawSurface(View *s) {
  const PointSet *p = s->points;
  const uint32_t *triangles = p->triangles;
  size_t count = p->triangleCount;
  if ((s->dragging || s->zooming) && count > VIEW_DRAG_TRIANGLES) {
    if (!s->thinValid) {
      s->thinTriangles = meshThinned(p->triangles, count, (count + VIEW_DRAG_TRIANGLES - 1) / VIEW_DRAG_TRIANGLES,
                                     &s->thinCount);
      s->thinValid = 1;
    }
    // Out of memory: the whole surface.
    if (s->thinTriangles) {
      triangles = s->thinTriangles;
      count = s->thinCount;
    }
  }
  shadeDrawSurface(p->xyz, p->normals, pointColours(s), triangles, count);
  if (s->surfaceMode == VIEW_SURFACE_EDGES) shadeDrawEdges(p->xyz, triangles, count);
  if (count != s->lastDrawn) PROBE("frame %zu triangles\n", count);
  s->lastDrawn = count;
}

void viewDrawPointSet(View *s) {
  const PointSet *p = s->points;
  glPointSize((float)s->pointSize);
  size_t n = p ? p->count : 0;
  size_t stride = (s->dragging || s->zooming) && n > VIEW_DRAG_POINTS ? (n + VIEW_DRAG_POINTS - 1) / VIEW_DRAG_POINTS : 1;
  if (n > 0 && p->triangles && s->surfaceMode != VIEW_SURFACE_POINTS) {
    drawSurface(s);
  } else if (n > 0) {
    const unsigned char *colours = pointColours(s);
    glColor3d(POINT_GREY, POINT_GREY, POINT_GREY);
    // Below the measured size every path costs about the same: the seed's immediate mode.
    int path = VIEW_PATH_IMMEDIATE;
    if (s->pathForced >= 0) path = s->pathForced;
    else if (n >= VIEW_MEASURE_POINTS && s->pathChoice >= 0) path = s->pathChoice;
    if (!sendPoints(s, path, colours, stride)) sendPoints(s, VIEW_PATH_IMMEDIATE, colours, stride);
  }
  if (!(n > 0 && p->triangles && s->surfaceMode != VIEW_SURFACE_POINTS)) {
    size_t drawn = (n + stride - 1) / stride;
    if (drawn != s->lastDrawn) PROBE("frame %zu points\n", drawn);
    s->lastDrawn = drawn;
  }
  if (!s->showAxes || !p) return;

  // The axes start at the points' mean, not at the view centre.
  const double *axes[3] = {p->e1, p->e2, p->e3};
  static const double axisColors[3][3] = {{1.0, 0.0, 0.0}, {0.0, 1.0, 0.0}, {0.0, 0.0, 1.0}};
  const double *centroid = p->centroid;
  double length = s->viewRadius;
  glBegin(GL_LINES);
  for (int k = 0; k < 3; k++) {
    glColor3dv(axisColors[k]);
    glVertex3dv(centroid);
    glVertex3d(centroid[0] + length * axes[k][0], centroid[1] + length * axes[k][1],
               centroid[2] + length * axes[k][2]);
  }
  glEnd();
}

#if !defined(NDEBUG) || defined(ORBISCOPE_PROBE)
void viewCheckGL(const char *where, const char *file, int line) {
  for (GLenum err = glGetError(); err != GL_NO_ERROR; err = glGetError())
    fprintf(stderr, "GL error 0x%04x in %s (%s:%d)\n", (unsigned)err, where, file, line);
}
#endif
