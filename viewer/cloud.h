// cloud: how the loaded set is drawn: its points by the fastest of three OpenGL paths
// (timed once per context on a large set), in their own colours, height colours or one
// grey; its surface, when it has one, shaded; fewer of either while the view moves.
//
// Functions:
//   cloudDraw          the set (points or surface) and its principal axes
//   cloudMeasurePaths  times the point paths on the drag subset and keeps the fastest
//   cloudForget        drops what was derived from the previous set
//   cloudHeightColour  the colour ramp of the height colours
//
// Contract: OpenGL on the current context, with the view's matrices already loaded;
// what is derived from the points (height colours, greys, buffer objects, the thinned
// triangles) is kept in the View between frames and made again after cloudForget.
//
// Limits: out of memory for derived arrays draws the points grey or the whole surface.
#ifndef VIEWER_CLOUD_H
#define VIEWER_CLOUD_H

#include "viewer/view.h"

void cloudDraw(View *s);
void cloudMeasurePaths(View *s);
void cloudForget(View *s);
// Colour ramp of the height colours (after matplotlib's viridis): t in 0..1 to bytes.
void cloudHeightColour(double t, unsigned char rgb[3]);

#endif
