// edge: stripe boundaries placed between pixels, for the dense reconstruction.
//
// Functions:
//   Parameters     edgeDefaults
//   Colours        edgeClass
//   One line       edgeFindLine
//   One camera     edgeDecodeCamera, edgeSetDestroy
//
// Works on the stored bytes of the photographs (ImageBytes: blue, green, red) and on the
// positive - negative differences of their bytes, in digital numbers (DN, -255..255).
// A pixel's class counts only when its largest channel difference beats both others by
// the margin; other pixels are undecided (class 0). A boundary lies between the last
// decided pixel of one colour and the first decided pixel of the next colour, at most
// maxGap undecided pixels apart, where the difference of the two colours' channel
// differences crosses zero (linear between the two pixels that straddle it). Positions
// are pixel coordinates with the pixel's own integer position at its centre, as the
// cameras take them. Both slides must change colour within slideTolerance of each other;
// the boundary is the mean of the two places and its code is bcslCode's.
#ifndef RECONSTRUCT_EDGE_H
#define RECONSTRUCT_EDGE_H

#include "scanner/img.h"

// Thresholds, chosen on lumisim's renderings (the default one, twice its noise with more
// room light, and the single-chip camera):
// The class margin: a positive-negative difference has a noise of about 3 DN per channel
// at full exposure (read and shot noise of two photographs), a channel against another
// about 4 DN; 12 DN is three of those. Measured on the three renderings: 6 DN keeps the
// same recall with a wider error tail, 24 DN loses 1 to 2 % of the boundaries on dimly
// lit parts; the outliers do not change (the light planes catch what a low margin lets
// through).
constexpr int EDGE_MARGIN_DN = 12;
// Blur and a softened projector leave at most two mixed pixels across a boundary; a longer
// undecided run is a shadow or the background, and ends the boundary.
constexpr int EDGE_MAX_GAP = 2;
// The two slides see the same projector edge; their places agree to a tenth of a pixel
// on clean data and drift apart only where a pixel mixes colours that are not the
// stripes' own (occlusion edges, texture).
constexpr double EDGE_SLIDE_TOLERANCE = 0.6;

struct EdgeParams {
  int margin;              // DN
  int maxGap;              // undecided pixels allowed inside a boundary
  double slideTolerance;   // pixels
};
EdgeParams edgeDefaults();

// Class of one pixel from its three channel differences (DN): 1 red, 2 green, 3 blue
// when that channel beats both others by more than margin, else 0.
int edgeClass(int red, int green, int blue, int margin);

// One line of a slide: n pixels, pixel i's blue, green, red bytes at pos/neg + i * stride.
struct EdgeLine {
  const unsigned char *pos, *neg;
  int stride;
};
// A boundary on a line: its place (pixels from the line's first pixel) and its code.
struct EdgeHit {
  float at;
  int code;
};
// Counts of one camera's decoding.
struct EdgeCounts {
  int boundaries;      // slide-1 changes of colour between decided pixels
  int slidesDisagree;  // ... without a slide-2 change within the tolerance
};
// The boundaries of one line, in order along it; gives their number (at most maxHits).
int edgeFindLine(EdgeLine slide1, EdgeLine slide2, int n, const EdgeParams *p, EdgeHit *hits,
                 int maxHits, EdgeCounts *counts);

// One camera's boundary samples: every vertical-stripe boundary along every row, with the
// horizontal stripe label at its pixel (EDGE_NO_LABEL when none lies near).
constexpr int EDGE_NO_LABEL = 255;
// Label of a pixel: its horizontal stripe (0..36) + 37 for the upper half of the picture
// (rows y > height / 2), the half telling the pattern's two cycles apart.
constexpr int EDGE_STRIPES = 37;
struct EdgeSample {
  float x;
  int y;
  int code;
  int label;
};
struct EdgeSet {
  int width, height;
  int count;
  EdgeSample *samples;  // row by row, along each row from left to right
  int *rowStart;        // height + 1 entries: samples of row y are rowStart[y] .. rowStart[y + 1] - 1
  EdgeCounts counts;
};
// photos: the eight photographs of one camera in the driver's order (vertical slide 1
// positive, negative, slide 2 positive, negative, then the same four horizontal), all of
// one size. Gives a new set, or null when memory runs out.
EdgeSet *edgeDecodeCamera(ImageBytes *const photos[8], const EdgeParams *p);
void edgeSetDestroy(EdgeSet *set);  // null is ignored

#endif
