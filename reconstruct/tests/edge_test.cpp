// edge: decided colours, boundaries placed between pixels on synthetic lines with known
// edges, and one camera's samples with their codes and labels.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "scanner/bcsl.h"
#include "reconstruct/edge.h"

namespace {

TEST(EdgeClass, OnlyAClearWinnerDecides) {
  struct Case {
    int r, g, b, margin, want;
  } cases[] = {
      {100, -100, -100, 12, 1}, {-90, 80, -100, 12, 2}, {-5, -5, 40, 12, 3},
      {50, 40, -100, 12, 0},   // red beats green by less than the margin
      {13, 0, 0, 12, 1},       {12, 0, 0, 12, 0},      // the margin itself does not decide
      {0, 0, 0, 0, 0},         {-20, -40, -60, 12, 1},  // all negative: the largest still wins
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.r << ", " << c.g << ", " << c.b << " margin " << c.margin);
    EXPECT_EQ(c.want, edgeClass(c.r, c.g, c.b, c.margin));
  }
}

// One slide along a line: colour a left of the edge, b right of it, mixed linearly over
// two pixels (as blur leaves it), at amplitude amp DN about a grey of 128; pixels in
// [dark0, dark1) are unlit (positive = negative).
struct SlideLine {
  int a, b;
  double edge, amp;
  int dark0 = -1, dark1 = -1;
};

struct LineBytes {
  std::vector<unsigned char> pos, neg;
};

LineBytes makeLine(const SlideLine &s, int n) {
  LineBytes l{std::vector<unsigned char>(3 * n), std::vector<unsigned char>(3 * n)};
  for (int i = 0; i < n; i++) {
    double t = (i - s.edge) / 2 + 0.5;  // share of colour b
    t = t < 0 ? 0 : t > 1 ? 1 : t;
    for (int c = 1; c <= 3; c++) {
      const double lit = (1 - t) * (c == s.a) + t * (c == s.b);
      const bool dark = i >= s.dark0 && i < s.dark1;
      // Stored bytes are blue, green, red: class c sits at byte 3 - c.
      l.pos[3 * i + 3 - c] = (unsigned char)std::lround(128 + (dark ? 0 : s.amp * (lit - 0.5)));
      l.neg[3 * i + 3 - c] = (unsigned char)std::lround(128 + (dark ? 0 : s.amp * (0.5 - lit)));
    }
  }
  return l;
}

TEST(EdgeFindLine, BoundariesBetweenPixels) {
  const int n = 40;
  struct Case {
    const char *name;
    SlideLine s1, s2;
    int hits;        // boundaries found
    double at;       // where (the mean of the two slides' places)
    int disagree;    // slide-1 changes without a slide-2 change near them
  } cases[] = {
      {"on a pixel", {1, 2, 20.0, 160}, {3, 1, 20.0, 160}, 1, 20.0, 0},
      {"a third past a pixel", {1, 2, 20.33, 160}, {3, 1, 20.33, 160}, 1, 20.33, 0},
      {"just before the next pixel", {2, 3, 17.9, 120}, {1, 2, 17.9, 120}, 1, 17.9, 0},
      {"slides a little apart: their mean", {1, 3, 20.1, 160}, {2, 1, 20.5, 160}, 1, 20.3, 0},
      {"slides too far apart", {1, 3, 20.0, 160}, {2, 1, 21.5, 160}, 0, 0, 1},
      {"slide 2 without a change", {1, 2, 20.0, 160}, {3, 3, 20.0, 160}, 0, 0, 1},
      {"dim, but above the margin", {1, 2, 12.6, 40}, {3, 1, 12.6, 40}, 1, 12.6, 0},
      {"below the margin: nothing decided", {1, 2, 20.0, 5}, {3, 1, 20.0, 5}, 0, 0, 0},
      {"an unlit gap longer than a boundary", {1, 2, 20.0, 160, 19, 23}, {3, 1, 20.0, 160, 19, 23}, 0, 0, 0},
  };
  const EdgeParams p = edgeDefaults();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    LineBytes l1 = makeLine(c.s1, n), l2 = makeLine(c.s2, n);
    EdgeHit hits[8];
    EdgeCounts counts = {0, 0};
    int found = edgeFindLine(EdgeLine{l1.pos.data(), l1.neg.data(), 3}, EdgeLine{l2.pos.data(), l2.neg.data(), 3}, n,
                             &p, hits, 8, &counts);
    ASSERT_EQ(c.hits, found);
    EXPECT_EQ(c.disagree, counts.slidesDisagree);
    if (found == 1) {
      // Bytes round the ramp to whole DN: a few hundredths of a pixel.
      EXPECT_NEAR(c.at, hits[0].at, 0.03);
      EXPECT_EQ(bcslCode(c.s1.a, c.s1.b, c.s2.b, c.s2.a), hits[0].code);
    }
  }
}

// A small camera: vertical boundaries 3..6 leaning by a tenth of a pixel per row, and
// horizontal stripes 5 rows high; every row gives each boundary once, with the horizontal
// stripe under it as its label (the upper half counted from 37).
TEST(EdgeDecodeCamera, EveryRowEveryBoundaryWithItsLabel) {
  const int w = 140, h = 40, v0 = 3, h0 = 10;
  std::vector<ImageBytes> photos(8);
  std::vector<std::vector<unsigned char>> store(8, std::vector<unsigned char>(3 * w * h));
  auto edgeX = [](int k, int y) { return 20.0 + 25 * k + 0.1 * y; };
  for (int p = 0; p < 8; p++) {
    const int slide = p % 4 < 2 ? 1 : 2, negative = p % 2;
    for (int y = 0; y < h; y++) {
      for (int x = 0; x < w; x++) {
        int stripe;
        double t = 0;  // share of the next stripe
        if (p < 4) {
          int k = 0;
          while (k < 4 && x > edgeX(k, y) + 1) k++;
          stripe = v0 + k;
          if (k < 4) t = std::fmin(1, std::fmax(0, (x - edgeX(k, y)) / 2 + 0.5));
        } else {
          stripe = h0 + y / 5;
        }
        for (int c = 1; c <= 3; c++) {
          double lit = (1 - t) * (c == bcslStripeColour(slide, stripe)) +
                       t * (stripe + 1 < BCSL_STRIPES && c == bcslStripeColour(slide, stripe + 1));
          if (negative) lit = 1 - lit;
          store[p][3 * (y * w + x) + 3 - c] = (unsigned char)std::lround(30 + 150 * lit);
        }
      }
    }
    photos[p] = ImageBytes{w, h, store[p].data()};
  }
  ImageBytes *const list[8] = {&photos[0], &photos[1], &photos[2], &photos[3],
                               &photos[4], &photos[5], &photos[6], &photos[7]};
  EdgeParams p = edgeDefaults();
  EdgeSet *set = edgeDecodeCamera(list, &p);
  ASSERT_NE(nullptr, set);
  for (int y = 0; y < h; y++) {
    SCOPED_TRACE(y);
    ASSERT_EQ(4, set->rowStart[y + 1] - set->rowStart[y]);
    for (int k = 0; k < 4; k++) {
      const EdgeSample &s = set->samples[set->rowStart[y] + k];
      EXPECT_EQ(v0 + k, s.code);
      EXPECT_NEAR(edgeX(k, y), s.x, 0.03);
      // Rows next to a horizontal boundary may take the stripe on either side.
      const int stripe = h0 + y / 5, half = y > h / 2 ? EDGE_STRIPES : 0;
      if (y % 5 != 0 && y % 5 != 4) {
        EXPECT_EQ(stripe + half, s.label);
      }
    }
  }
  edgeSetDestroy(set);
  edgeSetDestroy(nullptr);
}

}  // namespace
