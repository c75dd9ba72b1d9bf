// render: the projector, the light and the camera sensor that turn a scene into the
// sixteen photographs of one turntable pass.
//
// Conventions: pixel (x, y) of a camera or of the projector's pattern is the point
// (x, y) of its image plane, rows counted bottom-up as images store them, so a pixel
// covers [x - 0.5, x + 0.5) x [y - 0.5, y + 0.5). Light is linear until the sensor
// quantises it; sensor values are in digital numbers (DN, 0..255).
//
// The projector stands between the cameras and casts, at full intensity, the stripes of
// the two slides: 37 vertical stripes across its width, or horizontal stripes in two
// cycles of 37 over its height (the seam on its central row, where the last stripe of
// the lower cycle meets the identically coloured first stripe of the upper one), so that
// each camera half sees one cycle. A negative is the colour-inverted pattern.
#ifndef SIMULATE_RENDER_H
#define SIMULATE_RENDER_H

#include "reconstruct/bcsl.h"
#include "reconstruct/cam.h"
#include "reconstruct/driver.h"
#include "reconstruct/img.h"
#include "simulate/scene.h"

// ---- Model constants (defaults: a dark room, a good camera) ----

// Raised whenever a change alters the photographs, so that a stored data set from an
// older model is not taken for the current one.
constexpr int RENDER_MODEL_VERSION = 1;

constexpr double RENDER_PROJECTOR_X = 0.0, RENDER_PROJECTOR_Y = 50.0, RENDER_PROJECTOR_Z = 200.0;
constexpr double RENDER_PROJECTOR_AIM_X = 0.0, RENDER_PROJECTOR_AIM_Y = -10.0, RENDER_PROJECTOR_AIM_Z = 0.0;
constexpr int RENDER_PATTERN_WIDTH = 1024;   // the projector's pixels; its focal length and
constexpr int RENDER_PATTERN_HEIGHT = 768;   // principal point are the cameras'
constexpr int RENDER_STRIPES = BCSL_STRIPES;     // per slide across the width, per cycle over half the height
constexpr int RENDER_BOUNDARIES = BCSL_CODES;
constexpr int RENDER_PHOTOS = DRV_CAMERA_PHOTOS;  // per camera and pass, in lumistrip's read order

// Samples per pixel side (box filter, regular grid), taken where an edge (silhouette,
// shadow, stripe boundary, another primitive) passes between a pixel and a neighbour;
// elsewhere the pixel centre stands for the pixel. Features thinner than a pixel that
// fall between two centres are missed.
constexpr int RENDER_SUPERSAMPLE = 3;
constexpr double RENDER_EXPOSURE_DN = 170.0; // white card facing the projector at the aim point, lit by one primary
constexpr double RENDER_AMBIENT = 0.015;     // room light, relative to one projector primary at the aim point
constexpr double RENDER_PROJECTOR_LEAK = 0.01;  // projector black: light in a "dark" channel
// Camera colour crosstalk: sensor channel (row) response to red, green, blue light.
constexpr double RENDER_CROSSTALK[3][3] = {{1.00, 0.14, 0.03}, {0.10, 1.00, 0.12}, {0.03, 0.16, 1.00}};
constexpr double RENDER_BLUR_SIGMA = 0.6;    // camera optical blur, pixels
// Projector optics: focused on the aim point; nearer and farther the stripes soften with
// the lens aperture (thin lens), on top of a slight softness at focus.
constexpr double RENDER_PROJECTOR_APERTURE = 1.5;   // lens diameter, scene units
constexpr double RENDER_PROJECTOR_SOFTNESS = 0.35;  // blur at focus, sigma in pattern pixels
constexpr double RENDER_READ_NOISE_DN = 0.8;
constexpr double RENDER_SHOT_NOISE_DN = 0.02;  // shot-noise variance per DN of signal (DN per electron)
constexpr double RENDER_BLACK_LEVEL_DN = 2.5;  // subtracted before clipping: the empty background reads 0

struct RenderSettings {
  int supersample;
  double exposure;      // DN
  double ambient;
  double leak;
  double crosstalk;     // scale of the off-diagonal crosstalk (1 = the table above)
  double blurSigma;     // 0 = none
  double defocus;       // scale of the projector's blur (1 = the constants above, 0 = sharp)
  double noise;         // scale of read and shot noise (0 = none)
  double blackLevel;    // DN
  int bayer;            // 1: a single-chip sensor behind an RGGB mosaic, colours interpolated
  unsigned long long seed;
  int x0, y0, x1, y1;   // window of camera pixels rendered, [x0, x1) x [y0, y1); the rest stays black
};

// A pinhole view (camera or projector) in the form the tracer needs. The built-in
// rotations are given to six digits and so are not quite orthogonal; the triangulation
// turns camera directions into world ones with the transposes and works in camera 1's
// frame. The cameras' views are built as the exact inverse of that computation, so that
// a pixel pair rendered from a world point triangulates back to it.
//
// A camera of a rig may have a lens: its distortion is OpenCV's model (cam.h), applied
// here forwards as the lens does; a pixel's ray inverts it by Newton's method, a
// computation of the simulator's own.
struct RenderView {
  Vec3 c;             // centre
  Vec3 rx, ry, rz;    // rows of the world-to-view map (projection)
  Vec3 bx, by, bz;    // columns of the view-to-world map (rays), its inverse
  double f, cx, cy;
  int width, height;
  double fy;
  int lens;           // 1: k holds a distortion
  double k[CAM_DISTORTION];
};

// Settings
RenderSettings renderDefaults();
RenderSettings renderIdeal();  // no noise, blur, ambient light, crosstalk or projector leak

// Views
RenderView renderCameraView(int camera);  // 1 or 2, of the built-in rig
RenderView renderRigCameraView(const CamRig *rig, int camera);
ScenePose renderPose(const CamRig *rig, double angle);  // the rig's turntable at angle
RenderView renderProjectorView();
Vec3 renderRay(RenderView v, double x, double y);                 // unit direction through pixel point (x, y)
int renderProject(RenderView v, Vec3 p, double *x, double *y);    // 0 when p is not in front

// Patterns
int renderStripeColour(int slide, int stripe);        // 1 red, 2 green, 3 blue; slide 1 or 2
int renderVerticalStripe(double u);                   // stripe under pattern point u, -1 outside
int renderHorizontalStripe(double v, int *cycle);     // stripe and cycle (0 lower, 1 upper), -1 outside
double renderVerticalBoundary(int k);                 // pattern column of boundary k
double renderHorizontalBoundary(int cycle, int k);    // pattern row of boundary k of a cycle

// Truth
// renderProjectorHit: the surface point the projector lights through pattern point (u, v).
int renderProjectorHit(const Scene *sc, ScenePose pose, double u, double v, SceneHit *hit);
// renderSeen: 1 when point (on the surface) is inside the view's picture and unoccluded;
// gives its pixel point.
int renderSeen(const Scene *sc, ScenePose pose, RenderView cam, Vec3 point, double *x, double *y);
// renderLitAt: what the camera sees through pixel point (x, y): 1 and the pattern point
// that lights it, or 0 for background, shadow or a point outside the pattern.
int renderLitAt(const Scene *sc, ScenePose pose, RenderView cam, double x, double y, double *u, double *v);

// Photographs
// renderPass: the eight photographs of one camera at one turntable angle, in the order
// vertical then horizontal, slide 1 then 2, positive then negative; values byte / 255.
// rig: cameras and turntable (null: the built-in rig); the settings' window is clipped to
// the camera's picture. Gives 1, or 0 (with nothing allocated) when memory runs out.
int renderPass(const Scene *sc, double angle, int camera, const RenderSettings *s, Image *out[RENDER_PHOTOS],
               const CamRig *rig = nullptr);
// renderPhotoName: "<dir>/" and lumistrip's name of the photograph (DRV_INPUT_PATTERNS),
// "<dir>/cavalo/Cavalo Positivo 1 Camera 1 Rotacao 000 Vertical.bmp" and its siblings.
void renderPhotoName(char *buf, int size, const char *dir, int angle, int camera, int photo);
// renderExpose: the camera's blur and sensor on a picture of linear light (1 = a white
// card lit by one projector primary), within the settings' window clipped to the
// picture; leaves byte / 255. Other renderers (calibration boards) share the camera so.
void renderExpose(Image *img, const RenderSettings *s, unsigned long long seed);

#endif
