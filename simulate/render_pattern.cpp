/*
 * Cuts each slide into stripes with integer arithmetic and works out how a blurred spot shares its
 * light among them. The boundary functions must stay exact inverses of the stripe lookups, because
 * a mix measures how far a point lies from the boundaries of the stripe that the lookup gave. So
 * the lookup comes first, and its result may go into a mix only when it is not -1.
 */
#include "simulate/render_pattern.h"

#include <cmath>

int renderStripeColour(int slide, int stripe) { return bcslStripeColour(slide, stripe); }

int renderVerticalStripe(double u) {
  int pu = (int)std::floor(u + 0.5);
  if (pu < 0 || pu >= RENDER_PATTERN_WIDTH) return -1;
  return pu * RENDER_STRIPES / RENDER_PATTERN_WIDTH;
}

// Outside the pattern *cycle is left unwritten, so the caller must initialise it.
int renderHorizontalStripe(double v, int *cycle) {
  int pv = (int)std::floor(v + 0.5);
  if (pv < 0 || pv >= RENDER_PATTERN_HEIGHT) return -1;
  const int half = RENDER_PATTERN_HEIGHT / 2;
  *cycle = pv >= half;
  return (pv - half * *cycle) * RENDER_STRIPES / half;
}

// The first pattern pixel of stripe k + 1 starts half a pixel before its centre.
double renderVerticalBoundary(int k) {
  // Division rounded up, to invert renderVerticalStripe: for k = 0 it gives ceil(1024 / 37) = 28,
  // the first column where pu * 37 / 1024 reaches 1, so the boundary is 27.5.
  int first = ((k + 1) * RENDER_PATTERN_WIDTH + RENDER_STRIPES - 1) / RENDER_STRIPES;
  return first - 0.5;
}

double renderHorizontalBoundary(int cycle, int k) {
  const int half = RENDER_PATTERN_HEIGHT / 2;
  int first = ((k + 1) * half + RENDER_STRIPES - 1) / RENDER_STRIPES;
  return half * cycle + first - 0.5;
}

namespace {

// distance is positive while the spot's centre is short of the edge. With sigma 0 a point exactly
// on the edge is not past it, which agrees with the lookup: 27.5 belongs to stripe 1.
double beyond(double distance, double sigma) {  // share of a Gaussian spot past an edge
  if (sigma <= 0) return distance < 0 ? 1 : 0;
  if (distance > 4 * sigma) return 0;
  if (distance < -4 * sigma) return 1;
  return 0.5 * std::erfc(distance / (sigma * std::sqrt(2.0)));
}

RenderStripeMix mixStripes(double p, int stripe, double low, int below, double high, int above, double sigma) {
  RenderStripeMix m;
  m.stripe[0] = below;
  m.stripe[1] = stripe;
  m.stripe[2] = above;
  m.weight[0] = beyond(p - low, sigma);
  m.weight[2] = beyond(high - p, sigma);
  m.weight[1] = 1 - m.weight[0] - m.weight[2];
  return m;
}

}  // namespace

RenderStripeMix renderVerticalMix(double u, int stripe, double sigma) {
  const double edge = RENDER_PATTERN_WIDTH - 0.5;
  return mixStripes(u, stripe, stripe > 0 ? renderVerticalBoundary(stripe - 1) : -0.5, stripe - 1,
                    stripe < RENDER_STRIPES - 1 ? renderVerticalBoundary(stripe) : edge,
                    stripe < RENDER_STRIPES - 1 ? stripe + 1 : -1, sigma);
}

// The two cycles meet at the seam, where the last stripe of the lower one borders the
// first of the upper one.
RenderStripeMix renderHorizontalMix(double v, int stripe, int cycle, double sigma) {
  const double seam = RENDER_PATTERN_HEIGHT / 2 - 0.5, top = RENDER_PATTERN_HEIGHT - 0.5;
  const int last = RENDER_STRIPES - 1;
  double low = stripe > 0 ? renderHorizontalBoundary(cycle, stripe - 1) : cycle ? seam : -0.5;
  int below = stripe > 0 ? stripe - 1 : cycle ? last : -1;
  double high = stripe < last ? renderHorizontalBoundary(cycle, stripe) : cycle ? top : seam;
  int above = stripe < last ? stripe + 1 : cycle ? -1 : 0;
  return mixStripes(v, stripe, low, below, high, above, sigma);
}
