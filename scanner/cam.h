// cam: pinhole cameras with lens distortion, the rig of two cameras on a turntable, ray
// triangulation and its inverse.
//
// Functions:
//   Rigs          camBuiltInRig, camModel1, camModel2, camRigAngle, camRigAlignment,
//                 camAlignment, camRigReach
//   Lenses        camDistort, camUndistort, camRay
//   Triangulation camTriangulate, camInFront
//   Projection    camView, camProject
//
// World frame: y up; the built-in turntable axis is the world y axis. Camera frame: x
// towards growing column, y towards growing row (rows count bottom-up, as images store
// them), looking along -z. A pixel is its integer position, no half-pixel offset.
// Distortion is OpenCV's model (k1, k2, p1, p2, k3, and the rational model's k4, k5, k6 that
// divide the radial factor) applied to the normalised image point
// (xn, yn) = ((x - cx) / f, (y - cy) / fy) of this frame. Since rows count upwards here,
// p1 has the opposite sign of OpenCV's (whose rows count downwards); the rig reader turns
// one into the other. A camera whose coefficients are all zero is a plain pinhole,
// computed exactly as the built-in cameras always were.
#ifndef SCANNER_CAM_H
#define SCANNER_CAM_H

#include "algebra/mat.h"

constexpr int CAM_DISTORTION = 8;  // k1, k2, p1, p2, k3, k4, k5, k6
constexpr int CAM_DISTORTION_STANDARD = 5;  // k4, k5, k6 zero: OpenCV's five coefficients

struct CameraModel {
  double f;   // focal length along the columns (fx), pixels
  Matrix R;   // world-to-camera rotation: camera coordinates are R.(P - C)
  Vector C;   // centre of projection, w = 1
  double cx;  // principal point, pixels
  double cy;
  double fy;  // focal length along the rows
  double k[CAM_DISTORTION];
  int width, height;  // the photographs' size, pixels
};

// Two cameras and the turntable of one scan. The turntable turns the object by +a degrees
// (right-handed) about the axis through axisPoint along axisDirection; pass a's points
// are turned back by -a into the frame of angle 0. The passes are at firstAngle + i
// angleStep degrees, i = 0 .. angleCount - 1. A rig of the cameras only (turntable 0, a
// calibration made without the turntable) scans one angle and turns nothing back.
struct CamRig {
  CameraModel camera[2];
  Vector axisPoint;      // w = 1
  Vector axisDirection;  // w = 0, length above ALG_LENGTH_TOL
  int firstAngle, angleStep, angleCount;
  int turntable = 1;     // 0: the axis above is not known
};

// Picture size the built-in cameras are made for; the principal point is its centre.
constexpr int CAM_IMAGE_WIDTH = 1024;
constexpr int CAM_IMAGE_HEIGHT = 768;
// s3^2 > CAM_TOO_FAR_RATIO (s1^2 + s2^2) flags a pair of rays as too far apart.
constexpr double CAM_TOO_FAR_RATIO = 0.01;
// Undistortion iterates until the distorted estimate lies within this distance of the
// observed point in normalised coordinates (1e-12 is about 1e-9 pixel), or gives up after
// CAM_UNDISTORT_STEPS steps (only where the model folds over, far outside a picture).
constexpr double CAM_UNDISTORT_TOL = 1e-12;
constexpr int CAM_UNDISTORT_STEPS = 100;

// Rigs
CamRig camBuiltInRig();  // the two cameras below, the y axis, 0, 30, ..., 330
CameraModel camModel1();
CameraModel camModel2();
int camRigAngle(const CamRig *rig, int pass);  // firstAngle + pass angleStep
// Rotation by -angle degrees about the rig's axis: pass angle -> frame of angle 0.
Matrix camRigAlignment(const CamRig *rig, int angle);
Matrix camAlignment(int angle);  // the built-in rig's: about y, through the origin
// How far from the turntable point the cameras see: for each camera its distance to the
// point times the tangent of its widest ray (a corner of its picture, the lens undone), the
// larger of the two. A point farther from the turntable point lies outside what both
// cameras see around it (146.7 units for the built-in rig).
double camRigReach(const CamRig *rig);

// Lenses (pixels in, pixels out)
// camDistort: where the lens puts the pixel that an ideal pinhole puts at (x, y).
void camDistort(CameraModel cam, double x, double y, double *xd, double *yd);
// camUndistort: its inverse, by OpenCV's fixed-point iteration (as undistortPoints does),
// to CAM_UNDISTORT_TOL. A plain pinhole gives (x, y) back unchanged.
void camUndistort(CameraModel cam, double x, double y, double *xu, double *yu);
// camRay: unit direction, in the camera's own frame, of the ray through pixel (x, y),
// undistorted first; w = 1.
Vector camRay(CameraModel cam, double x, double y);

// Triangulation: midpoint of the shortest segment between the two pixels' rays, in world
// coordinates, w = 1. Prints nothing. When the rays pass too far apart (the segment is
// longer than CAM_TOO_FAR_RATIO allows) it returns the midpoint anyway and, if tooFar is
// given, sets *tooFar to 1 (else 0): lumistrip's pass then prints its line for the point.
// When the rays are parallel (the solve meets a singular matrix) it returns camera 1's
// centre and, if parallel is given, sets *parallel to 1 (else 0) so that callers can drop
// the pair.
Vector camTriangulate(double x1, double y1, CameraModel cam1,
                      double x2, double y2, CameraModel cam2, int *parallel = nullptr,
                      int *tooFar = nullptr);
// Whether a world point lies in front of the camera (strictly; NaN is not).
int camInFront(CameraModel cam, Vector p);

// Forward projection, the exact inverse of the triangulation's rays. The built-in rotations
// are given to six digits and are not quite orthogonal, so R^T is not R^-1: the
// triangulation casts the first camera's rays as R1^T d from C1, and the second camera's
// from C1 + R1^T R1 (C2 - C1) along R1^T R1 R2^T d. A CamView is that pinhole, with the
// camera's lens.
struct CamView {
  Matrix toWorld;   // camera directions -> world directions (the rays)
  Matrix toCamera;  // its inverse (the projection)
  Vector centre;    // where the rays start, w = 1
  double f, cx, cy;
  double fy;
  double k[CAM_DISTORTION];
};
CamView camView(CameraModel first, CameraModel second, int which);  // which: 1 first, 2 second
// World point -> pixel column and row (unrounded, distorted by the lens) whose ray passes
// through it. Returns 0, leaving x and y alone, for a point not in front of the camera.
int camProject(CamView view, Vector p, double *x, double *y);
// Pixel -> the unit world direction of its ray (from view.centre), the lens undone; w = 0.
Vector camRay(CamView view, double x, double y);

#endif
