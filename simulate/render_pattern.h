// render_pattern: the projector's two slides as pictures: which stripe lies under a
// pattern point, where the boundaries between stripes lie, and how a softened projector
// mixes a stripe with its neighbours.
//
// Functions:
//   Stripes       renderStripeColour, renderVerticalStripe, renderHorizontalStripe
//   Boundaries    renderVerticalBoundary, renderHorizontalBoundary
//   Softening     renderVerticalMix, renderHorizontalMix
//
// Pattern point (u, v) is a point of the projector's image plane, rows counted bottom-up
// as images store them; pattern pixel (u, v) covers [u - 0.5, u + 0.5) x [v - 0.5, v + 0.5).
// The projector casts, at full intensity, the stripes of the two slides: 37 vertical
// stripes across its width, or horizontal stripes in two cycles of 37 over its height
// (the seam on its central row, where the last stripe of the lower cycle meets the
// identically coloured first stripe of the upper one), so that each camera half sees one
// cycle. A negative is the colour-inverted pattern. The stripes' colours are the
// decoder's (bcsl.h), so that the boundaries carry its codes.
//
// Limits: stripe indices out of range are the caller's fault (unchecked); a point outside
// the pattern has no stripe (-1).
#ifndef SIMULATE_RENDER_PATTERN_H
#define SIMULATE_RENDER_PATTERN_H

#include "scanner/bcsl.h"

constexpr int RENDER_PATTERN_WIDTH = 1024;   // the projector's pixels; its focal length and
constexpr int RENDER_PATTERN_HEIGHT = 768;   // principal point are the cameras'
constexpr int RENDER_STRIPES = BCSL_STRIPES;     // per slide across the width, per cycle over half the height
constexpr int RENDER_BOUNDARIES = BCSL_CODES;

// Stripes
int renderStripeColour(int slide, int stripe);        // 1 red, 2 green, 3 blue; slide 1 or 2
int renderVerticalStripe(double u);                   // stripe under pattern point u, -1 outside
int renderHorizontalStripe(double v, int *cycle);     // stripe and cycle (0 lower, 1 upper), -1 outside

// Boundaries
double renderVerticalBoundary(int k);                 // pattern column of boundary k
double renderHorizontalBoundary(int cycle, int k);    // pattern row of boundary k of a cycle

// Softening: the stripe at a pattern point and its two neighbours (below, own, above: an
// index in the slides' sequence, -1 where the pattern ends), each with the share of a
// Gaussian blur spot of the given sigma (pattern pixels; 0 = sharp) that falls on it.
struct RenderStripeMix {
  int stripe[3];
  double weight[3];
};
// u and stripe: a pattern column and its renderVerticalStripe.
RenderStripeMix renderVerticalMix(double u, int stripe, double sigma);
// v, stripe and cycle: a pattern row and its renderHorizontalStripe; across the seam the
// neighbours are the other cycle's stripes.
RenderStripeMix renderHorizontalMix(double v, int stripe, int cycle, double sigma);

#endif
