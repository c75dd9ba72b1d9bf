/*
 * Settles what is lit and what is seen by tracing the scene. A lit-at query follows the camera's
 * ray to its first hit and hands that hit to renderProjectorLight, which tests facing, pattern
 * bounds and shadow in that order, so the shadow ray is traced only for points that pass the first
 * two.
 */
#include "simulate/render_truth.h"

#include <cmath>

namespace {

// Relative slack for "the first hit along the line of sight is this point".
const double SEEN_TOLERANCE = 1e-6;
// Offset of a shadow ray's start from the surface.
const double SHADOW_OFFSET = 1e-6;

}  // namespace

int renderProjectorLight(const Scene *sc, ScenePose pose, const RenderView &proj, const SceneHit &h, double refDist2,
                         double *u, double *v, double *irradiance, double *distance) {
  Vec3 toProj = geomSub(proj.c, h.point);
  double d2 = geomDot(toProj, toProj), dist = std::sqrt(d2);
  *distance = dist;
  Vec3 l = geomScale(1.0 / dist, toProj);
  double cosine = geomDot(l, h.normal);
  // From here a return of 0 leaves the irradiance unwritten, though distance is set and u, v may
  // be.
  if (cosine <= 0) return 0;
  if (!renderProject(proj, h.point, u, v) || !renderInPicture(proj, *u, *v)) return 0;
  Vec3 start = geomAxpy(SHADOW_OFFSET * dist, h.normal, h.point);
  if (sceneOccluded(sc, pose, start, l, 0.0, dist)) return 0;
  *irradiance = cosine * refDist2 / d2;
  return 1;
}

double renderAimDistance2(const RenderView &proj) {
  Vec3 aim = {RENDER_PROJECTOR_AIM_X, RENDER_PROJECTOR_AIM_Y, RENDER_PROJECTOR_AIM_Z};
  Vec3 d = geomSub(proj.c, aim);
  return geomDot(d, d);
}

int renderProjectorHit(const Scene *sc, ScenePose pose, double u, double v, SceneHit *hit) {
  RenderView p = renderProjectorView();
  return sceneIntersect(sc, pose, p.c, renderRay(p, u, v), 0.0, 1e9, hit);
}

int renderSeen(const Scene *sc, ScenePose pose, RenderView cam, Vec3 point, double *x, double *y) {
  if (!renderProject(cam, point, x, y) || !renderInPicture(cam, *x, *y)) return 0;
  Vec3 d = geomSub(point, cam.c);
  double dist = geomLength(d);
  // The ray stops short of the point, 0.0002 at a distance of 200, so that the point's own surface
  // does not count as an occluder.
  return !sceneOccluded(sc, pose, cam.c, geomScale(1.0 / dist, d), 0.0, dist * (1 - SEEN_TOLERANCE));
}

int renderLitAt(const Scene *sc, ScenePose pose, RenderView cam, double x, double y, double *u, double *v) {
  RenderView proj = renderProjectorView();
  SceneHit h;
  if (!sceneIntersect(sc, pose, cam.c, renderRay(cam, x, y), 0.0, 1e9, &h)) return 0;
  double e, d;
  // The reference distance only scales the irradiance, which is dropped here with the distance.
  return renderProjectorLight(sc, pose, proj, h, renderAimDistance2(proj), u, v, &e, &d);
}
