// scene: everything the viewer hands to OpenGL — the fixed-pipeline set-up with its
// checkerboard texture, the test cube, the point set and its axes, one frame, and the
// camera (look-at view, projection, rotation about the view centre, saved view, zoom).
//
// Functions:
//   sceneInit, sceneRelease    a scene's start values, and the release of what it holds
//   scenePointsChanged         drops what was derived from the previous point set
//   setupCamera                a new camera framing a centre and radius (saved view)
//   rotateAboutCenter          one drag step, about the view centre
//   resetView                  back to the saved view, zoom undone
//   sceneZoom                  scales the picture about the view centre
//   repaint_cb                 one frame: all GL state, then the drawing
//   resize_cb                  records a new canvas size; the ball follows it
//   initGL, makeCheckerTexture the per-context set-up (the checkerboard texture)
//   loadProjection             the projection of the scene's camera and canvas
//   drawCube, drawCubeFace, drawPointSet
//   sceneHeightColour          the colour ramp of the height colours
//
// Conventions of the scene:
//   - The Scene record holds the whole view: what is drawn, the camera, the ball, the
//     canvas size and what the drawing derives from the points. The application owns it
//     and passes it down; nothing here reads the application's state.
//   - Only repaint_cb (called from the canvas's draw) touches OpenGL; it sets all the
//     state it needs on every frame, and the per-context state (texture, buffer) again
//     whenever the toolkit made a new context. The other operations change the record.
//   - Single-buffered canvas: a frame ends with glFlush, never a swap.
//   - The view is the camera's look-at followed by `turn`, the drag rotations since the
//     last set-up; resetView drops them. At 600 x 600 the picture is framed as a square
//     of the canvas; on other sizes that square is the largest centred one, so the
//     picture keeps its aspect and the ball's outline stays inscribed in it.
#ifndef VIEWER_SCENE_H
#define VIEWER_SCENE_H

#include <cstddef>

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
constexpr double SCENE_ZOOM_STEP = 1.25;        // picture scale per wheel notch
constexpr double SCENE_ZOOM_MIN = 1.0 / 64.0, SCENE_ZOOM_MAX = 64.0;

// ---- Points ----
constexpr int SCENE_POINT_SIZE_MIN = 1, SCENE_POINT_SIZE_MAX = 10;  // pixels
// While the ball is dragged at most about this many points are drawn, evenly spread.
constexpr size_t SCENE_DRAG_POINTS = 100000;
// A set at least this large has the drawing paths timed once per context, on its first
// frame; smaller sets cost the same on every path.
constexpr size_t SCENE_MEASURE_POINTS = 200000;

// Ways of sending the points to OpenGL; which is fastest depends on the renderer.
enum ScenePointPath {
  SCENE_PATH_IMMEDIATE,  // glBegin/glVertex, one call per point
  SCENE_PATH_ARRAYS,     // client vertex arrays, one glDrawArrays
  SCENE_PATH_BUFFER,     // the coordinates in a buffer object, one glDrawArrays
  SCENE_PATH_COUNT
};

struct Scene {
  // What is drawn
  int showCube;            // the test cube; it has priority over the points
  int pointsLoaded;        // a point file was loaded; drawn when the cube is off
  int orthographic;        // 1 orthographic, 0 perspective
  int showAxes;            // the principal axes with the points
  int heightColours;       // points coloured by their height (world y)
  int pointSize;           // pixels, SCENE_POINT_SIZE_MIN..MAX
  int dragging;            // a first-button drag is under way: a subset of the points is drawn
  const PointSet *points;  // the set drawn (the application's)

  // Camera
  double viewCenter[3];    // looked at; drags turn about it
  double viewRadius;       // radius of the region seen
  double eye[3], up[3];
  double fovy, zNear, zFar;
  double zoom;             // picture scale about the view centre, 1 after a set-up
  Matrix turn;             // drag rotations since the last set-up, about the view centre
  RotationBall *ball;      // replaced by every set-up; follows the canvas
  double canvasWidth, canvasHeight;  // as last reported by resize_cb; 0 before

  // Derived from the points by the drawing (kept between frames)
  int pathChoice;          // ScenePointPath in use, or -1 until measured
  int pathForced;          // ScenePointPath to use always, or -1 (the benchmark sets it)
  unsigned char *colours;  // height colours of the set, 3 bytes a point, or null
  int coloursValid;
  float *greys;            // the seed's grey per point, for the vertex arrays, or null
  int greysValid;
  unsigned buffers[2];     // buffer objects: coordinates, colours (0: none)
  int bufferValid[2];      // the buffer holds bufferSource's data
  const void *bufferSource[2];
  size_t lastDrawn;        // points sent in the last frame
};

// Lifecycle
// sceneInit: the start state (cube shown, perspective, point size 1, no ball yet).
void sceneInit(Scene *s);
void sceneRelease(Scene *s);      // the ball and the derived arrays
void scenePointsChanged(Scene *s);

// Camera (state only; the caller asks for a redraw)
// setupCamera: 1, or 0 when memory for the new ball runs out (the old ball is kept).
int setupCamera(Scene *s, double x, double y, double z, double radius);
void rotateAboutCenter(Scene *s, Matrix rotation);
void resetView(Scene *s);
void sceneZoom(Scene *s, int notches);  // > 0 nearer

// Drawing (OpenGL; self's context is made current)
int repaint_cb(Fl_Gl_Window *self, Scene *s);
int resize_cb(Fl_Gl_Window *self, Scene *s, int width, int height);
void initGL();
void makeCheckerTexture(unsigned char *image);  // 64 x 64 texels of 3 bytes
void loadProjection(const Scene *s);
void drawCube();
void drawCubeFace(int a, int b, int c, int d);
void drawPointSet(Scene *s);

// Colour ramp of the height colours (after matplotlib's viridis): t in 0..1 to bytes.
void sceneHeightColour(double t, unsigned char rgb[3]);

// Debug and probe builds report OpenGL errors on stderr, naming the place.
#if defined(NDEBUG) && !defined(ORBISCOPE_PROBE)
#define SCENE_GL_CHECK(where) ((void)0)
#else
#define SCENE_GL_CHECK(where) sceneCheckGL(where, __FILE__, __LINE__)
void sceneCheckGL(const char *where, const char *file, int line);
#endif

#endif
