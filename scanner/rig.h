// rig: the rig file, a JSON description of a scan's two cameras, turntable and angles.
//
// Functions:
//   rigParse   rig file text -> CamRig, or the reason, naming the field
//   rigRead    rig file -> CamRig, or the reason
//   rigWrite   CamRig -> rig file text
//
// The file follows OpenCV's conventions, so that a calibration pastes in: pixel (u, v)
// counts columns from the left and rows from the top of the picture (pixel centres at
// whole numbers); the camera frame has x to the right, y down the picture and z along the
// view; R turns world directions into camera directions, a world point P lies at
// R (P - C) in the camera, or equally at R P + T with T = -R C (OpenCV's rvec/tvec
// convention). K = [[fx, 0, cx], [0, fy, cy], [0, 0, 1]], D = [k1, k2, p1, p2, k3], or with
// the rational model [k1, k2, p1, p2, k3, k4, k5, k6] (written so only when k4 .. k6 are not 0).
//
//   {"cameras": [{"image_size": [w, h], "K": ..., "D": ..., "R": ..., "C" or "T": ...},
//                {... camera 2 ...}],
//    "turntable": {"point": [x, y, z], "axis": [x, y, z]},
//    "angles": {"first": 0, "step": 30, "count": 12}}
//
// A rig of the cameras only (no "turntable" and no "angles": a calibration made before the
// turntable's) reads as a rig with turntable 0 and one angle, 0, that lumistrip sets to
// the one its photographs have.
// A matrix is a nested array of rows, or an OpenCV FileStorage matrix
// ({"type_id": "opencv-matrix", "rows": r, "cols": c, "dt": "d", "data": [...]}); a vector
// may also be a flat array, and may be a column or a row. Other fields are ignored. The
// turntable turns the object right-handed about the axis by each angle (degrees); the
// angles name the photographs ("Rotacao %03d"), so they run from 0 to RIG_MAX_ANGLE.
// rigRead of rigWrite's text gives back the same record bit for bit when the principal
// points are whole numbers (rows are flipped through the image height), and when the
// turntable axis's largest component lies in [1, 2) (see below).
//
// A rig that parses must also describe a rig that can be; rigParse refuses, naming the
// field (the checks of the geometry and the lens are in rig_check.*), one in which:
// - a key appears twice in one object (JSON lets the last one win silently);
// - a centre (given, or C = -R^T T), or the turntable point, has a coordinate beyond
//   RIG_MAX_COORDINATE, so that every distance, square and product the reconstruction
//   forms stays finite;
// - the turntable point is not in front of both cameras (without a turntable: the cameras
//   stand at one place);
// - the cameras' rays to the turntable point meet at less than RIG_MIN_PARALLAX degrees
//   (a point's depth would be lost in a pixel's noise) or more than RIG_MAX_PARALLAX (no
//   surface faces both cameras);
// - the turntable point lies outside a camera's picture (through its lens): that camera
//   does not see the object;
// - a focal length exceeds RIG_MAX_FOCAL_SIDES times the picture's larger side (the rays
//   of neighbouring pixels would be parallel);
// - at a grid of RIG_LENS_GRID x RIG_LENS_GRID pixels over the whole picture, the lens
//   cannot be undone (the undistortion does not come back within RIG_LENS_TOL pixels of
//   the pixel, or gives a number that is not finite), a ray lies more than
//   RIG_MAX_VIEW_ANGLE degrees off the optical axis, or the lens folds the picture (the
//   undone positions leave the pixels' order along a row or a column, or the lens's
//   Jacobian is not positive).
// The turntable axis may have any finite length that is not zero: it is scaled by a power
// of two (exactly) so that its largest component lies in [1, 2) before it is squared.
#ifndef SCANNER_RIG_H
#define SCANNER_RIG_H

#include <cstddef>
#include <cstdio>

#include "scanner/cam.h"

constexpr double RIG_ROTATION_TOL = 1e-3;  // largest entry of R R^T - I; six-digit rotations pass
constexpr int RIG_MAX_ANGLE = 999;          // three digits
constexpr int RIG_MAX_ANGLES = 1000;
constexpr int RIG_MAX_IMAGE_SIDE = 65535;
constexpr size_t RIG_MAX_FILE_SIZE = 1 << 20;
// What a rig that can be must keep to (see above). Lengths in the rig's unit.
constexpr double RIG_MAX_COORDINATE = 1e9;
// The angle between the cameras' rays at the turntable point, degrees. Measured on lumisim's
// horse through rigs whose camera 2 goes round the turntable, one angle, sparse and dense
// (recall; RMS of the points within 2 units): at 28.2 degrees (the built-in rig) 70 % and
// 98.6 %, 0.20 and 0.022; at 5, 66 % and 98.8 %, 0.56 and 0.070; at 4, 60 % and 98.7 %,
// 0.70 and 0.083, the sparse recall at its floor (60 %) and the dense RMS above its
// ceiling (0.08); at 0.6 (2.2 units apart) 18 % and 69 %, 1.15 and 0.23, half the sparse
// points more than 2 units off. Above: 50 degrees 52 % and 45 %, 80 degrees 23 % and 29 %,
// 100 degrees 8 % and 12 % (the dense run already told implausible). The rigs in use stand
// at 19.6 (calibrate's lens rig), 20 (lumisim's foreign rig) and 28.2 degrees (the
// built-in rig, also with camera 2 lowered).
constexpr double RIG_MIN_PARALLAX = 5;
constexpr double RIG_MAX_PARALLAX = 90;
constexpr double RIG_MAX_FOCAL_SIDES = 1000;  // a view of 0.06 degrees across
constexpr double RIG_MAX_VIEW_ANGLE = 80;     // degrees, from the optical axis
constexpr int RIG_LENS_GRID = 65;
constexpr double RIG_LENS_TOL = 1e-6;         // pixels
constexpr double RIG_SEEN_TOL = 1e-3;         // pixels: the turntable point's pixel undone

// rigParse: text (size bytes, no terminator needed) into *rig. Gives 1, or 0 with *rig
// untouched and why holding the reason ("field \"cameras[1].R\": not a rotation ...", or
// "not valid JSON").
int rigParse(const char *text, size_t size, CamRig *rig, char *why, size_t whySize);
// rigRead: the file at path into *rig. Gives 1, or 0 with the reason in why (the file
// cannot be read, with the reason, is not a regular file, is too large, or rigParse's
// reasons). Only a regular file is read: a FIFO or a device is refused without waiting.
int rigRead(const char *path, CamRig *rig, char *why, size_t whySize);
// rigWrite: the rig as a rig file, numbers in their shortest exact form. Gives 1, or 0
// when a write fails.
int rigWrite(FILE *out, const CamRig *rig);

#endif
