#include "simulate/chessboard.h"

#include <cmath>
#include <cstdint>
#include <new>
#include <vector>

#include "simulate/render_sensor.h"

namespace {

const double PI = 3.14159265358979323846;
// Where the cameras look, as a share of their mean distance to it: board centres lie
// within these offsets of it.
const double LATERAL_REACH = 0.3, VERTICAL_REACH = 0.25;
const double NEAREST = 0.75, FARTHEST = 1.15;
const double MAX_ROLL = 20.0;  // degrees, the board turned in its own plane
const int TRIES_PER_POSE = 2000;
// The board's centre off the turntable's axis, in board lengths.
const double TURNTABLE_OFFSET = 0.2;
// Points checked along each edge of the paper (a lens bends the edges).
const int EDGE_CHECKS = 8;
// Share of the picture's width the board spans at the working distance, by default.
const double DEFAULT_SPAN = 0.45;

// Codes of what a sample sees; squares follow.
enum { SEEN_BACKGROUND = 0, SEEN_PAPER_BACK = 1, SEEN_MARGIN = 2, SEEN_SQUARES = 3 };

struct Random {
  uint64_t state;
  double uniform() {  // [0, 1)
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    return (double)(z >> 11) * (1.0 / 9007199254740992.0);
  }
};

// a turned by angle (radians) about the unit axis u, right-handed.
Vec3 turn(Vec3 a, Vec3 u, double angle) {
  const double c = std::cos(angle), s = std::sin(angle);
  return geomAdd(geomAdd(geomScale(c, a), geomScale(s, geomCross(u, a))), geomScale((1 - c) * geomDot(u, a), u));
}

// The cameras' centres, their mean, the point they look at (nearest to both optical
// axes; the turntable's point when the axes do not meet in front of them) and the mean
// distance to it.
struct Sight {
  Vec3 c[2], mid, target;
  double distance;
  RenderView view[2];
};

Sight sightOf(const CamRig *rig) {
  Sight s;
  Vec3 d[2];
  for (int k = 0; k < 2; k++) {
    s.view[k] = renderRigCameraView(rig, k + 1);
    s.c[k] = s.view[k].c;
    d[k] = renderRay(s.view[k], s.view[k].cx, s.view[k].cy);
  }
  s.mid = geomScale(0.5, geomAdd(s.c[0], s.c[1]));
  const Vec3 w = geomSub(s.c[0], s.c[1]);
  const double b = geomDot(d[0], d[1]), dd = geomDot(d[0], w), e = geomDot(d[1], w), den = 1 - b * b;
  const double t = den > 1e-9 ? (b * e - dd) / den : -1, u = den > 1e-9 ? (e - b * dd) / den : -1;
  if (t > 0 && u > 0)
    s.target = geomScale(0.5, geomAdd(geomAxpy(t, d[0], s.c[0]), geomAxpy(u, d[1], s.c[1])));
  else
    s.target = geomFromVector(rig->axisPoint);
  s.distance = 0.5 * (geomLength(geomSub(s.target, s.c[0])) + geomLength(geomSub(s.target, s.c[1])));
  return s;
}

ChessPose centred(ChessBoard b, Vec3 centre, Vec3 ex, Vec3 ey) {
  ChessPose p;
  p.ex = ex;
  p.ey = ey;
  p.origin = geomAxpy(-0.5 * (b.rows - 1) * b.square, ey, geomAxpy(-0.5 * (b.cols - 1) * b.square, ex, centre));
  return p;
}

}  // namespace

double chessDefaultSquare(const CamRig *rig, int cols) {
  const Sight s = sightOf(rig);
  const CameraModel &c = rig->camera[0];
  const double span = DEFAULT_SPAN * s.distance * c.width / c.f / (cols + 1 + 2 * CHESS_MARGIN);
  const double decade = std::pow(10.0, std::floor(std::log10(span)));
  const double m = span / decade;
  return decade * (m < 1.5 ? 1 : m < 3.5 ? 2 : m < 7.5 ? 5 : 10);
}

Vec3 chessCorner(ChessBoard b, ChessPose p, int c, int r) {
  return geomAxpy(r * b.square, p.ey, geomAxpy(c * b.square, p.ex, p.origin));
}

int chessInView(const CamRig *rig, int camera, ChessBoard b, ChessPose p) {
  const RenderView v = renderRigCameraView(rig, camera);
  const Vec3 ez = geomCross(p.ex, p.ey);
  const Vec3 centre = chessCorner(b, p, 0, 0);
  if (!(geomDot(ez, geomSub(centre, v.c)) > 0)) return 0;
  const double s = b.square, x0 = -s * (1 + CHESS_MARGIN), x1 = s * (b.cols + CHESS_MARGIN);
  const double y0 = -s * (1 + CHESS_MARGIN), y1 = s * (b.rows + CHESS_MARGIN);
  const double margin = CHESS_VIEW_MARGIN * v.width;
  for (int e = 0; e < 4; e++) {
    for (int i = 0; i <= EDGE_CHECKS; i++) {
      const double t = (double)i / EDGE_CHECKS;
      const double X = e == 0 ? x0 + t * (x1 - x0) : e == 1 ? x1 : e == 2 ? x1 - t * (x1 - x0) : x0;
      const double Y = e == 0 ? y0 : e == 1 ? y0 + t * (y1 - y0) : e == 2 ? y1 : y1 - t * (y1 - y0);
      double x, y;
      if (!renderProject(v, geomAxpy(Y, p.ey, geomAxpy(X, p.ex, p.origin)), &x, &y)) return 0;
      if (!(x >= margin && x <= v.width - 1 - margin && y >= margin && y <= v.height - 1 - margin)) return 0;
    }
  }
  return 1;
}

int chessFrontPoses(const CamRig *rig, ChessBoard b, int count, unsigned long long seed, ChessPose *out) {
  const Sight s = sightOf(rig);
  const Vec3 dm = geomNormalize(geomSub(s.target, s.mid));
  const Vec3 bx = s.view[0].bx;
  const Vec3 right = geomNormalize(geomAxpy(-geomDot(bx, dm), dm, bx));
  const Vec3 down = geomCross(dm, right);
  Random rnd{seed * 0x100000001B3ull + 0x5EEDull};
  for (int made = 0; made < count; made++) {
    int placed = 0;
    for (int attempt = 0; attempt < TRIES_PER_POSE && !placed; attempt++) {
      const double dist = s.distance * (NEAREST + (FARTHEST - NEAREST) * rnd.uniform());
      const double across = LATERAL_REACH * s.distance * (2 * rnd.uniform() - 1);
      const double vertical = VERTICAL_REACH * s.distance * (2 * rnd.uniform() - 1);
      const Vec3 centre = geomAxpy(vertical, down, geomAxpy(across, right, geomAxpy(dist, dm, s.mid)));
      const double tilt = CHESS_MAX_TILT * PI / 180 * rnd.uniform();
      const double towards = 2 * PI * rnd.uniform();
      const double roll = MAX_ROLL * PI / 180 * (2 * rnd.uniform() - 1);
      const Vec3 hinge = geomAdd(geomScale(std::cos(towards), right), geomScale(std::sin(towards), down));
      Vec3 ex = turn(right, hinge, tilt), ey = turn(down, hinge, tilt);
      const Vec3 ez = geomCross(ex, ey);
      ex = turn(ex, ez, roll);
      ey = turn(ey, ez, roll);
      ChessPose p = centred(b, centre, ex, ey);
      if (chessInView(rig, 1, b, p) && chessInView(rig, 2, b, p)) {
        out[made] = p;
        placed = 1;
      }
    }
    if (!placed) return 0;
  }
  return 1;
}

ChessPose chessTurntablePose(const CamRig *rig, ChessBoard b, double angle, double standTilt) {
  const Sight s = sightOf(rig);
  const Vec3 point = geomFromVector(rig->axisPoint), axis = geomNormalize(geomFromVector(rig->axisDirection));
  const Vec3 up = geomDot(axis, geomSub(s.mid, point)) > 0 ? axis : geomScale(-1, axis);
  const Vec3 rel = geomSub(s.mid, point);
  const Vec3 toward = geomNormalize(geomAxpy(-geomDot(rel, up), up, rel));
  const Vec3 bx = s.view[0].bx;
  const Vec3 ex = geomNormalize(geomAxpy(-geomDot(bx, up), up, bx));
  // The stand turns the printed side about the board's horizontal edge ex, from facing up
  // towards the cameras, and lifts the board so that its lower edge stays on the table.
  Vec3 lean = geomCross(up, ex);
  if (geomDot(lean, toward) < 0) lean = geomScale(-1, lean);
  const double tilt = standTilt * PI / 180;
  const Vec3 face = geomAdd(geomScale(std::cos(tilt), up), geomScale(std::sin(tilt), lean));
  const Vec3 ey = geomCross(geomScale(-1, face), ex);
  const double length = (b.cols + 1) * b.square, height = (b.rows + 1 + 2 * CHESS_MARGIN) * b.square;
  const Vec3 onTable = geomAxpy(TURNTABLE_OFFSET * length, geomNormalize(geomAxpy(0.5, ex, toward)), point);
  const Vec3 centre = geomAxpy(std::sin(tilt) * height / 2, up, onTable);
  const ChessPose at0 = centred(b, centre, ex, ey);
  const ScenePose turned = scenePoseAbout(angle, point, geomFromVector(rig->axisDirection));
  ChessPose p;
  p.origin = sceneToWorld(turned, at0.origin);
  p.ex = sceneTurnToWorld(turned, at0.ex);
  p.ey = sceneTurnToWorld(turned, at0.ey);
  return p;
}

Image *chessRender(const CamRig *rig, int camera, ChessBoard b, ChessPose p, const RenderSettings *settings,
                   unsigned long long seed) {
  const RenderView v = renderRigCameraView(rig, camera);
  const int w = v.width, h = v.height;
  Image *img = imgCreate(w, h);
  if (!img) return nullptr;
  const Vec3 ez = geomCross(p.ex, p.ey);
  const double s = b.square;
  const double x0 = -s * (1 + CHESS_MARGIN), x1 = s * (b.cols + CHESS_MARGIN);
  const double y0 = -s * (1 + CHESS_MARGIN), y1 = s * (b.rows + CHESS_MARGIN);
  const double planeAt = geomDot(ez, geomSub(p.origin, v.c));
  // What pixel point (x, y) sees: a code and its reflectance.
  auto sample = [&](double x, double y, double *value) {
    const Vec3 d = renderRay(v, x, y);
    const double along = geomDot(d, ez);
    *value = CHESS_BACKGROUND;
    if (std::fabs(along) < 1e-12) return (int)SEEN_BACKGROUND;
    const double t = planeAt / along;
    if (!(t > 0)) return (int)SEEN_BACKGROUND;
    const Vec3 q = geomSub(geomAxpy(t, d, v.c), p.origin);
    const double X = geomDot(q, p.ex), Y = geomDot(q, p.ey);
    if (!(X >= x0 && X < x1 && Y >= y0 && Y < y1)) return (int)SEEN_BACKGROUND;
    if (along < 0) {
      *value = CHESS_PAPER_BACK;
      return (int)SEEN_PAPER_BACK;
    }
    const int i = (int)std::floor(X / s) + 1, j = (int)std::floor(Y / s) + 1;
    if (i < 0 || i > b.cols || j < 0 || j > b.rows) {
      *value = CHESS_WHITE;
      return (int)SEEN_MARGIN;
    }
    *value = (i + j) % 2 == 0 ? CHESS_BLACK : CHESS_WHITE;
    return SEEN_SQUARES + j * (b.cols + 1) + i;
  };
  try {
    std::vector<int> code((size_t)w * h);
    for (int y = 0; y < h; y++) {
      for (int x = 0; x < w; x++) {
        double value;
        code[(size_t)y * w + x] = sample(x, y, &value);
        float *px = img->rgb + ((size_t)y * w + x) * 3;
        px[0] = px[1] = px[2] = (float)value;
      }
    }
    // Every sample of a pixel on an edge: a corner's place rests on these.
    const int n = CHESS_EDGE_SAMPLES;
    for (int y = 0; y < h; y++) {
      for (int x = 0; x < w; x++) {
        const int own = code[(size_t)y * w + x];
        int edge = 0;
        for (int dy = -1; dy <= 1 && !edge; dy++) {
          for (int dx = -1; dx <= 1; dx++) {
            const int xx = x + dx, yy = y + dy;
            if (xx >= 0 && yy >= 0 && xx < w && yy < h && code[(size_t)yy * w + xx] != own) edge = 1;
          }
        }
        if (!edge) continue;
        // Stratified samples, each at a random place in its cell: a regular grid would
        // draw an edge that runs nearly along it as a staircase of 1/n pixel steps.
        Random jitter{((uint64_t)y * w + x) * 0x9E3779B97F4A7C15ull ^ seed};
        double sum = 0;
        for (int sy = 0; sy < n; sy++) {
          for (int sx = 0; sx < n; sx++) {
            double value;
            sample(x + (sx + jitter.uniform()) / n - 0.5, y + (sy + jitter.uniform()) / n - 0.5, &value);
            sum += value;
          }
        }
        float *px = img->rgb + ((size_t)y * w + x) * 3;
        px[0] = px[1] = px[2] = (float)(sum / (n * n));
      }
    }
  } catch (const std::bad_alloc &) {
    imgDestroy(img);
    return nullptr;
  }
  RenderSettings whole = *settings;
  whole.x0 = whole.y0 = 0;
  whole.x1 = w;
  whole.y1 = h;
  try {
    std::vector<float> scratch;
    renderBlur(img, &whole, &scratch);
    renderExpose(img, &whole, seed);
  } catch (const std::bad_alloc &) {
    imgDestroy(img);
    return nullptr;
  }
  return img;
}
