// render_truth: what the projector lights and what a camera sees of it, asked of the
// scene directly: the true answers that the photographs only show.
//
// Functions:
//   Light         renderProjectorLight, renderAimDistance2
//   Queries       renderProjectorHit, renderSeen, renderLitAt
//
// renderProjectorLight is the one computation of the projector's light that the tracer
// (render.h) and the queries share, so that the photographs and the truth cannot
// disagree about where a stripe falls or what lies in shadow. A point is seen when it is
// inside the camera's picture and the first hit along the line of sight (to a relative
// slack of 1e-6); a shadow ray starts 1e-6 of the distance off the surface.
//
// Limits: rays reach 1e9 scene units; thin features between two sample rays are the
// tracer's to miss, not these queries'.
#ifndef SIMULATE_RENDER_TRUTH_H
#define SIMULATE_RENDER_TRUTH_H

#include "simulate/render_view.h"
#include "simulate/scene.h"

// Light
// renderProjectorLight: the projector's light on surface hit h: 1 with the pattern point
// (u, v) that lights it, the irradiance (the cosine at the surface times refDist2 over
// the squared distance, so 1 for a card facing the projector at the aim point when
// refDist2 is renderAimDistance2) and the distance to the projector; 0 when the point is
// turned away, outside the pattern or in shadow.
int renderProjectorLight(const Scene *sc, ScenePose pose, const RenderView &proj, const SceneHit &h, double refDist2,
                         double *u, double *v, double *irradiance, double *distance);
double renderAimDistance2(const RenderView &proj);  // squared distance from the projector to its aim point

// Queries
// renderProjectorHit: the surface point the projector lights through pattern point (u, v).
int renderProjectorHit(const Scene *sc, ScenePose pose, double u, double v, SceneHit *hit);
// renderSeen: 1 when point (on the surface) is inside the view's picture and unoccluded;
// gives its pixel point.
int renderSeen(const Scene *sc, ScenePose pose, RenderView cam, Vec3 point, double *x, double *y);
// renderLitAt: what the camera sees through pixel point (x, y): 1 and the pattern point
// that lights it, or 0 for background, shadow or a point outside the pattern.
int renderLitAt(const Scene *sc, ScenePose pose, RenderView cam, double x, double y, double *u, double *v);

#endif
