// cam: the two built-in pinhole cameras, ray triangulation and its inverse.
//
// World frame: y up, the turntable axis is the world y axis. Camera frame: x towards
// growing column, y towards growing row (rows count bottom-up, as images store them),
// looking along -z. A pixel is its integer position, no half-pixel offset.
#ifndef RECONSTRUCT_CAM_H
#define RECONSTRUCT_CAM_H

#include "mat.h"

struct CameraModel {
  double f;   // focal length, pixels
  Matrix R;   // world-to-camera rotation: camera coordinates are R.(P - C)
  Vector C;   // centre of projection, w = 1
  double cx;  // principal point, pixels
  double cy;
};

// Picture size the built-in cameras are made for; the principal point is its centre.
constexpr int CAM_IMAGE_WIDTH = 1024;
constexpr int CAM_IMAGE_HEIGHT = 768;
// s3^2 > CAM_TOO_FAR_RATIO (s1^2 + s2^2) flags a pair of rays as too far apart.
constexpr double CAM_TOO_FAR_RATIO = 0.01;

// Built-in cameras
CameraModel camModel1();
CameraModel camModel2();
Matrix camAlignment(int angle);  // rotation by -angle degrees about y: pass angle -> pass 0

// Triangulation: midpoint of the shortest segment between the two pixels' rays, in world
// coordinates, w = 1. Prints "ERRO:  RAIOS MUITO SEPARADOS\n" when the rays pass too far
// apart and returns the midpoint anyway. When the rays are parallel (the solve meets a
// singular matrix) it prints nothing, returns camera 1's centre and, if parallel is given,
// sets *parallel to 1 (else 0) so that callers can drop the pair.
Vector camTriangulate(double x1, double y1, CameraModel cam1,
                      double x2, double y2, CameraModel cam2, int *parallel = nullptr);

// Forward projection, the exact inverse of the triangulation's rays. The built-in rotations
// are given to six digits and are not quite orthogonal, so R^T is not R^-1: the
// triangulation casts the first camera's rays as R1^T d from C1, and the second camera's
// from C1 + R1^T R1 (C2 - C1) along R1^T R1 R2^T d. A CamView is that pinhole.
struct CamView {
  Matrix toWorld;   // camera directions -> world directions (the rays)
  Matrix toCamera;  // its inverse (the projection)
  Vector centre;    // where the rays start, w = 1
  double f, cx, cy;
};
CamView camView(CameraModel first, CameraModel second, int which);  // which: 1 first, 2 second
// World point -> pixel column and row (unrounded) whose ray passes through it. Returns 0,
// leaving x and y alone, for a point not in front of the camera.
int camProject(CamView view, Vector p, double *x, double *y);
// Pixel -> the unit world direction of its ray (from view.centre), w = 0.
Vector camRay(CamView view, double x, double y);

#endif
