// scene: everything the viewer hands to OpenGL — the fixed-pipeline set-up with its
// checkerboard texture, the test cube, the point set and its axes, one frame, and the
// camera (look-at view, projection, rotation about the view centre, saved view).
//
// Conventions of the scene:
//   - Immediate mode on a single-buffered canvas; a frame ends with glFlush, never a swap.
//   - The modelview stack holds, after every camera set-up, the saved view and above it
//     the current view; rotations change only the top, resetView copies the saved one back.
//   - The canvas's context is made current by repaint_cb, resize_cb and setupCamera; the
//     other operations draw on whatever context is current.
//   - Runs on the GUI thread only, inside the toolkit's callbacks.
#ifndef VIEWER_SCENE_H
#define VIEWER_SCENE_H

#include "mat.h"

class Fl_Gl_Window;

// ---- Camera parameters ----
constexpr double CAMERA_FOVY = 60.0;            // degrees, vertical field of the perspective
constexpr double CAMERA_EYE_DISTANCE = 2.0;     // eye = centre + (0, 0, this x radius)
constexpr double CAMERA_NEAR = 0.8;             // near plane at this x radius
constexpr double CAMERA_FAR = 10.0;             // far plane at this x radius
constexpr double CAMERA_CUBE_RADIUS = 1.73;     // frames the test cube
constexpr double CAMERA_EMPTY_RADIUS = 1.7320508075688772;  // sqrt 3, when a load read nothing
// A set whose points all coincide has radius 0; it is framed with this radius instead,
// so the eye does not sit on the centre with near and far planes at 0.
constexpr double CAMERA_MIN_RADIUS = 1.0;
constexpr double CAMERA_RADIUS_TOL = 1e-9;      // radii below this count as 0
constexpr int BALL_CENTER_X = 300, BALL_CENTER_Y = 300, BALL_RADIUS = 300;  // window pixels

// ---- Module state (the only mutable globals of this module) ----
extern double viewCenter[3];   // looked at; drags turn about it
extern double viewRadius;      // radius of the region seen
extern double eye[3];
extern double up[3];
extern double fovy, zNear, zFar;
extern double canvasWidth, canvasHeight;  // as last reported by resize_cb; 0 before
// ----------------------------------------------------------------

// Set-up
void initGL();
void makeCheckerTexture();

// Camera
void setupCamera(double x, double y, double z, double radius);
void loadProjection();
void rotateAboutCenter(Matrix rotation);
void resetView();

// Drawing
int repaint_cb(Fl_Gl_Window *self);
int resize_cb(Fl_Gl_Window *self, int width, int height);
void drawCube();
void drawCubeFace(int a, int b, int c, int d);
void drawPointSet(int withAxes, double axisLength);

// Debug builds report OpenGL errors on stderr, naming the place; release builds skip it.
#ifdef NDEBUG
#define SCENE_GL_CHECK(where) ((void)0)
#else
#define SCENE_GL_CHECK(where) sceneCheckGL(where, __FILE__, __LINE__)
void sceneCheckGL(const char *where, const char *file, int line);
#endif

#endif
