// render_view: where the renderer's cameras and projector stand and how they see: a
// pinhole view (with OpenCV's lens model for a rig's cameras), a pixel's ray, a point's
// pixel, and the turntable's pose.
//
// Functions:
//   Views         renderCameraView, renderRigCameraView, renderProjectorView
//   Turntable     renderPose
//   Rays          renderRay, renderProject, renderInPicture
//
// Pixel (x, y) of a camera or of the projector is the point (x, y) of its image plane,
// rows counted bottom-up as images store them, so a pixel covers [x - 0.5, x + 0.5) x
// [y - 0.5, y + 0.5). The projector stands between the cameras, aimed at the aim point
// below with its x axis horizontal, and has the cameras' focal length and principal point.
//
// The built-in rotations are given to six digits and so are not quite orthogonal; the
// triangulation turns camera directions into world ones with the transposes and works in
// camera 1's frame. The cameras' views are built as the exact inverse of that
// computation, so that a pixel pair rendered from a world point triangulates back to it.
// A camera of a rig may have a lens: its distortion is OpenCV's model (cam.h), applied
// here forwards as the lens does; a pixel's ray inverts it by Newton's method, a
// computation of the simulator's own, so that the camera module's undistortion is tested
// against something other than itself.
//
// Limits: Newton's method stops after 20 steps (a lens strong enough to fold the picture
// has no inverse); a rig's camera must be 1 or 2.
#ifndef SIMULATE_RENDER_VIEW_H
#define SIMULATE_RENDER_VIEW_H

#include "scanner/cam.h"
#include "simulate/geom.h"
#include "simulate/scene.h"

constexpr double RENDER_PROJECTOR_X = 0.0, RENDER_PROJECTOR_Y = 50.0, RENDER_PROJECTOR_Z = 200.0;
constexpr double RENDER_PROJECTOR_AIM_X = 0.0, RENDER_PROJECTOR_AIM_Y = -10.0, RENDER_PROJECTOR_AIM_Z = 0.0;

// A pinhole view (camera or projector) in the form the tracer needs.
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

// Views
RenderView renderCameraView(int camera);  // 1 or 2, of the built-in rig
RenderView renderRigCameraView(const CamRig *rig, int camera);
RenderView renderProjectorView();         // its picture is the pattern's (render_pattern.h)

// Turntable
ScenePose renderPose(const CamRig *rig, double angle);  // the rig's turntable at angle

// Rays
Vec3 renderRay(RenderView v, double x, double y);                 // unit direction through pixel point (x, y)
int renderProject(RenderView v, Vec3 p, double *x, double *y);    // 0 when p is not in front
int renderInPicture(const RenderView &v, double x, double y);     // 1 when (x, y) lies on one of its pixels

#endif
