// view: what the viewer shows and how it hands it to OpenGL: the camera (look-at view,
// projection, rotation about the view centre, saved view, zoom), the fixed-pipeline set-up
// with its checkerboard texture, the test cube, the point set with its axes, the rotation
// ball's outline, and one frame of all of it.
//
// Functions:
//   Lifecycle  viewInit, viewRelease, viewPointsChanged
//   Camera     viewSetupCamera, viewRotateAboutCenter, viewReset, viewZoom, viewPan, viewFit,
//              viewUnitsPerPixel
//   Frame      repaint_cb, resize_cb (the canvas's callbacks, bound under these names)
//   Drawing    viewInitGL, viewMakeCheckerTexture, viewLoadProjection, viewDrawCube,
//              viewDrawCubeFace, viewDrawBall (the set itself: cloud.h)
//   Reading    viewPlaceUnder (what is drawn under the pointer), viewReadCanvas
//
// Contract:
//   - The View record holds the whole view: what is drawn, the camera, the ball, the
//     canvas size and what the drawing derives from the points. The application owns it
//     and passes it down; nothing here reads the application's state or prints.
//   - Only repaint_cb (called from the canvas's draw) touches OpenGL; it sets all the
//     state it needs on every frame, and the per-context state (texture, buffer) again
//     whenever the toolkit made a new context. The other operations change the record;
//     the caller asks for a redraw.
//   - Single-buffered canvas: a frame ends with glFlush, never a swap. An expose alone
//     (the toolkit uncovered the canvas; nothing changed) of a large set is painted from
//     the copy of its last full frame, colour and depth, so it costs no redraw.
//   - The view is the camera's look-at followed by `turn`, the drag rotations since the
//     last set-up; viewReset drops them. At 600 x 600 the picture is framed as a square
//     of the canvas; on other sizes that square is the largest centred one, so the
//     picture keeps its aspect and the ball's outline stays inscribed in it.
//
// Limits: the point set is drawn whole unless dragging (then at most VIEW_DRAG_POINTS);
// a point set of VIEW_MEASURE_POINTS or more has its drawing path timed on its first
// frame. Out of memory for derived colours draws the points grey instead.
#ifndef VIEWER_VIEW_H
#define VIEWER_VIEW_H

#include <cstddef>
#include <cstdint>

#include "viewer/ball.h"
#include "algebra/mat.h"
#include "viewer/pointset.h"

class Fl_Gl_Window;

// ---- Camera parameters ----
constexpr double CAMERA_FOVY = 60.0;            // degrees, field of the perspective across the shorter side
constexpr double CAMERA_EYE_DISTANCE = 2.0;     // eye = centre + (0, 0, this x radius)
constexpr double CAMERA_NEAR = 0.8;             // near plane at this x radius
constexpr double CAMERA_FAR = 10.0;             // far plane at this x radius
constexpr double CAMERA_CUBE_RADIUS = 1.73;     // frames the test cube
constexpr double CAMERA_EMPTY_RADIUS = 1.7320508075688772;  // sqrt 3, when a load read nothing
// A set whose points all coincide has radius 0; it is framed with this radius instead,
// so the eye does not sit on the centre with near and far planes at 0.
constexpr double CAMERA_MIN_RADIUS = 1.0;
constexpr double CAMERA_RADIUS_TOL = 1e-9;      // radii below this count as 0

// ---- Zoom (mouse wheel) ----
constexpr double VIEW_ZOOM_STEP = 1.25;        // picture scale per wheel notch
constexpr double VIEW_ZOOM_MIN = 1.0 / 64.0, VIEW_ZOOM_MAX = 64.0;

// ---- Points ----
constexpr int VIEW_POINT_SIZE_MIN = 1, VIEW_POINT_SIZE_MAX = 10;  // pixels
// While the ball is dragged at most about this many points are drawn, evenly spread.
constexpr size_t VIEW_DRAG_POINTS = 100000;
// ... and at most about this many triangles of a surface.
constexpr size_t VIEW_DRAG_TRIANGLES = 100000;

constexpr int VIEW_BACKGROUNDS = 3;
// A set of at least this many points (or triangles) keeps a copy of its last frame for
// exposes.
constexpr size_t VIEW_SAVE_FRAME_SIZE = 200000;
// Picking looks this many pixels around the pointer for something drawn.
constexpr int VIEW_PICK_PIXELS = 6;

// How a set with a surface is drawn (the w key cycles them).
constexpr int VIEW_SURFACE = 0;
constexpr int VIEW_SURFACE_EDGES = 1;
constexpr int VIEW_SURFACE_POINTS = 2;
constexpr int VIEW_SURFACE_MODES = 3;
// A set at least this large has the drawing paths timed once per context, on its first
// frame; smaller sets cost the same on every path.
constexpr size_t VIEW_MEASURE_POINTS = 200000;

// Ways of sending the points to OpenGL; which is fastest depends on the renderer.
enum ViewPointPath {
  VIEW_PATH_IMMEDIATE,  // glBegin/glVertex, one call per point
  VIEW_PATH_ARRAYS,     // client vertex arrays, one glDrawArrays
  VIEW_PATH_BUFFER,     // the coordinates in a buffer object, one glDrawArrays
  VIEW_PATH_COUNT
};

struct View {
  // What is drawn
  int showCube;            // the test cube; it has priority over the points
  int pointsLoaded;        // a point file was loaded; drawn when the cube is off
  int orthographic;        // 1 orthographic, 0 perspective
  int showAxes;            // the principal axes with the points
  int heightColours;       // points coloured by their height (world y)
  int pointSize;           // pixels, VIEW_POINT_SIZE_MIN..MAX
  int dragging;            // a first-button drag is under way: a subset of the points is drawn
  int zooming;             // a burst of wheel notches is under way: a subset too
  int surfaceMode;         // VIEW_SURFACE...: how a set with a surface is drawn
  int background;          // 0 white, 1 black, 2 mid grey (b cycles them)
  int eyeDome;             // eye-dome lighting of the set (e toggles it)
  int markCount;           // picked points marked (0, 1 or 2)
  double marks[2][3];
  const PointSet *points;  // the set drawn (the application's)

  // Camera
  double viewCenter[3];    // looked at; drags turn about it
  double viewRadius;       // radius of the region seen
  double eye[3], up[3];
  double fovy, zNear, zFar;
  double zoom;             // picture scale about the view centre, 1 after a set-up
  double pan[2];           // the picture's shift in eye coordinates (x right, y up), 0 after a set-up
  Matrix turn;             // drag rotations since the last set-up, about the view centre
  RotationBall *ball;      // replaced by every set-up; follows the canvas
  double canvasWidth, canvasHeight;  // as last reported by resize_cb; 0 before

  // Derived from the points by the drawing (kept between frames)
  int pathChoice;          // ViewPointPath in use, or -1 until measured
  int pathForced;          // ViewPointPath to use always, or -1 (the benchmark sets it)
  unsigned char *colours;  // height colours of the set, 3 bytes a point, or null
  int coloursValid;
  float *greys;            // the seed's grey per point, for the vertex arrays, or null
  int greysValid;
  unsigned buffers[2];     // buffer objects: coordinates, colours (0: none)
  int bufferValid[2];      // the buffer holds bufferSource's data
  const void *bufferSource[2];
  size_t lastDrawn;        // points (or triangles) sent in the last frame
  uint32_t *thinTriangles; // every k-th triangle, for frames while dragging, or null
  size_t thinCount;
  int thinValid;

  // The last full frame of a large set, to paint an expose (a tooltip or a dialog gone)
  // without drawing the set again
  unsigned char *savedRgb;
  float *savedDepth;
  int savedWidth, savedHeight, savedValid;

  // A load under way: the frame shows its progress instead of the scene
  int busy;
  double progress;         // 0..1, or < 0 while unknown
};

// Lifecycle
// viewInit: the start state (cube shown, perspective, point size 1, no ball yet).
void viewInit(View *s);
void viewRelease(View *s);      // the ball and the derived arrays
void viewPointsChanged(View *s);

// Camera (state only; the caller asks for a redraw)
// viewSetupCamera: 1, or 0 when memory for the new ball runs out (the old ball is kept).
int viewSetupCamera(View *s, double x, double y, double z, double radius);
void viewRotateAboutCenter(View *s, Matrix rotation);
void viewReset(View *s);
void viewZoom(View *s, int notches);  // > 0 nearer
// viewPan: shifts the picture by dx, dy pixels (x right, y up); the scene turns about
// its own centre wherever that is shown.
void viewPan(View *s, int dx, int dy);
// viewFit: a camera framing centre and radius that keeps the view's orientation.
int viewFit(View *s, const double centre[3], double radius);
// World units per pixel at the view centre's depth.
double viewUnitsPerPixel(const View *s);

// Frame (OpenGL; self's context is made current)
void repaint_cb(Fl_Gl_Window *self, View *s);
void resize_cb(Fl_Gl_Window *self, View *s, int width, int height);
void viewInitGL();
void viewMakeCheckerTexture(unsigned char *image);  // 64 x 64 texels of 3 bytes
void viewLoadProjection(const View *s);
void viewDrawCube();
void viewDrawCubeFace(int a, int b, int c, int d);
// viewDrawBall: the ball's grey outline as a 2D overlay; restores both matrices and
// leaves GL_MODELVIEW selected.
void viewDrawBall(const RotationBall *ball, int width, int height);

// Reading the canvas back
// viewPlaceUnder: the place in the scene drawn nearest to the pixel (x, y) (y up from the
// bottom), within VIEW_PICK_PIXELS, from the last frame's depth, and *pixelSize the
// length one pixel spans there; 0 when nothing is drawn near it.
int viewPlaceUnder(Fl_Gl_Window *self, View *s, int x, int y, double place[3], double *pixelSize);
// viewReadCanvas: the canvas's pixels, 3 bytes each, rows from the bottom up; 1, or 0.
int viewReadCanvas(Fl_Gl_Window *self, View *s, unsigned char *rgb);


// Debug and probe builds report OpenGL errors on stderr, naming the place.
#if defined(NDEBUG) && !defined(ORBISCOPE_PROBE)
#define VIEW_GL_CHECK(where) ((void)0)
#else
#define VIEW_GL_CHECK(where) viewCheckGL(where, __FILE__, __LINE__)
void viewCheckGL(const char *where, const char *file, int line);
#endif

#endif
