#include "simulate/scene.h"

#include <cstring>

// ---- Model constants: every size of the built-in objects (cameras' unit) ----

// Turntable disc: its top is the ground the horse stands on.
static const double DISC_TOP_Y = -45.0;
static const double DISC_THICKNESS = 6.0;
static const double DISC_RADIUS = 58.0;

// Horse, facing +x at angle 0, its middle plane z = 0.
static const double BODY_Y = -4.0;             // height of the body's axis
static const double BODY_HALF_LENGTH = 20.0;   // the body capsule's axis runs over x = +-this
static const double BODY_RADIUS = 12.0;
static const double CHEST_X = 22.0, CHEST_Y = -1.0, CHEST_RADIUS = 11.5;
static const double RUMP_X = -21.0, RUMP_Y = -1.0, RUMP_RADIUS = 12.5;
static const double LEG_TOP_Y = -8.0;
static const double LEG_BOTTOM_Y = -40.0;      // centre of the leg's lower cap
static const double LEG_Z = 6.5;               // legs at z = +-this
static const double FORE_LEG_TOP_X = 21.0, FORE_LEG_BOTTOM_X = 23.0, FORE_LEG_RADIUS = 3.2;
static const double HIND_LEG_TOP_X = -21.0, HIND_LEG_BOTTOM_X = -23.0, HIND_LEG_RADIUS = 3.4;
static const double HOOF_HEIGHT = 3.5, HOOF_RADIUS = 4.0;
static const Vec3 NECK_FROM = {25.0, 2.0, 0.0}, NECK_TO = {36.0, 24.0, 0.0};
static const double NECK_RADIUS = 6.5;
static const Vec3 MANE_FROM = {22.0, 9.0, 0.0}, MANE_TO = {33.5, 30.0, 0.0};
static const double MANE_RADIUS = 2.5;
static const Vec3 HEAD_FROM = {36.0, 27.0, 0.0}, HEAD_TO = {49.0, 17.0, 0.0};
static const double HEAD_RADIUS = 5.0;
static const Vec3 EAR_FROM = {35.0, 31.0, 2.2}, EAR_TO = {34.0, 36.0, 2.8};  // z mirrored for the other
static const double EAR_RADIUS = 1.3;
static const Vec3 TAIL_ROOT = {-32.0, 2.0, 0.0}, TAIL_BEND = {-40.0, -12.0, 0.0}, TAIL_TIP = {-39.0, -28.0, 0.0};
static const double TAIL_RADIUS = 2.8, TAIL_TIP_RADIUS = 2.2;
static const Vec3 SADDLE_CENTRE = {-1.0, 8.5, 0.0}, SADDLE_HALF = {8.0, 2.5, 10.5};
static const double GIRTH_X = -1.0, GIRTH_RING = 12.4, GIRTH_TUBE = 1.0;  // a strap round the body

// Sphere scene.
static const Vec3 BALL_CENTRE = {0.0, -10.0, 0.0};
static const double BALL_RADIUS = 30.0;

// Surfaces: diffuse colours (red, green, blue reflectance).
enum Material { MAT_COAT, MAT_DARK, MAT_SADDLE, MAT_STRAP, MAT_DISC, MAT_BALL };
static const Vec3 COAT_BASE = {0.62, 0.38, 0.22};    // chestnut
static const Vec3 COAT_DAPPLE = {0.80, 0.70, 0.58};  // lighter patches
static const Vec3 DARK = {0.22, 0.17, 0.14};         // mane, tail, hooves
static const Vec3 SADDLE = {0.58, 0.18, 0.12};       // red leather
static const Vec3 STRAP = {0.25, 0.35, 0.60};
static const Vec3 DISC = {0.70, 0.70, 0.68};
static const Vec3 DISC_MARK = {0.75, 0.62, 0.28};    // sector marks, so that turning shows
static const Vec3 BALL = {0.70, 0.60, 0.50};
static const Vec3 BALL_BAND = {0.45, 0.62, 0.55};
static const double DAPPLE_FREQ[3] = {0.35, 0.41, 0.37};  // per unit length

// Numerical tolerances of the tracer.
static const double TORUS_HIT_EPS = 1e-7;   // sphere tracing stops this close to the tube
static const int TORUS_MAX_STEPS = 400;
static const double GRADIENT_STEP = 1e-6;   // central differences in sceneDistance
static const double UNION_EPS = 1e-7;       // a closest point this deep in another primitive is buried

static const double INF = 1e300;

// ---- Building ----

static void addPrimitive(Scene *sc, ScenePrimitive p) {
  if (sc->count >= SCENE_MAX_PRIMITIVES) return;
  switch (p.kind) {
    case SCENE_SPHERE:
      p.boundC = p.a;
      p.boundR = p.r;
      break;
    case SCENE_CAPSULE:
    case SCENE_CYLINDER:
      p.boundC = geomScale(0.5, geomAdd(p.a, p.b));
      p.boundR = 0.5 * geomLength(geomSub(p.b, p.a)) + p.r;
      break;
    case SCENE_TORUS:
      p.boundC = p.a;
      p.boundR = p.ring + p.r;
      break;
    case SCENE_BOX:
      p.boundC = p.a;
      p.boundR = geomLength(p.b);
      break;
  }
  sc->prim[sc->count++] = p;
}

static ScenePrimitive sphere(Vec3 c, double r, int mat) {
  return ScenePrimitive{SCENE_SPHERE, c, {0, 0, 0}, r, 0, 0, mat, {0, 0, 0}, 0};
}
static ScenePrimitive capsule(Vec3 a, Vec3 b, double r, int mat) {
  return ScenePrimitive{SCENE_CAPSULE, a, b, r, 0, 0, mat, {0, 0, 0}, 0};
}
static ScenePrimitive cylinder(Vec3 a, Vec3 b, double r, int mat) {
  return ScenePrimitive{SCENE_CYLINDER, a, b, r, 0, 0, mat, {0, 0, 0}, 0};
}
static ScenePrimitive torus(Vec3 c, int axis, double ring, double tube, int mat) {
  return ScenePrimitive{SCENE_TORUS, c, {0, 0, 0}, tube, ring, axis, mat, {0, 0, 0}, 0};
}
static ScenePrimitive box(Vec3 c, Vec3 half, int mat) {
  return ScenePrimitive{SCENE_BOX, c, half, 0, 0, 0, mat, {0, 0, 0}, 0};
}

static void finishBounds(Scene *sc) {
  // About the turntable axis, so that one sphere bounds the object at every angle.
  double top = -INF, bottom = INF, radial = 0;
  for (int i = 0; i < sc->count; i++) {
    const ScenePrimitive &p = sc->prim[i];
    top = std::fmax(top, p.boundC.y + p.boundR);
    bottom = std::fmin(bottom, p.boundC.y - p.boundR);
    radial = std::fmax(radial, std::hypot(p.boundC.x, p.boundC.z) + p.boundR);
  }
  sc->boundC = Vec3{0, 0.5 * (top + bottom), 0};
  sc->boundR = std::hypot(radial, 0.5 * (top - bottom));
  // Most rays that reach the disc miss the horse: one test skips all its parts.
  Vec3 lo = {INF, INF, INF}, hi = {-INF, -INF, -INF};
  for (int i = 0; i < sc->count; i++) {
    if (i == sc->ground) continue;
    const ScenePrimitive &p = sc->prim[i];
    lo = Vec3{std::fmin(lo.x, p.boundC.x - p.boundR), std::fmin(lo.y, p.boundC.y - p.boundR),
              std::fmin(lo.z, p.boundC.z - p.boundR)};
    hi = Vec3{std::fmax(hi.x, p.boundC.x + p.boundR), std::fmax(hi.y, p.boundC.y + p.boundR),
              std::fmax(hi.z, p.boundC.z + p.boundR)};
  }
  sc->bodyC = geomScale(0.5, geomAdd(lo, hi));
  sc->bodyR = 0;
  for (int i = 0; i < sc->count; i++) {
    if (i == sc->ground) continue;
    const ScenePrimitive &p = sc->prim[i];
    sc->bodyR = std::fmax(sc->bodyR, geomLength(geomSub(p.boundC, sc->bodyC)) + p.boundR);
  }
}

Scene sceneHorse() {
  Scene sc;
  std::memset(&sc, 0, sizeof sc);
  sc.name = "horse";
  // Large and likely occluders first, so that later bounding tests meet a short ray.
  addPrimitive(&sc, capsule({-BODY_HALF_LENGTH, BODY_Y, 0}, {BODY_HALF_LENGTH, BODY_Y, 0}, BODY_RADIUS, MAT_COAT));
  addPrimitive(&sc, sphere({CHEST_X, CHEST_Y, 0}, CHEST_RADIUS, MAT_COAT));
  addPrimitive(&sc, sphere({RUMP_X, RUMP_Y, 0}, RUMP_RADIUS, MAT_COAT));
  addPrimitive(&sc, box(SADDLE_CENTRE, SADDLE_HALF, MAT_SADDLE));
  addPrimitive(&sc, capsule(NECK_FROM, NECK_TO, NECK_RADIUS, MAT_COAT));
  addPrimitive(&sc, capsule(MANE_FROM, MANE_TO, MANE_RADIUS, MAT_DARK));
  addPrimitive(&sc, capsule(HEAD_FROM, HEAD_TO, HEAD_RADIUS, MAT_COAT));
  for (int side = -1; side <= 1; side += 2) {
    addPrimitive(&sc, capsule({EAR_FROM.x, EAR_FROM.y, side * EAR_FROM.z},
                              {EAR_TO.x, EAR_TO.y, side * EAR_TO.z}, EAR_RADIUS, MAT_COAT));
    double z = side * LEG_Z;
    addPrimitive(&sc, capsule({FORE_LEG_TOP_X, LEG_TOP_Y, z}, {FORE_LEG_BOTTOM_X, LEG_BOTTOM_Y, z},
                              FORE_LEG_RADIUS, MAT_COAT));
    addPrimitive(&sc, capsule({HIND_LEG_TOP_X, LEG_TOP_Y, z}, {HIND_LEG_BOTTOM_X, LEG_BOTTOM_Y, z},
                              HIND_LEG_RADIUS, MAT_COAT));
    addPrimitive(&sc, cylinder({FORE_LEG_BOTTOM_X, DISC_TOP_Y, z},
                               {FORE_LEG_BOTTOM_X, DISC_TOP_Y + HOOF_HEIGHT, z}, HOOF_RADIUS, MAT_DARK));
    addPrimitive(&sc, cylinder({HIND_LEG_BOTTOM_X, DISC_TOP_Y, z},
                               {HIND_LEG_BOTTOM_X, DISC_TOP_Y + HOOF_HEIGHT, z}, HOOF_RADIUS, MAT_DARK));
  }
  addPrimitive(&sc, capsule(TAIL_ROOT, TAIL_BEND, TAIL_RADIUS, MAT_DARK));
  addPrimitive(&sc, capsule(TAIL_BEND, TAIL_TIP, TAIL_TIP_RADIUS, MAT_DARK));
  sc.ground = sc.count;
  addPrimitive(&sc, cylinder({0, DISC_TOP_Y - DISC_THICKNESS, 0}, {0, DISC_TOP_Y, 0}, DISC_RADIUS, MAT_DISC));
  addPrimitive(&sc, torus({GIRTH_X, BODY_Y, 0}, 0, GIRTH_RING, GIRTH_TUBE, MAT_STRAP));
  finishBounds(&sc);
  return sc;
}

Scene sceneSphere() {
  Scene sc;
  std::memset(&sc, 0, sizeof sc);
  sc.name = "sphere";
  sc.ground = -1;
  addPrimitive(&sc, sphere(BALL_CENTRE, BALL_RADIUS, MAT_BALL));
  finishBounds(&sc);
  return sc;
}

int sceneByName(const char *name, Scene *out) {
  if (std::strcmp(name, "horse") == 0) {
    *out = sceneHorse();
    return 1;
  }
  if (std::strcmp(name, "sphere") == 0) {
    *out = sceneSphere();
    return 1;
  }
  return 0;
}

// ---- Turntable ----

ScenePose scenePose(double degrees) {
  double a = degrees * ALG_PI / 180.0;
  ScenePose pose = {};
  pose.c = std::cos(a);
  pose.s = std::sin(a);
  return pose;
}

ScenePose scenePoseAbout(double degrees, Vec3 point, Vec3 axis) {
  if (point.x == 0 && point.y == 0 && point.z == 0 && axis.x == 0 && axis.z == 0 && axis.y > 0)
    return scenePose(degrees);
  ScenePose pose = scenePose(degrees);
  Vec3 u = geomNormalize(axis);
  const double c = pose.c, s = pose.s, k = 1 - c;
  const double r[3][3] = {{c + k * u.x * u.x, k * u.x * u.y - s * u.z, k * u.x * u.z + s * u.y},
                          {k * u.x * u.y + s * u.z, c + k * u.y * u.y, k * u.y * u.z - s * u.x},
                          {k * u.x * u.z - s * u.y, k * u.y * u.z + s * u.x, c + k * u.z * u.z}};
  pose.tilted = 1;
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++) pose.rot[i][j] = r[i][j];
  pose.pivot = point;
  return pose;
}

Vec3 sceneTurnToWorld(ScenePose pose, Vec3 q) {
  if (!pose.tilted) return geomTurnY(q, pose.c, pose.s);
  const double(*r)[3] = pose.rot;
  return Vec3{r[0][0] * q.x + r[0][1] * q.y + r[0][2] * q.z, r[1][0] * q.x + r[1][1] * q.y + r[1][2] * q.z,
              r[2][0] * q.x + r[2][1] * q.y + r[2][2] * q.z};
}

Vec3 sceneTurnToObject(ScenePose pose, Vec3 p) {
  if (!pose.tilted) return geomTurnY(p, pose.c, -pose.s);
  const double(*r)[3] = pose.rot;
  return Vec3{r[0][0] * p.x + r[1][0] * p.y + r[2][0] * p.z, r[0][1] * p.x + r[1][1] * p.y + r[2][1] * p.z,
              r[0][2] * p.x + r[1][2] * p.y + r[2][2] * p.z};
}

Vec3 sceneToWorld(ScenePose pose, Vec3 q) {
  if (!pose.tilted) return geomTurnY(q, pose.c, pose.s);
  return geomAdd(pose.pivot, sceneTurnToWorld(pose, geomSub(q, pose.pivot)));
}

Vec3 sceneToObject(ScenePose pose, Vec3 p) {
  if (!pose.tilted) return geomTurnY(p, pose.c, -pose.s);
  return geomAdd(pose.pivot, sceneTurnToObject(pose, geomSub(p, pose.pivot)));
}

// ---- Distances ----

static double axisComponent(Vec3 q, int axis) { return axis == 0 ? q.x : axis == 1 ? q.y : q.z; }

double sceneSignedDistance(const ScenePrimitive *p, Vec3 q) {
  switch (p->kind) {
    case SCENE_SPHERE:
      return geomLength(geomSub(q, p->a)) - p->r;
    case SCENE_CAPSULE: {
      Vec3 ba = geomSub(p->b, p->a), pa = geomSub(q, p->a);
      double h = geomDot(pa, ba) / geomDot(ba, ba);
      h = h < 0 ? 0 : h > 1 ? 1 : h;
      return geomLength(geomSub(pa, geomScale(h, ba))) - p->r;
    }
    case SCENE_CYLINDER: {
      Vec3 ba = geomSub(p->b, p->a), pa = geomSub(q, p->a);
      double baba = geomDot(ba, ba), paba = geomDot(pa, ba);
      double x = geomLength(geomSub(geomScale(baba, pa), geomScale(paba, ba))) - p->r * baba;
      double y = std::fabs(paba - 0.5 * baba) - 0.5 * baba;
      double x2 = x * x, y2 = y * y * baba;
      double d = std::fmax(x, y) < 0 ? -std::fmin(x2, y2) : (x > 0 ? x2 : 0) + (y > 0 ? y2 : 0);
      return (d < 0 ? -1 : 1) * std::sqrt(std::fabs(d)) / baba;
    }
    case SCENE_TORUS: {
      Vec3 d = geomSub(q, p->a);
      double h = axisComponent(d, p->axis);
      double radial = std::sqrt(std::fmax(0.0, geomDot(d, d) - h * h));
      return std::hypot(radial - p->ring, h) - p->r;
    }
    case SCENE_BOX: {
      double qx = std::fabs(q.x - p->a.x) - p->b.x, qy = std::fabs(q.y - p->a.y) - p->b.y;
      double qz = std::fabs(q.z - p->a.z) - p->b.z;
      double outside = std::sqrt(std::fmax(qx, 0) * std::fmax(qx, 0) + std::fmax(qy, 0) * std::fmax(qy, 0) +
                                 std::fmax(qz, 0) * std::fmax(qz, 0));
      return outside + std::fmin(std::fmax(qx, std::fmax(qy, qz)), 0.0);
    }
  }
  return INF;
}

static Vec3 gradient(const ScenePrimitive *p, Vec3 q) {
  const double h = GRADIENT_STEP;
  Vec3 g = {sceneSignedDistance(p, {q.x + h, q.y, q.z}) - sceneSignedDistance(p, {q.x - h, q.y, q.z}),
            sceneSignedDistance(p, {q.x, q.y + h, q.z}) - sceneSignedDistance(p, {q.x, q.y - h, q.z}),
            sceneSignedDistance(p, {q.x, q.y, q.z + h}) - sceneSignedDistance(p, {q.x, q.y, q.z - h})};
  return geomNormalize(g);
}

// Outside every primitive the union's distance is the least primitive distance. Inside,
// a primitive's nearest surface point counts only where no other primitive buries it;
// the least such distance is exact unless a buried point is nearer, which leaves the
// lower bound as the answer.
double sceneDistance(const Scene *sc, ScenePose pose, Vec3 worldPoint) {
  Vec3 q = sceneToObject(pose, worldPoint);
  double d[SCENE_MAX_PRIMITIVES];
  double least = INF, deepest = -INF;
  for (int i = 0; i < sc->count; i++) {
    d[i] = sceneSignedDistance(&sc->prim[i], q);
    least = std::fmin(least, d[i]);
    if (d[i] < 0) deepest = std::fmax(deepest, -d[i]);
  }
  if (least >= 0) return least;
  double lower = INF;
  for (int i = 0; i < sc->count; i++) lower = std::fmin(lower, std::fabs(d[i]));
  double best = INF;
  for (int i = 0; i < sc->count; i++) {
    double ad = std::fabs(d[i]);
    if (ad >= best) continue;
    Vec3 foot = geomAxpy(-d[i], gradient(&sc->prim[i], q), q);
    int buried = 0;
    for (int j = 0; j < sc->count && !buried; j++) {
      if (j != i && sceneSignedDistance(&sc->prim[j], foot) < -UNION_EPS) buried = 1;
    }
    if (!buried) best = ad;
  }
  if (best < INF) return best;
  return std::fmax(lower, deepest);
}

// ---- Ray intersection (object frame) ----

struct Span {
  double in, out;  // empty when in > out
};

static const Span EMPTY = {INF, -INF};

static Span sphereSpan(Vec3 o, Vec3 d, Vec3 c, double r) {
  Vec3 oc = geomSub(o, c);
  double b = geomDot(oc, d), cc = geomDot(oc, oc) - r * r, h = b * b - cc;
  if (h < 0) return EMPTY;
  h = std::sqrt(h);
  return Span{-b - h, -b + h};
}

// Infinite cylinder of the axis a-b cut by the two planes through a and b.
static Span barrelSpan(Vec3 o, Vec3 d, Vec3 a, Vec3 b, double r) {
  Vec3 ba = geomSub(b, a), oa = geomSub(o, a);
  double baba = geomDot(ba, ba), bard = geomDot(ba, d), baoa = geomDot(ba, oa);
  Vec3 dp = geomAxpy(-bard / baba, ba, d), op = geomAxpy(-baoa / baba, ba, oa);
  double A = geomDot(dp, dp), B = geomDot(op, dp), C = geomDot(op, op) - r * r;
  Span s;
  if (A < 1e-14) {
    if (C > 0) return EMPTY;
    s = Span{-INF, INF};
  } else {
    double h = B * B - A * C;
    if (h < 0) return EMPTY;
    h = std::sqrt(h);
    s = Span{(-B - h) / A, (-B + h) / A};
  }
  if (std::fabs(bard) < 1e-14) {
    if (baoa < 0 || baoa > baba) return EMPTY;
  } else {
    double t0 = -baoa / bard, t1 = (baba - baoa) / bard;
    if (t0 > t1) std::swap(t0, t1);
    s.in = std::fmax(s.in, t0);
    s.out = std::fmin(s.out, t1);
  }
  return s;
}

static Span hull(Span a, Span b) {
  if (a.in > a.out) return b;
  if (b.in > b.out) return a;
  return Span{std::fmin(a.in, b.in), std::fmax(a.out, b.out)};
}

static Span boxSpan(Vec3 o, Vec3 d, Vec3 c, Vec3 h) {
  double oc[3] = {o.x - c.x, o.y - c.y, o.z - c.z}, dd[3] = {d.x, d.y, d.z}, hh[3] = {h.x, h.y, h.z};
  Span s = {-INF, INF};
  for (int i = 0; i < 3; i++) {
    if (std::fabs(dd[i]) < 1e-300) {
      if (std::fabs(oc[i]) > hh[i]) return EMPTY;
      continue;
    }
    double t0 = (-hh[i] - oc[i]) / dd[i], t1 = (hh[i] - oc[i]) / dd[i];
    if (t0 > t1) std::swap(t0, t1);
    s.in = std::fmax(s.in, t0);
    s.out = std::fmin(s.out, t1);
  }
  return s;
}

// First t in (tMin, tMax) where the ray meets the primitive's surface, or -1.
static double primitiveHit(const ScenePrimitive *p, Vec3 o, Vec3 d, double tMin, double tMax) {
  Span s;
  switch (p->kind) {
    case SCENE_SPHERE:
      s = sphereSpan(o, d, p->a, p->r);
      break;
    case SCENE_CAPSULE:
      s = hull(barrelSpan(o, d, p->a, p->b, p->r),
               hull(sphereSpan(o, d, p->a, p->r), sphereSpan(o, d, p->b, p->r)));
      break;
    case SCENE_CYLINDER:
      s = barrelSpan(o, d, p->a, p->b, p->r);
      break;
    case SCENE_BOX:
      s = boxSpan(o, d, p->a, p->b);
      break;
    case SCENE_TORUS: {
      // Sphere tracing on the exact distance never steps past the first contact.
      Span bound = sphereSpan(o, d, p->boundC, p->boundR);
      double t = std::fmax(tMin, bound.in), end = std::fmin(tMax, bound.out);
      for (int i = 0; i < TORUS_MAX_STEPS && t <= end; i++) {
        double dist = sceneSignedDistance(p, geomAxpy(t, d, o));
        if (dist < TORUS_HIT_EPS) return t > tMin ? t : -1;
        t += dist;
      }
      return -1;
    }
    default:
      return -1;
  }
  if (s.in > s.out) return -1;
  if (s.in > tMin && s.in < tMax) return s.in;
  if (s.in <= tMin && s.out > tMin && s.out < tMax) return s.out;  // starts inside: the exit
  return -1;
}

static Vec3 primitiveNormal(const ScenePrimitive *p, Vec3 q) {
  switch (p->kind) {
    case SCENE_SPHERE:
      return geomNormalize(geomSub(q, p->a));
    case SCENE_CAPSULE: {
      Vec3 ba = geomSub(p->b, p->a), pa = geomSub(q, p->a);
      double h = geomDot(pa, ba) / geomDot(ba, ba);
      h = h < 0 ? 0 : h > 1 ? 1 : h;
      return geomNormalize(geomSub(pa, geomScale(h, ba)));
    }
    case SCENE_CYLINDER: {
      Vec3 ba = geomSub(p->b, p->a), pa = geomSub(q, p->a);
      double len = geomLength(ba);
      Vec3 axis = geomScale(1.0 / len, ba);
      double y = geomDot(pa, axis);
      Vec3 radial = geomAxpy(-y, axis, pa);
      double side = std::fabs(geomLength(radial) - p->r), cap = std::fmin(std::fabs(y), std::fabs(y - len));
      if (side < cap) return geomNormalize(radial);
      return y < 0.5 * len ? geomScale(-1, axis) : axis;
    }
    case SCENE_TORUS: {
      // Away from the nearest point of the tube's centre circle.
      Vec3 d = geomSub(q, p->a);
      Vec3 radial = {p->axis == 0 ? 0 : d.x, p->axis == 1 ? 0 : d.y, p->axis == 2 ? 0 : d.z};
      Vec3 ringPoint = geomScale(p->ring, geomNormalize(radial));
      return geomNormalize(geomSub(d, ringPoint));
    }
    case SCENE_BOX: {
      double q3[3] = {q.x - p->a.x, q.y - p->a.y, q.z - p->a.z}, h3[3] = {p->b.x, p->b.y, p->b.z};
      int best = 0;
      for (int i = 1; i < 3; i++) {
        if (std::fabs(q3[i]) - h3[i] > std::fabs(q3[best]) - h3[best]) best = i;
      }
      Vec3 n = {0, 0, 0};
      double sgn = q3[best] < 0 ? -1 : 1;
      if (best == 0) n.x = sgn;
      if (best == 1) n.y = sgn;
      if (best == 2) n.z = sgn;
      return n;
    }
  }
  return Vec3{0, 1, 0};
}

static Vec3 mix(Vec3 a, Vec3 b, double w) { return geomAdd(geomScale(1 - w, a), geomScale(w, b)); }

static double smooth(double e0, double e1, double x) {
  double t = (x - e0) / (e1 - e0);
  t = t < 0 ? 0 : t > 1 ? 1 : t;
  return t * t * (3 - 2 * t);
}

static Vec3 albedo(int material, Vec3 q) {
  switch (material) {
    case MAT_COAT: {
      double w = std::sin(DAPPLE_FREQ[0] * q.x + 1.3) * std::sin(DAPPLE_FREQ[1] * q.y + 0.7) *
                 std::sin(DAPPLE_FREQ[2] * q.z + 2.1);
      return mix(COAT_BASE, COAT_DAPPLE, smooth(0.15, 0.45, w));
    }
    case MAT_DARK:
      return DARK;
    case MAT_SADDLE:
      return SADDLE;
    case MAT_STRAP:
      return STRAP;
    case MAT_DISC: {
      // A mark on every 30 degree sector, and rings; soft edges, as paint on wood.
      double a = std::fmod(std::atan2(q.z, q.x) * 180.0 / ALG_PI + 180.0, 30.0);
      double inSector = smooth(0, 1, a) * (1 - smooth(5, 6, a));
      double rr = std::fmod(std::hypot(q.x, q.z), 12.0);
      double ring = 0.6 * smooth(0, 0.8, rr) * (1 - smooth(1.2, 2, rr));
      return mix(DISC, DISC_MARK, std::fmax(inSector, ring));
    }
    case MAT_BALL:
      return mix(BALL, BALL_BAND, smooth(-0.2, 0.2, std::sin(0.25 * q.y) * std::cos(0.2 * q.x)));
  }
  return Vec3{0.5, 0.5, 0.5};
}

// Cheap rejection: the ray misses the sphere, or reaches it only beyond tMax.
static int missesSphere(Vec3 o, Vec3 d, Vec3 c, double r, double tMin, double tMax) {
  Vec3 oc = geomSub(o, c);
  double b = geomDot(oc, d), cc = geomDot(oc, oc) - r * r;
  if (cc <= 0) return 0;
  if (b > 0) return 1;
  double h = b * b - cc;
  if (h < 0) return 1;
  h = std::sqrt(h);
  return -b - h > tMax || -b + h < tMin;
}

int sceneIntersect(const Scene *sc, ScenePose pose, Vec3 origin, Vec3 dir, double tMin, double tMax,
                   SceneHit *hit) {
  Vec3 o = sceneToObject(pose, origin), d = sceneTurnToObject(pose, dir);
  if (missesSphere(o, d, sc->boundC, sc->boundR, tMin, tMax)) return 0;
  int found = -1, skipBody = missesSphere(o, d, sc->bodyC, sc->bodyR, tMin, tMax);
  double best = tMax;
  for (int i = 0; i < sc->count; i++) {
    const ScenePrimitive *p = &sc->prim[i];
    if (skipBody && i != sc->ground) continue;
    if (missesSphere(o, d, p->boundC, p->boundR, tMin, best)) continue;
    double t = primitiveHit(p, o, d, tMin, best);
    if (t > 0 && t < best) {
      best = t;
      found = i;
    }
  }
  if (found < 0) return 0;
  Vec3 q = geomAxpy(best, d, o);
  hit->t = best;
  hit->prim = found;
  hit->point = geomAxpy(best, dir, origin);
  hit->normal = sceneTurnToWorld(pose, primitiveNormal(&sc->prim[found], q));
  hit->albedo = albedo(sc->prim[found].material, q);
  return 1;
}

int sceneOccluded(const Scene *sc, ScenePose pose, Vec3 origin, Vec3 dir, double tMin, double tMax) {
  Vec3 o = sceneToObject(pose, origin), d = sceneTurnToObject(pose, dir);
  if (missesSphere(o, d, sc->boundC, sc->boundR, tMin, tMax)) return 0;
  int skipBody = missesSphere(o, d, sc->bodyC, sc->bodyR, tMin, tMax);
  for (int i = 0; i < sc->count; i++) {
    const ScenePrimitive *p = &sc->prim[i];
    if (skipBody && i != sc->ground) continue;
    if (missesSphere(o, d, p->boundC, p->boundR, tMin, tMax)) continue;
    if (primitiveHit(p, o, d, tMin, tMax) > 0) return 1;
  }
  return 0;
}
