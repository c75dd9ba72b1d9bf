/*
 * Judges a camera's eight photographs of an angle in two separate ways. The first gathers figures
 * as each photograph arrives, comparing it with the one before, so a camera must be started afresh
 * and its photographs added in slide order before the warnings are asked for. The second takes all
 * eight at once, decodes the stripe boundaries, and then weighs each camera's result against fixed
 * limits and against the other camera's. Both end in lines of text, and an empty list means no
 * limit was crossed.
 */
#include "capture/inspect.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "scanner/bcsl.h"
#include "scanner/img.h"

namespace {

const char *const CHANNELS[3] = {"red", "green", "blue"};
// In slide order: even indexes are positives, each followed by its negative, and the second four
// are the horizontal set. The histogram in inspectAdd and the pairing in inspectDecode count on
// this order.
const char *const PHOTO_NAMES[8] = {"slide 1 positive vertical",   "slide 1 negative vertical",
                                    "slide 2 positive vertical",   "slide 2 negative vertical",
                                    "slide 1 positive horizontal", "slide 1 negative horizontal",
                                    "slide 2 positive horizontal", "slide 2 negative horizontal"};
// A code counts as found on at least this many boundary pixels (noise makes a few strays).
const int CODE_MIN_PIXELS = 10;

std::string format(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char *fmt, ...) {
  // vsnprintf cuts a longer message at 1023 characters instead of overrunning.
  char buf[1024];
  va_list args;
  va_start(args, fmt);
  std::vsnprintf(buf, sizeof buf, fmt, args);
  va_end(args);
  return buf;
}

// The brightest channel at or below which share of the counted pixels lie.
int percentile(const long long histogram[256], double share) {
  long long total = 0;
  for (int i = 0; i < 256; i++) total += histogram[i];
  // Counts upwards until the share is reached: of 100 pixels at 0.95, the value of the 95th from
  // the dark end. An empty histogram gives 0 at once, as 0 >= 0 holds.
  long long seen = 0;
  for (int i = 0; i < 256; i++) {
    seen += histogram[i];
    if (seen >= share * total) return i;
  }
  return 255;
}

}  // namespace

// Resetting also lets go of the previous frame, so the first photograph of a new angle is not
// compared with the last of the old one.
void inspectStart(InspectCamera *c, int camera) {
  *c = InspectCamera();
  c->camera = camera;
}

void inspectAdd(InspectCamera *c, int slide, const std::shared_ptr<const Frame> &frame) {
  const Frame &f = *frame;
  const size_t n = (size_t)f.width * f.height;
  const unsigned char *p = f.rgb.data();
  long long sat[3] = {}, dark[3] = {};
  for (size_t i = 0; i < n; i++) {
    for (int ch = 0; ch < 3; ch++) {
      sat[ch] += p[3 * i + ch] == 255;
      dark[ch] += p[3 * i + ch] < INSPECT_DARK_DN;
    }
  }
  for (int ch = 0; ch < 3; ch++) {
    c->saturated[ch] += sat[ch];
    c->dark[ch] += dark[ch];
  }
  c->pixels += (long long)n;
  const Frame *before = c->previous.get();
  // Slide 0 has no partner. A frame of another size is skipped too, as q is read with this frame's
  // indexes; its lit share then stays as it was.
  if (slide > 0 && before && before->width == f.width && before->height == f.height) {
    const unsigned char *q = before->rgb.data();
    long long lit = 0;
    for (size_t i = 0; i < n; i++) {
      int most = 0;
      // The channel that changed most decides, so a change in one colour is enough: (10, 10, 10)
      // to (10, 10, 30) gives 20, above the margin of 12.
      for (int ch = 0; ch < 3; ch++) most = std::max(most, std::abs((int)p[3 * i + ch] - (int)q[3 * i + ch]));
      if (most < INSPECT_MARGIN_DN) continue;
      lit++;
      // A negative after its positive: how bright the positive's stripes are.
      if (slide % 2 == 1) c->brightHistogram[std::max(q[3 * i], std::max(q[3 * i + 1], q[3 * i + 2]))]++;
    }
    c->lit[slide] = n ? (double)lit / n : 0;
  }
  c->photos++;
  // Shares ownership, so the pixels outlive the caller's own pointer until the next photograph is
  // added.
  c->previous = frame;
}

std::vector<std::string> inspectProblems(const InspectCamera cam[2]) {
  std::vector<std::string> out;
  for (int k = 0; k < 2; k++) {
    const InspectCamera &c = cam[k];
    // A camera without counted pixels gets no verdict, and the divisions by pixels below cannot
    // meet a zero.
    if (c.pixels == 0) continue;
    std::string over;
    for (int ch = 0; ch < 3; ch++) {
      // pixels grows by a whole picture per photograph, so this is the channel's share over all of
      // them together: 2 % in one of eight equal photographs comes to 0.25 %.
      const double share = (double)c.saturated[ch] / c.pixels;
      if (share > INSPECT_MAX_SATURATED)
        over += format("%s%s %.1f %% (%.1f %% dark)", over.empty() ? "" : ", ", CHANNELS[ch], 100 * share,
                       100.0 * c.dark[ch] / c.pixels);
    }
    if (!over.empty())
      out.push_back("camera " + std::to_string(c.camera) + ": saturated " + over +
                    ": over-exposed; shorten the exposure, lower the gain or close the lens a little");
    // The best pair is the yardstick for the others. If even that one is under the limit, the
    // tests below would only repeat the same cause, hence the continue.
    double best = 0;
    for (int i = 1; i < 8; i++) best = std::max(best, c.lit[i]);
    if (best < INSPECT_MIN_LIT) {
      out.push_back(format("camera %d: its photographs barely change from slide to slide (%.2f %% of the picture at "
                           "most): the projector is off, on the wrong screen (--screen) or not aimed at the object, "
                           "or the camera does not see it",
                           c.camera, 100 * best));
      continue;
    }
    // With a best share of 0.30, a pair under 0.06 is reported as not followed.
    for (int i = 1; i < 8; i++) {
      if (c.lit[i] < INSPECT_FOLLOW_RATIO * best)
        out.push_back(format("camera %d: the photograph under %s barely differs from the one before (%.2f %% of the "
                             "picture against %.2f %%): the camera did not follow the slide (raise --settle)",
                             c.camera, PHOTO_NAMES[i], 100 * c.lit[i], 100 * best));
    }
    // 95 % of the pixels lie at or below bright, which the message words as below bright + 1: a
    // result of 40 is printed as 41.
    const int bright = percentile(c.brightHistogram, 0.95);
    if (bright < INSPECT_BRIGHT_PERCENTILE_DN)
      out.push_back(format("camera %d: the stripes are dim (95 %% of the lit pixels below %d of 255; %.0f %% of the "
                           "red, %.0f %% of the green, %.0f %% of the blue dark): under-exposed; lengthen the exposure, "
                           "raise the gain or darken the room",
                           c.camera, bright + 1, 100.0 * c.dark[0] / c.pixels, 100.0 * c.dark[1] / c.pixels,
                           100.0 * c.dark[2] / c.pixels));
  }
  return out;
}

namespace {

// image points into data once toStored has run. Resizing data afterwards, or copying the struct,
// would leave image pointing at the wrong buffer.
struct Bytes {
  ImageBytes image;
  std::vector<unsigned char> data;
};

// A frame as the decoder reads a BMP: blue, green, red, the bottom row first.
void toStored(const Frame &f, Bytes *b) {
  b->data.resize((size_t)f.width * f.height * 3);
  // Output row y comes from source row height - 1 - y: in a picture 480 high, row 0 is read from
  // row 479.
  for (int y = 0; y < f.height; y++) {
    const unsigned char *src = f.rgb.data() + (size_t)(f.height - 1 - y) * f.width * 3;
    unsigned char *dst = b->data.data() + (size_t)y * f.width * 3;
    for (int x = 0; x < f.width; x++) {
      dst[3 * x] = src[3 * x + 2];
      dst[3 * x + 1] = src[3 * x + 1];
      dst[3 * x + 2] = src[3 * x];
    }
  }
  b->image.width = f.width;
  b->image.height = f.height;
  b->image.bgr = b->data.data();
}

void count(const std::vector<unsigned char> &codes, int *pixels, int *distinct) {
  int per[256] = {};
  for (unsigned char c : codes) per[c]++;
  *pixels = 0;
  *distinct = 0;
  // Values from BCSL_CODES up are left out of both figures. Strays still add to pixels but not to
  // distinct: counts of 500, 9 and 40 give 549 pixels and 2 codes.
  for (int c = 0; c < BCSL_CODES; c++) {
    *pixels += per[c];
    *distinct += per[c] >= CODE_MIN_PIXELS;
  }
}

}  // namespace

// Returns 1 on success. All eight pointers must be set, since they are followed without a test.
int inspectDecode(const std::shared_ptr<const Frame> photos[8], InspectDecode *out) {
  *out = InspectDecode();
  const int w = photos[0]->width, h = photos[0]->height;
  // The maps below are sized from the first photograph, so the other seven must match it.
  for (int i = 1; i < 8; i++)
    if (photos[i]->width != w || photos[i]->height != h) return 0;
  try {
    std::vector<Bytes> stored(8);
    for (int i = 0; i < 8; i++) toStored(*photos[i], &stored[i]);
    std::vector<unsigned char> s1((size_t)w * h), s2((size_t)w * h), codes((size_t)w * h);
    for (int dir = 0; dir < 2; dir++) {
      // Photographs 0 to 3 serve dir 0 and 4 to 7 serve dir 1. In each four, the first positive
      // and negative pair fills s1 and the second fills s2; the decoder needs both maps to name a
      // boundary.
      bcslClassifyBytes(&stored[4 * dir].image, &stored[4 * dir + 1].image, s1.data());
      bcslClassifyBytes(&stored[4 * dir + 2].image, &stored[4 * dir + 3].image, s2.data());
      if (dir == 0) {
        bcslDecodeRowsMap(s1.data(), s2.data(), w, h, codes.data());
        count(codes, &out->verticalPixels, &out->verticalCodes);
      } else {
        bcslDecodeColumnsMap(s1.data(), s2.data(), w, h, codes.data());
        count(codes, &out->horizontalPixels, &out->horizontalCodes);
      }
    }
  } catch (const std::bad_alloc &) {
    return 0;
  }
  return 1;
}

std::vector<std::string> inspectDecodeProblems(const InspectDecode d[2]) {
  std::vector<std::string> out;
  for (int k = 0; k < 2; k++) {
    // The weaker direction decides: 30 vertical codes with 5 horizontal still fall short of the 8
    // wanted.
    const int codes = std::min(d[k].verticalCodes, d[k].horizontalCodes);
    if (codes < INSPECT_MIN_CODES) {
      out.push_back(format("camera %d: the decoder found only %d vertical and %d horizontal codes of %d: the stripes "
                           "are blurred (focus the camera, or the projector), too dark or too bright, or the "
                           "object is not in both the projector's and the camera's view",
                           k + 1, d[k].verticalCodes, d[k].horizontalCodes, BCSL_CODES));
      continue;
    }
    const InspectDecode &other = d[1 - k];
    const double mine = (double)d[k].verticalPixels + d[k].horizontalPixels;
    const double theirs = (double)other.verticalPixels + other.horizontalPixels;
    // Against 100000 boundary pixels from the other camera, fewer than 25000 draw the warning. In
    // its text, 2 - k is the other camera's number: 2 for k = 0, 1 for k = 1.
    if (mine < INSPECT_MIN_BOUNDARY_RATIO * theirs)
      out.push_back(format("camera %d: %.0f boundary pixels against camera %d's %.0f: its picture is blurred (focus) "
                           "or it sees little of the object",
                           k + 1, mine, 2 - k, theirs));
  }
  return out;
}
