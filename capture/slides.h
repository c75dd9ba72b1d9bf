// slides: the eight pictures the projector casts during a scan, at any projector size, and
// their files.
//
// Functions:
//   Layout     slidesVerticalStripe, slidesHorizontalStripe, slidesColour
//   Pictures   slidesRender
//   Files      slidesFileName, slidesWrite
//   Sizes      slidesParseSize
//
// Conventions: slide i (0 .. SLIDES_COUNT - 1) is the one under which photograph i of a
// camera is taken (DS_INPUT_PATTERNS): vertical stripes then horizontal, slide 1 then 2,
// positive then negative. The pattern is lumisim's (render_pattern.h) scaled to the
// projector: BCSL_STRIPES vertical stripes across the width, and two cycles of
// BCSL_STRIPES horizontal stripes, each over half the height, the lower cycle in the lower
// half; stripe k covers the pixels whose index times BCSL_STRIPES over the side (or half
// side) rounds down to k, so that at 1024 x 768 the slides are lumisim's, pixel for pixel.
// A positive lights the stripe's colour (bcsl.h) at full intensity, its negative the two
// other channels. Pictures are 8-bit RGB, rows top first (the projector's top).
// Limits: sides of SLIDES_MIN_* .. SLIDES_MAX_SIDE; on an odd height the upper cycle's
// last stripe is one row taller.
#ifndef CAPTURE_SLIDES_H
#define CAPTURE_SLIDES_H

#include <string>
#include <vector>

#include "base/status.h"
#include "scanner/bcsl.h"
#include "scanner/dataset.h"

constexpr int SLIDES_COUNT = DS_CAMERA_PHOTOS;
constexpr int SLIDES_MIN_WIDTH = BCSL_STRIPES;       // a pixel a stripe
constexpr int SLIDES_MIN_HEIGHT = 2 * BCSL_STRIPES;  // two cycles
constexpr int SLIDES_MAX_SIDE = 16384;               // twice an 8K projector's width
// The slides' files, in slide order ("slide-1-positive-vertical.png" ...).
extern const char *const SLIDES_FILE_NAMES[SLIDES_COUNT];

// Layout
int slidesVerticalStripe(int column, int width);  // stripe 0 .. BCSL_STRIPES - 1 under a column
int slidesHorizontalStripe(int row, int height);  // stripe under a row counted from the top
// The colour (bcsl.h: 1 red, 2 green, 3 blue) that slide i casts at pixel (column, row).
int slidesColour(int slide, int column, int row, int width, int height);

// Pictures
// slidesRender: slide i at width x height into *rgb (replaced; 3 bytes a pixel, top row
// first). Fails (memory, a size out of range) naming the size, with *rgb empty.
Status slidesRender(int slide, int width, int height, std::vector<unsigned char> *rgb);

// Files
// slidesWrite: the eight slides as PNG files named SLIDES_FILE_NAMES in folder (created
// when missing), each written under a temporary name and renamed, so that a name holds a
// whole slide or nothing new. Fails naming the file or folder and the reason.
Status slidesWrite(const char *folder, int width, int height);
std::string slidesFileName(const char *folder, int slide);

// Sizes
// slidesParseSize: "WxH" (decimal, e.g. "1920x1080") into *width, *height. Fails naming
// the text when it is not two whole numbers within the limits above.
Status slidesParseSize(const char *text, int *width, int *height);

#endif
