#include "scene.h"

#include <FL/Fl.H>
#include <FL/Fl_Gl_Window.H>
#include <GL/gl.h>
#include <GL/glu.h>

#include <cstdio>

#include "app.h"
#include "ball.h"
#include "pointset.h"
#include "probe.h"

// ---- Module state (the only mutable globals of this module) ----
double viewCenter[3] = {0.0, 0.0, 0.0};
double viewRadius = 0.0;
double eye[3] = {0.0, 0.0, 0.0};
double up[3] = {0.0, 0.0, 0.0};
double fovy = 0.0, zNear = 0.0, zFar = 0.0;
double canvasWidth = 0.0, canvasHeight = 0.0;

static const int CHECKER_SIZE = 64;  // texels on a side
static GLubyte checkerImage[CHECKER_SIZE][CHECKER_SIZE][3];
// ----------------------------------------------------------------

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
static const float POINT_SIZE = 1.0f;

// ---- Set-up ----

void initGL() {
  makeCheckerTexture();
  glEnable(GL_DEPTH_TEST);
  // Rows of 192 bytes are already 4-byte aligned: no pixel-store settings needed.
  glTexImage2D(GL_TEXTURE_2D, 0, 3, CHECKER_SIZE, CHECKER_SIZE, 0, GL_RGB, GL_UNSIGNED_BYTE,
               checkerImage);
  glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP);
  glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP);
  glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  // The environment stays GL_MODULATE: white squares show the faces' colour gradient.
  SCENE_GL_CHECK("initGL");
}

void makeCheckerTexture() {
  for (int i = 0; i < CHECKER_SIZE; i++) {
    for (int j = 0; j < CHECKER_SIZE; j++) {
      bool white = ((i & CHECKER_SQUARE_BIT) != 0) != ((j & CHECKER_SQUARE_BIT) != 0);
      GLubyte v = white ? 255 : 0;
      checkerImage[i][j][0] = v;
      checkerImage[i][j][1] = v;
      checkerImage[i][j][2] = v;
    }
  }
}

// ---- Camera ----

void setupCamera(double x, double y, double z, double radius) {
  if (!(radius >= CAMERA_RADIUS_TOL)) radius = CAMERA_MIN_RADIUS;
  viewCenter[0] = x;
  viewCenter[1] = y;
  viewCenter[2] = z;
  viewRadius = radius;
  eye[0] = x;
  eye[1] = y;
  eye[2] = z + CAMERA_EYE_DISTANCE * radius;
  up[0] = 0.0;
  up[1] = 1.0;
  up[2] = 0.0;
  zNear = CAMERA_NEAR * radius;
  zFar = CAMERA_FAR * radius;
  fovy = CAMERA_FOVY;

  Vector ze = vecNormalize(vecMake(eye[0] - x, eye[1] - y, eye[2] - z, 1.0));
  Vector xe = vecNormalize(vecCross(vecMake(0.0, 1.0, 0.0, 1.0), ze));
  Vector ye = vecNormalize(vecCross(ze, xe));
  RotationBall *fresh = ballCreate(BALL_CENTER_X, BALL_CENTER_Y, BALL_RADIUS, xe, ye, ze);
  // Out of memory: the old ball (same circle, older frame) is better than none.
  if (fresh) {
    ballDestroy(ball);
    ball = fresh;
  }

  canvas->make_current();
  glViewport(0, 0, (int)canvasWidth, (int)canvasHeight);
  glMatrixMode(GL_MODELVIEW);
  // Drop the view saved by an earlier set-up, so the stack never grows.
  GLint depth = 1;
  glGetIntegerv(GL_MODELVIEW_STACK_DEPTH, &depth);
  if (depth > 1) glPopMatrix();
  glLoadIdentity();
  gluLookAt(eye[0], eye[1], eye[2], viewCenter[0], viewCenter[1], viewCenter[2], up[0], up[1], up[2]);
  glPushMatrix();
  SCENE_GL_CHECK("setupCamera");
#ifdef ORBISCOPE_PROBE
  glGetIntegerv(GL_MODELVIEW_STACK_DEPTH, &depth);
  PROBE("modelview depth %d radius %g\n", (int)depth, viewRadius);
#endif
  loadProjection();
  repaint_cb(canvas);
  Fl::focus(canvas);
}

void loadProjection() {
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  if (orthographic) {
    glOrtho(-viewRadius, viewRadius, -viewRadius, viewRadius, zNear, zFar);
  } else {
    // A canvas without height (minimised) gets a square aspect instead of a division by 0.
    double aspect = canvasHeight >= 1.0 ? canvasWidth / canvasHeight : 1.0;
    gluPerspective(fovy, aspect, zNear, zFar);
  }
  SCENE_GL_CHECK("loadProjection");
}

void rotateAboutCenter(Matrix rotation) {
  glMatrixMode(GL_MODELVIEW);
  glTranslated(viewCenter[0], viewCenter[1], viewCenter[2]);
  glMultMatrixd(matData(&rotation));
  glTranslated(-viewCenter[0], -viewCenter[1], -viewCenter[2]);
}

void resetView() {
  glMatrixMode(GL_MODELVIEW);
  glPopMatrix();
  glPushMatrix();
}

// ---- Drawing ----

int repaint_cb(Fl_Gl_Window *self) {
  self->make_current();
  glClearColor(1.0f, 1.0f, 1.0f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);

  glPointSize(CENTER_MARK_SIZE);
  glBegin(GL_POINTS);
  glColor3f(CENTER_MARK_GREY, CENTER_MARK_GREY, CENTER_MARK_GREY);
  glVertex3d(viewCenter[0], viewCenter[1], viewCenter[2]);
  glEnd();

  // The outline's pixel box is empty on a canvas without area (before the first size
  // report, or minimised); OpenGL would reject it.
  if (canvasWidth >= 1.0 && canvasHeight >= 1.0) ballDraw(ball, (int)canvasWidth, (int)canvasHeight);

  if (showCube) {
    drawCube();
  } else if (pointsLoaded) {
    drawPointSet(showAxes, viewRadius);
  }
  glFlush();
  SCENE_GL_CHECK("repaint_cb");
  return APP_DEFAULT;
}

int resize_cb(Fl_Gl_Window *self, int width, int height) {
  self->make_current();
  glViewport(0, 0, width, height);
  glClearColor(1.0f, 1.0f, 1.0f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  canvasWidth = width;
  canvasHeight = height;
  SCENE_GL_CHECK("resize_cb");
  return APP_DEFAULT;
}

void drawCube() {
  glEnable(GL_TEXTURE_2D);
  for (int f = 0; f < 6; f++) drawCubeFace(cubeFaces[f][0], cubeFaces[f][1], cubeFaces[f][2], cubeFaces[f][3]);
  glDisable(GL_TEXTURE_2D);
}

void drawCubeFace(int a, int b, int c, int d) {
  const int corners[4] = {a, b, c, d};
  glBegin(GL_POLYGON);
  for (int k = 0; k < 4; k++) {
    glColor3dv(cubeColors[corners[k]]);
    glTexCoord2dv(faceTexCoords[k]);
    glVertex3dv(cubeVertices[corners[k]]);
  }
  glEnd();
}

void drawPointSet(int withAxes, double axisLength) {
  glPointSize(POINT_SIZE);
  glBegin(GL_POINTS);
  for (int i = 0; i < pointCount; i++) {
    glColor3d(POINT_GREY, POINT_GREY, POINT_GREY);
    glVertex3d(pointX[i], pointY[i], pointZ[i]);
  }
  glEnd();
  if (!withAxes) return;

  // The axes start at the points' mean, not at the view centre.
  const double *axes[3] = {e1, e2, e3};
  static const double axisColors[3][3] = {{1.0, 0.0, 0.0}, {0.0, 1.0, 0.0}, {0.0, 0.0, 1.0}};
  glBegin(GL_LINES);
  for (int k = 0; k < 3; k++) {
    glColor3dv(axisColors[k]);
    glVertex3dv(centroid);
    glVertex3d(centroid[0] + axisLength * axes[k][0], centroid[1] + axisLength * axes[k][1],
               centroid[2] + axisLength * axes[k][2]);
  }
  glEnd();
}

#ifndef NDEBUG
void sceneCheckGL(const char *where, const char *file, int line) {
  for (GLenum err = glGetError(); err != GL_NO_ERROR; err = glGetError())
    fprintf(stderr, "GL error 0x%04x in %s (%s:%d)\n", (unsigned)err, where, file, line);
}
#endif
