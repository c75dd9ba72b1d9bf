/*
 * Computes the striped slides from arithmetic alone and writes them as PNG files. A slide's number
 * encodes what it shows: slide / 4 gives the direction, slide / 2 % 2 the pattern and slide % 2
 * the negative. The layout functions turn a pixel into a stripe and its colour, slidesRender fills
 * a picture from them, and slidesWrite renders and saves each one in turn. Sizes pass through
 * checkSize before anything is allocated or written.
 */
#include "capture/slides.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>
#include <system_error>

#include "formats/png_write.h"
#include "formats/quote.h"

// Indexed by slide number, so the order must agree with the arithmetic in slidesColour and
// slidesRender.
const char *const SLIDES_FILE_NAMES[SLIDES_COUNT] = {
    "slide-1-positive-vertical.png",   "slide-1-negative-vertical.png",
    "slide-2-positive-vertical.png",   "slide-2-negative-vertical.png",
    "slide-1-positive-horizontal.png", "slide-1-negative-horizontal.png",
    "slide-2-positive-horizontal.png", "slide-2-negative-horizontal.png"};

int slidesVerticalStripe(int column, int width) { return (int)((long long)column * BCSL_STRIPES / width); }

// The pattern counts rows bottom-up, as lumisim's projector does.
int slidesHorizontalStripe(int row, int height) {
  // At height 768, half is 384: row 767 gives v = 0, the first stripe of the lower cycle, and row
  // 383 gives v = 384, where the upper cycle starts again at stripe 0.
  const int v = height - 1 - row, half = height / 2, cycle = v >= half;
  const int stripe = (int)((long long)(v - half * cycle) * BCSL_STRIPES / half);
  // Needed for odd heights: at 769, row 0 gives v - half = 384, equal to half, which would be one
  // stripe too many.
  return stripe < BCSL_STRIPES ? stripe : BCSL_STRIPES - 1;
}

int slidesColour(int slide, int column, int row, int width, int height) {
  const int stripe =
      slide / 4 == 0 ? slidesVerticalStripe(column, width) : slidesHorizontalStripe(row, height);
  // Slide 6 gives 6 / 2 % 2 + 1 = 2 and, by 6 / 4 = 1, horizontal stripes; being even, it is a
  // positive.
  return bcslStripeColour(slide / 2 % 2 + 1, stripe);
}

namespace {

Status checkSize(int width, int height) {
  if (width < SLIDES_MIN_WIDTH || height < SLIDES_MIN_HEIGHT || width > SLIDES_MAX_SIDE || height > SLIDES_MAX_SIDE)
    return statusFail("a projector of %d x %d pixels: each side must be %d .. %d pixels (the width at least %d, "
                      "the height at least %d)",
                      width, height, SLIDES_MIN_WIDTH, SLIDES_MAX_SIDE, SLIDES_MIN_WIDTH, SLIDES_MIN_HEIGHT);
  return statusOk();
}

// The three bytes of a stripe colour, positive or negative.
void colourBytes(int colour, int negative, unsigned char out[3]) {
  // The negative flips the comparison: colour 1 gives 255, 0, 0 as a positive and 0, 255, 255 as a
  // negative.
  for (int c = 0; c < 3; c++) out[c] = ((c == colour - 1) != (negative != 0)) ? 255 : 0;
}

}  // namespace

Status slidesRender(int slide, int width, int height, std::vector<unsigned char> *rgb) {
  // Cleared before the checks, so that a failure leaves the picture empty rather than holding the
  // previous slide.
  rgb->clear();
  Status s = checkSize(width, height);
  if (!s.ok) return s;
  try {
    rgb->resize((size_t)width * height * 3);
  } catch (const std::bad_alloc &) {
    return statusFail("not enough memory for a slide of %d x %d pixels", width, height);
  }
  const int negative = slide % 2;
  unsigned char *p = rgb->data();
  if (slide / 4 == 0) {
    // One row, then copies of it.
    for (int x = 0; x < width; x++) colourBytes(slidesColour(slide, x, 0, width, height), negative, p + 3 * x);
    // Vertical stripes depend on the column alone, so the rows are all the same.
    for (int y = 1; y < height; y++) std::memcpy(p + (size_t)y * width * 3, p, (size_t)width * 3);
  } else {
    for (int y = 0; y < height; y++) {
      unsigned char c[3];
      colourBytes(slidesColour(slide, 0, y, width, height), negative, c);
      unsigned char *row = p + (size_t)y * width * 3;
      for (int x = 0; x < width; x++) std::memcpy(row + 3 * x, c, 3);
    }
  }
  return statusOk();
}

std::string slidesFileName(const char *folder, int slide) {
  return std::string(folder) + "/" + SLIDES_FILE_NAMES[slide];
}

Status slidesWrite(const char *folder, int width, int height) {
  Status s = checkSize(width, height);
  if (!s.ok) return s;
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return statusFail("cannot create the folder \"%s\": %s", Quoted(folder).c_str(), ec.message().c_str());
  std::vector<unsigned char> rgb;
  for (int i = 0; i < SLIDES_COUNT; i++) {
    s = slidesRender(i, width, height, &rgb);
    if (!s.ok) return s;
    const std::string name = slidesFileName(folder, i);
    // In the same folder, so that the rename stays on one file system and replaces the old file in
    // one step; the process number keeps two runs from sharing a temporary.
    const std::string temporary = std::string(folder) + "/." + SLIDES_FILE_NAMES[i] + ".part." + std::to_string(getpid());
    s = pngWriteFile(temporary.c_str(), rgb.data(), width, height, PNG_FAST_LEVEL);
    if (!s.ok) return s;
    if (std::rename(temporary.c_str(), name.c_str()) != 0) {
      // Saved before remove, which may change errno.
      const int err = errno;
      std::remove(temporary.c_str());
      return statusFail("cannot put \"%s\" in place: %s", Quoted(name.c_str()).c_str(), std::strerror(err));
    }
  }
  return statusOk();
}

Status slidesParseSize(const char *text, int *width, int *height) {
  const char *x = std::strchr(text, 'x');
  long w = 0, h = 0;
  int ok = x != nullptr;
  // Digits only: no sign, no spaces, no hex, at most six digits a side.
  for (const char *p = text; ok && *p; p++)
    if (p != x && (*p < '0' || *p > '9')) ok = 0;
  // A second x has already failed the digit test, as in "10x20x30". Six digits keep each side at
  // 999999 or less, which fits an int.
  if (ok) ok = x - text >= 1 && x - text <= 6 && std::strlen(x + 1) >= 1 && std::strlen(x + 1) <= 6;
  if (ok) {
    w = std::strtol(text, nullptr, 10);
    h = std::strtol(x + 1, nullptr, 10);
  }
  if (!ok) return statusFail("projector size \"%s\" is not WIDTHxHEIGHT (e.g. 1920x1080)", Quoted(text).c_str());
  // "0x768" is well formed and gets this far, so its message is about the size and not the syntax.
  Status s = checkSize((int)w, (int)h);
  if (!s.ok) return s;
  *width = (int)w;
  *height = (int)h;
  return statusOk();
}
