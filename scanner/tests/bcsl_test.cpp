// bcsl: colour classes, the code table, the two decoders and the crossing tables.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "scanner/bcsl.h"
#include "reconstruct/tests/testkit.h"

namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

struct ColorCase {
  float r, g, b;
  int want;
};

TEST(BcslColor, LargestChannelWithTiesToTheEarlier) {
  const ColorCase cases[] = {{0, 0, 0, 0},          {0.2f, 0.2f, 0.2f, 0}, {0.5f, 0.5f, 0.1f, 1},
                             {0.5f, 0.1f, 0.5f, 1}, {0.1f, 0.5f, 0.5f, 2}, {0.1f, 0.2f, 0.6f, 3},
                             {-0.3f, -0.6f, -0.1f, 3}, {0.9f, 0.1f, 0.1f, 1}, {-1, 1, -1, 2}};
  for (const ColorCase &c : cases) {
    SCOPED_TRACE(testing::Message() << c.r << ", " << c.g << ", " << c.b);
    EXPECT_EQ(c.want, bcslColor(c.r, c.g, c.b));
  }
}

// The 9 x 4 code table: rows by near-side colours (slide 1, slide 2), columns by the
// kind of change (slide 1, slide 2): next/next, next/other, other/next, other/other.
const int CODE_GRID[9][4] = {{0, 3, 6, 9},    {14, 17, 19, 11}, {28, 34, 22, 24},
                             {26, 29, 18, 21}, {1, 31, 33, 35}, {15, 4, 8, 13},
                             {16, 23, 32, 12}, {27, 5, 7, 25},  {2, 10, 20, 30}};

int nextColor(int c) { return c % 3 + 1; }
int otherColor(int c) { return nextColor(nextColor(c)); }

TEST(BcslCode, WholeNineByFourTable) {
  std::vector<int> seen(BCSL_CODES, 0);
  for (int row = 0; row < 9; row++) {
    const int a = row / 3 + 1, d = row % 3 + 1;  // near side: slide 1 a, slide 2 d
    for (int col = 0; col < 4; col++) {
      const int b = col < 2 ? nextColor(a) : otherColor(a);
      const int c = col % 2 == 0 ? nextColor(d) : otherColor(d);
      SCOPED_TRACE(testing::Message() << "a=" << a << " b=" << b << " c=" << c << " d=" << d);
      EXPECT_EQ(CODE_GRID[row][col], bcslCode(a, b, c, d));
      seen[CODE_GRID[row][col]]++;
    }
  }
  for (int k = 0; k < BCSL_CODES; k++) EXPECT_EQ(1, seen[k]) << "code " << k;
}

TEST(BcslCode, ListedCasesAndInvalidColours) {
  EXPECT_EQ(0, bcslCode(1, 2, 2, 1));
  EXPECT_EQ(1, bcslCode(2, 3, 3, 2));
  EXPECT_EQ(35, bcslCode(2, 1, 1, 2));
  for (auto args : std::vector<std::vector<int>>{{0, 1, 2, 3}, {1, 2, 4, 1}}) {
    CaptureStdout();
    EXPECT_EQ(-1, bcslCode(args[0], args[1], args[2], args[3]));
    EXPECT_EQ("Error: invalid BCSL color\n", GetCapturedStdout());
  }
}

TEST(BcslCode, StripeSequencesChainThroughAllCodes) {
  for (int k = 0; k < BCSL_CODES; k++)
    EXPECT_EQ(k, bcslCode(bcslStripeColour(1, k), bcslStripeColour(1, k + 1), bcslStripeColour(2, k + 1),
                          bcslStripeColour(2, k)))
        << "boundary " << k;
  // Boundary 35's far side is boundary 0's near side.
  EXPECT_EQ(bcslStripeColour(1, 0), bcslStripeColour(1, BCSL_CODES));
  EXPECT_EQ(bcslStripeColour(2, 0), bcslStripeColour(2, BCSL_CODES));
}

// A pure difference pixel of colour class c (0: undecided grey).
void setClass(Image *img, int x, int y, int c) {
  float *p = img->rgb + ((size_t)y * img->width + x) * 3;
  for (int ch = 0; ch < 3; ch++) p[ch] = c == 0 ? 0.25f : (ch == c - 1 ? 0.8f : -0.8f);
}

struct StripeRow {
  const char *name;
  std::vector<int> slide1, slide2;  // colour classes along the walk
  std::vector<int> codes;           // recorded code per position, -1 for none
};

const StripeRow STRIPE_ROWS[] = {
    {"both slides change together", {1, 1, 2, 2}, {1, 1, 2, 2}, {-1, -1, 0, -1}},
    {"slide 2 changes one pixel later", {1, 2, 2, 2}, {1, 1, 2, 2}, {-1, -1, 0, -1}},
    {"through an undecided pixel", {1, 0, 2}, {1, 1, 2}, {-1, -1, -1}},
    {"slide 2 undecided at the change", {1, 2, 2}, {0, 2, 2}, {-1, -1, -1}},
    {"slide 2 never changes", {1, 2, 3, 1}, {2, 2, 2, 2}, {-1, -1, -1, -1}},
    {"all undecided", {0, 0, 0, 0}, {0, 0, 0, 0}, {-1, -1, -1, -1}},
        // Codes from the 9 x 4 table: near (2, 1) other/next is 18; near (1, 2) next/other is 17.
    {"two boundaries", {2, 2, 1, 1, 2}, {2, 1, 2, 2, 1}, {-1, -1, 18, -1, 17}},
        // Near (3, 1) next/other is 23.
    {"first pixel never holds a boundary", {3, 1}, {1, 3}, {-1, 23}},
};

// One row or one column of a boundary image: position i is element 3 i either way.
void expectBoundaries(const Image *out, const std::vector<int> &codes) {
  for (size_t i = 0; i < codes.size(); i++) {
    const float *p = out->rgb + 3 * i;
    SCOPED_TRACE(testing::Message() << "position " << i);
    if (codes[i] < 0) {
      EXPECT_EQ(0.0f, p[0]);
      EXPECT_EQ(0.0f, p[1]);
      EXPECT_EQ(0.0f, p[2]);
    } else {
      EXPECT_EQ(1.0f, p[0]);
      EXPECT_EQ(1.0f, p[1]);
      EXPECT_EQ((float)(codes[i] / 255.0), p[2]);
    }
  }
}

TEST(BcslDecode, RowsOfTheEdgeCases) {
  for (const StripeRow &r : STRIPE_ROWS) {
    SCOPED_TRACE(r.name);
    const int n = (int)r.slide1.size();
    Image *s1 = imgCreate(n, 1), *s2 = imgCreate(n, 1);
    for (int x = 0; x < n; x++) {
      setClass(s1, x, 0, r.slide1[x]);
      setClass(s2, x, 0, r.slide2[x]);
    }
    Image *out = bcslDecodeRows(s1, s2);
    ASSERT_NE(nullptr, out);
    expectBoundaries(out, r.codes);
    for (Image *i : {s1, s2, out}) imgDestroy(i);
  }
}

TEST(BcslDecode, ColumnsAreTheSameWalkTurned) {
  for (const StripeRow &r : STRIPE_ROWS) {
    SCOPED_TRACE(r.name);
    const int n = (int)r.slide1.size();
    Image *s1 = imgCreate(1, n), *s2 = imgCreate(1, n);
    for (int y = 0; y < n; y++) {
      setClass(s1, 0, y, r.slide1[y]);
      setClass(s2, 0, y, r.slide2[y]);
    }
    Image *out = bcslDecodeColumns(s1, s2);
    ASSERT_NE(nullptr, out);
    expectBoundaries(out, r.codes);
    for (Image *i : {s1, s2, out}) imgDestroy(i);
  }
}

TEST(BcslDecode, ColumnsAreIndependentInAWideImage) {
  // Column x holds stripe row (x % rows); the column walk must match one column at a time.
  const int w = 8;
  const int n = (int)STRIPE_ROWS[6].slide1.size();
  Image *s1 = imgCreate(w, n), *s2 = imgCreate(w, n);
  for (int x = 0; x < w; x++) {
    const StripeRow &r = STRIPE_ROWS[x % 2 == 0 ? 6 : 1];
    for (int y = 0; y < n; y++) {
      setClass(s1, x, y, y < (int)r.slide1.size() ? r.slide1[y] : 0);
      setClass(s2, x, y, y < (int)r.slide2.size() ? r.slide2[y] : 0);
    }
  }
  Image *out = bcslDecodeColumns(s1, s2);
  for (int x = 0; x < w; x++) {
    const StripeRow &r = STRIPE_ROWS[x % 2 == 0 ? 6 : 1];
    for (int y = 0; y < n; y++) {
      int want = y < (int)r.codes.size() ? r.codes[y] : -1;
      const float *p = out->rgb + ((size_t)y * w + x) * 3;
      EXPECT_EQ(want < 0 ? 0.0f : 1.0f, p[0]) << x << "," << y;
      if (want >= 0) {
        EXPECT_EQ((float)(want / 255.0), p[2]);
      }
    }
  }
  for (Image *i : {s1, s2, out}) imgDestroy(i);
}

TEST(BcslDecode, BlackDifferencesGiveABlackBoundaryImage) {
  Image *s1 = imgCreate(5, 4), *s2 = imgCreate(5, 4);
  for (Image *out : {bcslDecodeRows(s1, s2), bcslDecodeColumns(s1, s2)}) {
    ASSERT_NE(nullptr, out);
    EXPECT_EQ(5, out->width);
    EXPECT_EQ(4, out->height);
    for (int i = 0; i < 60; i++) EXPECT_EQ(0.0f, out->rgb[i]);
    imgDestroy(out);
  }
  imgDestroy(s1);
  imgDestroy(s2);
}

void mark(Image *img, int x, int y, int code) {
  float *p = img->rgb + ((size_t)y * img->width + x) * 3;
  p[0] = 1;
  p[1] = 1;
  p[2] = (float)(code / 255.0);
}

TEST(BcslCrossings, IndexUsesCodesAndHalf) {
  EXPECT_EQ(367, bcslIndex(5, 0, 7));
  EXPECT_EQ(403, bcslIndex(5, 1, 7));
  // Vertical code 5, horizontal code 7, 480 rows: y = 240 is the lower half, 241 the upper.
  Image *v = imgCreate(4, 480), *h = imgCreate(4, 480);
  mark(v, 2, 240, 5);
  mark(h, 2, 240, 7);
  mark(v, 3, 241, 5);
  mark(h, 3, 241, 7);
  CrossingTable t;
  bcslTableClear(&t);
  bcslCrossings(v, h, &t);
  EXPECT_EQ(2, t.entry[367].x);
  EXPECT_EQ(240, t.entry[367].y);
  EXPECT_EQ(3, t.entry[403].x);
  EXPECT_EQ(241, t.entry[403].y);
  int filled = 0;
  for (const CrossingEntry &e : t.entry) filled += e.x != -1;
  EXPECT_EQ(2, filled);
  imgDestroy(v);
  imgDestroy(h);
}

TEST(BcslCrossings, PixelMarkedInOneImageOnlyEntersNothing) {
  Image *v = imgCreate(3, 3), *h = imgCreate(3, 3);
  mark(v, 1, 1, 4);
  mark(h, 2, 1, 4);
  CrossingTable t;
  bcslTableClear(&t);
  bcslCrossings(v, h, &t);
  for (const CrossingEntry &e : t.entry) {
    EXPECT_EQ(-1, e.x);
    EXPECT_EQ(-1, e.y);
  }
  imgDestroy(v);
  imgDestroy(h);
}

TEST(BcslCrossings, LastInColumnOrderWins) {
  // Four crossings with one index: column order visits (1,0), (1,2), (3,0), (3,1) last.
  Image *v = imgCreate(5, 8), *h = imgCreate(5, 8);
  const int pts[][2] = {{3, 0}, {1, 2}, {3, 1}, {1, 0}};
  for (auto &p : pts) {
    mark(v, p[0], p[1], 9);
    mark(h, p[0], p[1], 2);
  }
  CrossingTable t;
  bcslTableClear(&t);
  t.entry[bcslIndex(9, 0, 2)] = CrossingEntry{4, 3};  // an older entry is replaced all the same
  bcslCrossings(v, h, &t);
  EXPECT_EQ(3, t.entry[bcslIndex(9, 0, 2)].x);
  EXPECT_EQ(1, t.entry[bcslIndex(9, 0, 2)].y);
  imgDestroy(v);
  imgDestroy(h);
}

TEST(BcslCrossings, ClearSetsEveryIntToMinusOne) {
  CrossingTable t;
  memset(&t, 0, sizeof t);
  bcslTableClear(&t);
  for (const CrossingEntry &e : t.entry) {
    EXPECT_EQ(-1, e.x);
    EXPECT_EQ(-1, e.y);
  }
  EXPECT_EQ(2592, BCSL_TABLE_SIZE);
}

}  // namespace

namespace {

// Random stored bytes for a positive and a negative photograph in which ties are common:
// each pixel draws its channels from a handful of values, so equal integer differences
// (the case the byte classifier settles with the float ranks) come up all the time.
void randomPair(int w, int h, unsigned seed, ImageBytes *pos, ImageBytes *neg,
                std::vector<unsigned char> &pb, std::vector<unsigned char> &nb) {
  srand(seed);
  pb.resize((size_t)w * h * 3);
  nb.resize(pb.size());
  const unsigned char levels[] = {0, 1, 37, 100, 101, 200, 201, 254, 255};
  for (size_t i = 0; i < pb.size(); i++) {
    pb[i] = levels[rand() % 9];
    nb[i] = rand() % 4 == 0 ? pb[i] : levels[rand() % 9];
  }
  *pos = ImageBytes{w, h, pb.data()};
  *neg = ImageBytes{w, h, nb.data()};
}

TEST(BcslClassifyBytes, SameClassesAsTheFloatDifference) {
  for (unsigned seed : {1u, 2u, 3u}) {
    SCOPED_TRACE(seed);
    ImageBytes pos, neg;
    std::vector<unsigned char> pb, nb;
    randomPair(301, 97, seed, &pos, &neg, pb, nb);
    Image *diff = imgDifferenceBytes(&pos, &neg);
    std::vector<unsigned char> want(301 * 97), got(301 * 97);
    bcslClassify(diff, 301, 97, want.data());
    bcslClassifyBytes(&pos, &neg, got.data());
    EXPECT_EQ(want, got);
    imgDestroy(diff);
  }
  // Every pair of byte values, with all three channels tied (the same bytes) or two of
  // them tied for the largest difference.
  std::vector<unsigned char> pb(256 * 256 * 3), nb(pb.size());
  for (int p = 0; p < 256; p++)
    for (int n = 0; n < 256; n++) {
      size_t i = ((size_t)p * 256 + n) * 3;
      pb[i] = pb[i + 1] = (unsigned char)p;
      nb[i] = nb[i + 1] = (unsigned char)n;
      pb[i + 2] = (unsigned char)((p + 1) % 256);  // red one step off the other two
      nb[i + 2] = (unsigned char)((n + 1) % 256);
    }
  ImageBytes pos{256, 256, pb.data()}, neg{256, 256, nb.data()};
  Image *diff = imgDifferenceBytes(&pos, &neg);
  std::vector<unsigned char> want(256 * 256), got(256 * 256);
  bcslClassify(diff, 256, 256, want.data());
  bcslClassifyBytes(&pos, &neg, got.data());
  EXPECT_EQ(want, got);
  imgDestroy(diff);
}

TEST(BcslDecodeBytes, SameBoundariesAsTheImagesAndTheMaps) {
  const int w = 157, h = 83;
  for (unsigned seed : {4u, 5u}) {
    SCOPED_TRACE(seed);
    ImageBytes p1, n1, p2, n2;
    std::vector<unsigned char> b1, c1, b2, c2;
    randomPair(w, h, seed, &p1, &n1, b1, c1);
    randomPair(w, h, seed + 100, &p2, &n2, b2, c2);
    Image *d1 = imgDifferenceBytes(&p1, &n1), *d2 = imgDifferenceBytes(&p2, &n2);
    std::vector<unsigned char> s1(w * h), s2(w * h), fromMaps(w * h), fromBytes(w * h);
    bcslClassifyBytes(&p1, &n1, s1.data());
    bcslClassifyBytes(&p2, &n2, s2.data());
    for (int rows = 1; rows >= 0; rows--) {
      SCOPED_TRACE(rows ? "rows" : "columns");
      Image *want = rows ? bcslDecodeRows(d1, d2) : bcslDecodeColumns(d1, d2);
      if (rows) {
        bcslDecodeRowsMap(s1.data(), s2.data(), w, h, fromMaps.data());
        bcslDecodeRowsBytes(s1.data(), &p2, &n2, w, h, fromBytes.data());
      } else {
        bcslDecodeColumnsMap(s1.data(), s2.data(), w, h, fromMaps.data());
        bcslDecodeColumnsBytes(s1.data(), &p2, &n2, w, h, fromBytes.data());
      }
      EXPECT_EQ(fromMaps, fromBytes);
      int marked = 0;
      for (unsigned char c : fromMaps) marked += c != BCSL_NO_CODE;
      EXPECT_GT(marked, 50);  // the data do exercise the walk
      Image *got = bcslBoundaryImage(fromBytes.data(), w, h);
      EXPECT_EQ(0, memcmp(want->rgb, got->rgb, sizeof(float) * 3 * w * h));
      imgDestroy(want);
      imgDestroy(got);
    }
    imgDestroy(d1);
    imgDestroy(d2);
  }
}

TEST(BcslCrossingsMap, SameTableAsTheBoundaryImages) {
  // Sparse random codes, few enough distinct indices that many crossings share one.
  const int w = 90, h = 40;
  srand(7U);
  std::vector<unsigned char> v(w * h, BCSL_NO_CODE), hz(w * h, BCSL_NO_CODE);
  for (int i = 0; i < w * h; i++) {
    if (rand() % 5 == 0) v[i] = (unsigned char)(rand() % 3);
    if (rand() % 5 == 0) hz[i] = (unsigned char)(33 + rand() % 3);
  }
  Image *vi = bcslBoundaryImage(v.data(), w, h), *hi = bcslBoundaryImage(hz.data(), w, h);
  CrossingTable want, got;
  bcslTableClear(&want);
  bcslTableClear(&got);
  bcslCrossings(vi, hi, &want);
  bcslCrossingsMap(v.data(), hz.data(), w, h, &got);
  int filled = 0;
  for (int k = 0; k < BCSL_TABLE_SIZE; k++) {
    EXPECT_EQ(want.entry[k].x, got.entry[k].x) << k;
    EXPECT_EQ(want.entry[k].y, got.entry[k].y) << k;
    filled += got.entry[k].x != -1;
  }
  EXPECT_EQ(18, filled);  // 3 vertical x 2 halves x 3 horizontal codes
  // Column order: the entry is the crossing with the greatest x, then the greatest y.
  for (int k = 0; k < BCSL_TABLE_SIZE; k++) {
    if (got.entry[k].x == -1) continue;
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++) {
        int i = y * w + x;
        if (v[i] == BCSL_NO_CODE || hz[i] == BCSL_NO_CODE) continue;
        if (bcslIndex(v[i], y > h / 2, hz[i]) != k) continue;
        EXPECT_TRUE(x < got.entry[k].x || (x == got.entry[k].x && y <= got.entry[k].y));
      }
  }
  imgDestroy(vi);
  imgDestroy(hi);
}

}  // namespace
