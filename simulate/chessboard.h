// chessboard: photographs of a printed chessboard for calibrating a rig, held in front of
// both cameras in a seeded set of poses and lying on the turntable at the rig's angles,
// through the same cameras, lenses and sensor as the scan's photographs.
//
// Functions:
//   Boards      chessDefaultSquare
//   Poses       chessFrontPoses, chessTurntablePose, chessInView, chessCorner
//   Photographs chessRender
//
// A board of cols x rows inner corners is printed as (cols + 1) x (rows + 1) squares on
// white paper with a margin of CHESS_MARGIN squares. Inner corner (c, r) lies at board
// point (c s, r s), as OpenCV's object points; square (i, j), i = 0 .. cols, j = 0 .. rows,
// covers [(i - 1) s, i s] x [(j - 1) s, j s] and is black when i + j is even, so the
// square outside corner (0, 0) is black and, when cols + rows is odd, the one outside the
// last corner is white (the board's 180-degree turn can be told). A pose puts board point
// (X, Y) at origin + X ex + Y ey; the printed side faces away from ex x ey (OpenCV's
// board z axis points away from the camera that sees it).
#ifndef SIMULATE_CHESSBOARD_H
#define SIMULATE_CHESSBOARD_H

#include "scanner/cam.h"
#include "scanner/img.h"
#include "simulate/geom.h"
#include "simulate/render_settings.h"
#include "simulate/render_view.h"

constexpr double CHESS_MARGIN = 1.0;       // white paper around the squares, in squares
constexpr double CHESS_WHITE = 0.85;       // reflectances under the room's even light
constexpr double CHESS_BLACK = 0.05;
constexpr double CHESS_PAPER_BACK = 0.6;
constexpr double CHESS_BACKGROUND = 0.3;
constexpr int CHESS_EDGE_SAMPLES = 8;      // samples per pixel side where an edge passes
constexpr double CHESS_MAX_TILT = 45.0;    // degrees, from facing the cameras
constexpr double CHESS_VIEW_MARGIN = 0.03; // of the picture's width, kept clear around the paper
constexpr double CHESS_MAX_STAND_TILT = 90.0;  // degrees from lying flat: upright

struct ChessBoard {
  int cols, rows;  // inner corners
  double square;   // side of a square, scene units
};

struct ChessPose {
  Vec3 origin;  // inner corner (0, 0)
  Vec3 ex, ey;  // unit directions of the board's x (columns) and y (rows)
};

// A square that makes the board about half as wide as the cameras' view at the rig's
// working distance, rounded to 1, 2 or 5 times a power of ten.
double chessDefaultSquare(const CamRig *rig, int cols);

// chessFrontPoses: count poses of the board in front of both cameras, drawn from seed:
// tilted up to CHESS_MAX_TILT degrees in every direction, at 0.75 to 1.15 times the
// working distance, each wholly in view of both cameras (chessInView). Gives 1, or 0 when
// the board cannot be placed so (too large for the pictures).
int chessFrontPoses(const CamRig *rig, ChessBoard b, int count, unsigned long long seed, ChessPose *out);
// chessTurntablePose: the board fixed to the turntable, its centre off the axis, turned by
// angle degrees with the turntable: lying flat (standTilt 0, its printed side up, towards
// the cameras), or on a stand that tilts it standTilt degrees (up to CHESS_MAX_STAND_TILT:
// upright) about its horizontal edge towards the cameras, its lower edge on the table.
ChessPose chessTurntablePose(const CamRig *rig, ChessBoard b, double angle, double standTilt);
// chessInView: 1 when the paper lies within the picture of the camera (1 or 2), margin
// included, with its printed side towards it.
int chessInView(const CamRig *rig, int camera, ChessBoard b, ChessPose p);
// chessCorner: the world point of inner corner (c, r).
Vec3 chessCorner(ChessBoard b, ChessPose p, int c, int r);

// chessRender: the photograph of the board in pose p by the camera (1 or 2) of the rig,
// its own size, rows bottom-up as images store them; the sensor's settings (noise, blur,
// black level, mosaic) as for the scan, the settings' window ignored. Null when memory
// runs out.
Image *chessRender(const CamRig *rig, int camera, ChessBoard b, ChessPose p, const RenderSettings *s,
                   unsigned long long seed);

#endif
