// densify: points on the surface between a pass's stripe boundaries, for the mesh.
//
// Functions:
//   densifyLinks   one pass's points (own frame) -> each point's next boundary along its row
//   densifyAdd     linked oriented points -> points sampled on the curves between them
//   densifyCarve   added points that another angle's camera saw through, dropped
//   densifyThin    added points beside measured ones, dropped
//
// A dense pass has one point per row of camera 1 on each vertical boundary, some units
// apart along the row; the fusion cannot bridge the widest of those gaps. On a smooth part
// two boundaries next to each other on a row (no depth jump between them: normal.h's
// tests) are joined by a cubic whose tangents lie in the two points' tangent planes, and
// points are sampled on it; a chord across a body of radius 12 with boundaries 6 apart lies
// 0.37 inside, the cubic within a few hundredths. Their normals and curvatures are blended
// from the two ends. They are for the surface only, never the lists.
// The cubic is only as good as the two normals: measured on lumisim's horse, added points
// lay 0.01 off (median) where both normals were within 3 degrees, and up to units off where
// one was 20 degrees off. Hence the tests on the two ends below, all from the scan itself.
#ifndef SURFACE_DENSIFY_H
#define SURFACE_DENSIFY_H

#include <cstddef>
#include <vector>

#include "scanner/cam.h"

// Rows of camera 1 densified: every DENSIFY_ROW_STEP-th (on lumisim's horse rows lie
// about 0.18 unit apart, so about 0.5 unit between densified rows, the fusion's grid).
constexpr int DENSIFY_ROW_STEP = 3;
// Points along the curve at most this far apart.
constexpr double DENSIFY_SPACING = 0.5;
// Boundaries farther apart than this are not joined (a curve over more is a guess), nor
// ones whose normals differ by more than DENSIFY_AGREE (cosine): an edge or a gap between
// two parts at the same depth lies between them.
constexpr double DENSIFY_MAX_GAP = 8.0;
constexpr double DENSIFY_AGREE = 0.7;
// On a smooth arc the chord meets both ends' tangent planes at the same angle; where the
// sines of those angles differ by more than this, a normal is off and the cubic with it.
constexpr double DENSIFY_SYMMETRY = 0.1;
// Both ends need a fitted curvature (normal.h's normalRefine), and the turn (radians)
// between their normals may differ by this much from the one their curvatures along the
// chord predict: where both normals of a thin part are tilted alike, the turn says so.
constexpr double DENSIFY_TURN = 0.4;
// The added points' share in the fusion's distances, against 1 for a measured point:
// measured on lumisim's horse, 0 to 1 changed the grade by less than its noise once the
// tests above hold, and 1 gave the fewest faces beyond 1 unit.
constexpr double DENSIFY_WEIGHT = 1.0;

// densifyLinks: xyz (3 doubles per point, one pass in its own frame) into next: for each
// point on a densified row, the index of the next point along that row (growing column)
// when no depth jump lies between them, else -1. Gives the number of links, or -1 when
// memory fails.
long densifyLinks(const double *xyz, size_t count, const CamRig *rig, int *next);

// The added points; from, to and at say where each lies (between points from and to, at
// the share at of the way) for blending what else the points carry.
struct DensifyPoints {
  std::vector<float> xyz, normals, curve;  // 3, 3, NORMAL_CURVE floats per point
  std::vector<size_t> from, to;
  std::vector<float> at;
};

// densifyAdd: points in one frame (xyz, unit normals, 3 floats each; curve NORMAL_CURVE
// floats each, normal.h) with next (an index into them, or -1; a point with a zero normal
// is not joined) into out (emptied first). Gives the number of points added, or -1 when
// memory fails.
long densifyAdd(const float *xyz, const float *normals, const float *curve, const int *next, size_t count,
                DensifyPoints *out);

// Two parts at the same depth (a horse's ears, its legs seen side by side) can pass the
// tests above with air between them. Camera 1 of every other angle tells: a point it saw
// lies behind the air along its ray. A link goes whole when one of its added points lies
// DENSIFY_CARVE_MARGIN or more in front of a point seen within DENSIFY_CARVE_PIXELS
// (columns; rows: the two nearest) of where that camera sees the added point.
constexpr double DENSIFY_CARVE_PIXELS = 1.0;
constexpr double DENSIFY_CARVE_MARGIN = 0.5;

// densifyCarve: out (added points in the frame of angle 0; from: indices into the scan) and
// the scan (xyz, 3 doubles per point, pass k's points first[k] .. first[k + 1] - 1 in its
// own frame; skip: 1 for a point not to trust, may be null). Gives the number of added
// points dropped, or -1 when memory fails.
long densifyCarve(DensifyPoints *out, const double *xyz, const size_t *first, const unsigned char *skip,
                  const CamRig *rig);

// Where other angles' boundaries already lie close, an added point tells the fusion nothing
// and slows it (the turntable's top, when kept, would get 70,000). densifyThin drops the
// added points within DENSIFY_NEAR of one of xyz (count points, 3 floats each, the frame
// of out). Gives the number dropped, or -1 when memory fails.
constexpr double DENSIFY_NEAR = 0.35;
long densifyThin(DensifyPoints *out, const float *xyz, size_t count);

#endif
