// match: pairs the two cameras' boundary samples along epipolar lines, triangulates them
// and throws away the false matches, for the dense reconstruction.
//
// Functions:
//   Parameters   matchDefaults
//   Geometry     matchEpipolarFrame, matchEpipolarAngle, matchRays, matchLevelCameras
//   Light planes matchFitPencil, matchPencilDistance
//   Matching     matchCameras, matchResultDestroy, matchHasNeighbour
//   One camera   matchSingle
//
// Rays and projections come from the two CamViews (camView of the same two cameras that
// the samples were seen by); nothing here knows the built-in rig. An epipolar plane is
// any plane through both ray origins; matchEpipolarAngle numbers them by their angle
// about that line, so that two pixels lie on each other's epipolar lines exactly when
// their rays have the same angle. A sample of camera 1 is matched where camera 2's
// boundary of the same code, drawn from row to row, reaches the sample's angle; the
// horizontal stripe labels (edge.h) tell two such places apart, and when they cannot,
// the sample is rejected. The labels tell the pattern's two cycles apart by the half of
// its picture each camera saw them in; where camera 2 sees a sample's stripe only in the
// other half (cameras that see the object at different heights), the light planes decide
// instead: of the places of either cycle, the one whose point lies on the plane of the
// sample's code is kept, and none when more than one or none does. Lengths are in scene
// units, pixels in pixels.
#ifndef RECONSTRUCT_MATCH_H
#define RECONSTRUCT_MATCH_H

#include <cmath>

#include "scanner/cam.h"
#include "reconstruct/edge.h"

// Rejection thresholds:
// Rays of a true match meet within a few hundredths of a unit (the samples' placement
// error); matched on one epipolar plane they can pass apart only through a fault of the
// geometry, so anything beyond a third of the spacing of two rows on the object is one.
constexpr double MATCH_RAY_GAP = 0.1;
// Samples of one boundary in adjacent rows lie within this many pixels of each other
// across the row where the surface is continuous (the boundaries in the pictures are
// steep: they lean by less than a pixel per row on the horse).
constexpr double MATCH_LINK_PIXELS = 1.5;
// Neighbours along a boundary: the points of two adjacent rows lie about 0.3 units apart
// on the object, more on surfaces seen at a grazing angle; a stray is farther.
constexpr double MATCH_NEIGHBOUR_DISTANCE = 1.0;

// Every point of one vertical code lies on one plane, the projector's light plane of that
// boundary; all those planes meet in the projector's axis (MatchPencil). They are fitted
// to the pass's own points (robustly, so the strays do not move them), and a point farther
// from its plane than this is a false match. Points of
// true matches lie within a few hundredths of a unit; a false one lies on a ray of the
// wrong boundary and is off the plane by about a quarter of its error along that ray.
// Measured on the three renderings: 0.15 keeps the recall of 0.25 and halves the RMS
// error; 0.1 starts to cost recall (about 1 %), 0.5 lets strays through.
constexpr double MATCH_PLANE_DISTANCE = 0.15;
// Fewer points than this in a pass are too few to fit the planes; they are kept untested.
constexpr int MATCH_PLANE_POINTS = 30;

// Where stripes crowd (a surface seen at a grazing angle, or the seam of two surfaces at an
// occlusion edge) the blur mixes three stripes and moves the boundaries between them; a
// boundary closer than this to the next one on its row is not used, in either camera.
// The stripes are 25 to 30 pixels wide where the horse faces the cameras.
constexpr double MATCH_MIN_SPACING = 5.0;

// Cameras that see the turntable's axis within this many rows of each other are level:
// their pictures' halves disagree only in the few rows that their convergence tilts, and
// the halves alone tell the cycles apart there, as in the sparse mode. The built-in
// cameras see it on the same row. (The light planes would keep 0.4 % more of the built-in
// rig's boundary places, but its dense output stays as it was.)
constexpr double MATCH_LEVEL_ROWS = 0.5;

struct MatchParams {
  double minSpacing;         // pixels
  double rayGap;             // scene units
  double planeDistance;      // scene units
  double linkPixels;         // pixels
  double neighbourDistance;  // scene units
  int cyclesByPlanes;        // 1: the light planes decide where the halves disagree
};
MatchParams matchDefaults();

// What became of a sample of camera 1, the first one that applies.
enum MatchVerdict {
  MATCH_KEPT,
  MATCH_CROWDED,     // another boundary lies closer than minSpacing on its row
  MATCH_NONE,        // camera 2's boundary of its code does not reach its epipolar line
  MATCH_LABEL,       // it does, but only with another horizontal stripe label
  MATCH_AMBIGUOUS,   // at two or more places with a fitting label
  MATCH_RAYS,        // the rays pass farther apart than rayGap, or not in front
  MATCH_PLANE,       // its point lies off the light plane of its code
  MATCH_ORDER,       // its code breaks the left-to-right order of its row
  MATCH_ISOLATED,    // no neighbour along its boundary in the adjacent rows
  MATCH_VERDICTS
};

struct MatchPoint {
  Vector p;          // world, w = 1
  float x1, y1;      // camera 1's sample
  float x2, y2;      // where camera 2 sees it
  int code;
  int verdict;
  int single;        // 1: a MATCH_NONE sample that matchSingle placed on its light plane (p)
};
struct MatchResult {
  int count;           // camera 1's samples, in their order
  MatchPoint *points;  // one per sample; only the kept ones hold a point
  int verdicts[MATCH_VERDICTS];
  int pencilFitted;    // the light planes below were fitted to the kept points
  double pencil[9];    // MatchPencil's p1, p3, codeMid
};

// Geometry
struct MatchFrame {
  Vector origin;   // camera 1's ray origin
  Vector e1, e2, e3;  // e1 along the baseline, e2 and e3 across it
};
MatchFrame matchEpipolarFrame(CamView v1, CamView v2);
double matchEpipolarAngle(MatchFrame f, Vector direction);
// The closest approach of two rays (origins o1, o2, unit directions d1, d2): the midpoint,
// the gap between them and the distances along each ray. Gives 0 for parallel rays.
int matchRays(Vector o1, Vector d1, Vector o2, Vector d2, Vector *mid, double *gap, double *s1,
              double *s2);
// Whether the rig's cameras are level (MATCH_LEVEL_ROWS): both see the point of the
// turntable's axis nearest camera 1's line of sight on the same row.
int matchLevelCameras(const CamRig *rig);

// The projector's light planes of the vertical boundaries, as a pencil: the plane of code
// v is (p1 - v' p3) . (x, y, z, 1) = 0 with v' = (v - codeMid) / codeMid. All planes then
// contain one line (the projector's axis) and follow each other as evenly spaced columns
// of a pinhole's picture do: the row of a one-dimensional camera matrix.
struct MatchPencil {
  double p1[4], p3[4];
  double codeMid;
};
// Fits the pencil to the points with use[i] set, point i lying on the plane of codes[i]
// (algebraic least squares). Gives 0 for fewer than eight points.
int matchFitPencil(const Vector *points, const int *codes, const unsigned char *use, int n,
                   MatchPencil *pencil);
double matchPencilDistance(const MatchPencil *pencil, Vector p, int code);  // scene units

// A sample that camera 2 does not see (MATCH_NONE: occluded there) still lies on the light
// plane of its code: its ray of camera 1 meets that plane. Such a point is used only where
// the ray crosses the plane steeply enough (its sine at least MATCH_SINGLE_SINE), it lies
// within MATCH_SINGLE_REACH of the box of the pass's kept points, its code fits the order
// of its row among kept and placed samples, and it has a placed or kept neighbour of its
// code in an adjacent row (linkPixels, neighbourDistance): a wrong code has no partner to
// catch it. Camera 1's rays meet the light planes at 12 to 17 degrees on the horse. The
// same places the samples only camera 2 saw, with the cameras' roles swapped throughout
// (matchCameras(cam2, cam1, v2, v1, ...), then matchSingle(cam2, v2, v1, ...)): camera 1
// must then not see through the point, and the order and the neighbours are camera 2's
// rows'.
constexpr double MATCH_SINGLE_SINE = 0.1;
constexpr double MATCH_SINGLE_REACH = 5.0;
// A code's plane is turned about the pencil's axis to the median of its own kept points
// when it has this many; else the pencil's.
constexpr int MATCH_SINGLE_CODE_POINTS = 20;
// Camera 2 sees through a wrong point: a kept point within this many pixels of where it
// would appear in camera 2, farther than it by more than neighbourDistance, rejects it.
constexpr double MATCH_SINGLE_HIDES_PIXELS = 3.0;

// Matching: fills result (released with matchResultDestroy). Gives 1, or 0 when memory
// runs out.
int matchCameras(const EdgeSet *cam1, const EdgeSet *cam2, CamView v1, CamView v2,
                 const MatchParams *p, MatchResult *result);
void matchResultDestroy(MatchResult *result);
// matchHasNeighbour: whether sample i of cam1 has a sample in an adjacent row, of the same
// code, within p's linkPixels and neighbourDistance, among those counts(j) accepts.
template <typename Counts>
int matchHasNeighbour(const EdgeSet *cam1, const MatchPoint *points, int i, const MatchParams *p, Counts counts) {
  const MatchPoint &m = points[i];
  const int y = (int)m.y1;
  for (int dy = -1; dy <= 1; dy += 2) {
    const int yy = y + dy;
    if (yy < 0 || yy >= cam1->height) continue;
    for (int j = cam1->rowStart[yy]; j < cam1->rowStart[yy + 1]; j++) {
      const MatchPoint &o = points[j];
      if (counts(j) && o.code == m.code && std::fabs(o.x1 - m.x1) <= p->linkPixels &&
          vecLength(vecSub(o.p, m.p)) <= p->neighbourDistance)
        return 1;
    }
  }
  return 0;
}
// matchSingle: places result's MATCH_NONE samples of cam1 (the first camera of the
// matchCameras that filled result) on their light planes (above),
// setting their single flag and p; verdicts and counts stay as they are. Gives the number
// placed, or -1 when memory runs out.
int matchSingle(const EdgeSet *cam1, CamView v1, CamView v2, const MatchParams *p, MatchResult *result);

#endif
