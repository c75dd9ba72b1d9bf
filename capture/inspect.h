// inspect: the checks on each camera's eight photographs of an angle, before the table
// turns on (their size is the scan's own check): the exposure, whether the projector reaches the object and the
// camera followed the slides, and (after the first angle) a quick decode.
//
// Functions:
//   inspectStart, inspectAdd, inspectFinish   one camera's photographs of one angle
//   inspectDecode                              the boundaries a camera's photographs give
//   inspectProblems                            the warnings, each with its likely cause
//
// Contract: photographs are added in slide order (slides.h). The figures are shares of
// the picture's pixels, per colour channel where it matters: saturated (255) and dark
// (below INSPECT_DARK_DN) per channel over the eight photographs; lit, where two
// consecutive photographs differ by at least INSPECT_MARGIN_DN in some channel (the
// decoder's margin: where the projector's light reaches). Each problem is a line in
// plain words with what most likely causes it; the caller prints it as a warning.
// Thresholds, measured on lumisim's renderings (which pass with room to spare) and on
// photographs spoilt on purpose in the tests, are the constants below. Photographs of one
// camera all have one size.
#ifndef CAPTURE_INSPECT_H
#define CAPTURE_INSPECT_H

#include <memory>
#include <string>
#include <vector>

#include "capture/frame.h"

constexpr int INSPECT_DARK_DN = 10;
constexpr int INSPECT_MARGIN_DN = 12;               // lumistrip --dense's default --margin
constexpr double INSPECT_MAX_SATURATED = 0.01;      // a channel's share at 255
constexpr double INSPECT_MIN_LIT = 0.002;           // of the picture: less, and the projector misses it
constexpr double INSPECT_FOLLOW_RATIO = 0.2;        // of the best pair's lit share: a slide not followed
constexpr int INSPECT_BRIGHT_PERCENTILE_DN = 48;    // the lit pixels' 95th percentile below: too dark
constexpr int INSPECT_MIN_CODES = 8;                // of 36 boundary codes a camera should find
constexpr double INSPECT_MIN_BOUNDARY_RATIO = 0.25; // of the other camera's boundary pixels

struct InspectCamera {
  int camera = 1;
  int photos = 0;
  long long saturated[3] = {}, dark[3] = {}; // over the photographs, per channel
  long long pixels = 0;                      // counted pixels (photographs x picture)
  double lit[8] = {};                        // lit share of photograph i against i - 1 (i >= 1)
  long long brightHistogram[256] = {};       // the brightest channel of lit pixels, positives
  std::shared_ptr<const Frame> previous;
};

struct InspectDecode {
  int verticalPixels = 0, horizontalPixels = 0;  // boundary pixels found
  int verticalCodes = 0, horizontalCodes = 0;    // distinct codes among them (of BCSL_CODES)
};

void inspectStart(InspectCamera *c, int camera);
void inspectAdd(InspectCamera *c, int slide, const std::shared_ptr<const Frame> &frame);
// The problems of both cameras' photographs of an angle, one line each (none: all well).
std::vector<std::string> inspectProblems(const InspectCamera cam[2]);
// inspectDecode: decodes the camera's eight photographs (slide order) with lumistrip's
// decoder; 0 when memory runs out or the sizes differ.
int inspectDecode(const std::shared_ptr<const Frame> photos[8], InspectDecode *out);
std::vector<std::string> inspectDecodeProblems(const InspectDecode decode[2]);

#endif
