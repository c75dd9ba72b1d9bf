#include <cmath>

#include "simulate/scene.h"

// Numerical tolerances of the tracer.
static const double TORUS_HIT_EPS = 1e-7;   // sphere tracing stops this close to the tube
static const int TORUS_MAX_STEPS = 400;
static const double GRADIENT_STEP = 1e-6;   // central differences in sceneDistance
static const double UNION_EPS = 1e-7;       // a closest point this deep in another primitive is buried
// The crease where two primitives' surfaces meet: Newton steps onto both surfaces, each
// followed by a slide along the crease towards the point, until both are this small.
static const int CREASE_ROUNDS = 40;
static const double CREASE_EPS = 1e-9;
static const double CREASE_MIN_SINE2 = 1e-8;  // surfaces this near tangent: no crease step
static const double CREASE_ON = 1e-6;         // a crease point found must be this near both surfaces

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
  return SCENE_INF;
}

static Vec3 gradient(const ScenePrimitive *p, Vec3 q) {
  const double h = GRADIENT_STEP;
  Vec3 g = {sceneSignedDistance(p, {q.x + h, q.y, q.z}) - sceneSignedDistance(p, {q.x - h, q.y, q.z}),
            sceneSignedDistance(p, {q.x, q.y + h, q.z}) - sceneSignedDistance(p, {q.x, q.y - h, q.z}),
            sceneSignedDistance(p, {q.x, q.y, q.z + h}) - sceneSignedDistance(p, {q.x, q.y, q.z - h})};
  return geomNormalize(g);
}

// The point of the crease of primitives a and b (their surfaces' intersection) nearest
// to q, searched from q; gives 0 when the search finds none (the surfaces do not meet
// near q, or meet tangentially).
static int creasePoint(const ScenePrimitive *a, const ScenePrimitive *b, Vec3 q, Vec3 *out) {
  Vec3 x = q;
  for (int round = 0; round < CREASE_ROUNDS; round++) {
    // The least step onto both surfaces at once (their linearisations).
    const double fa = sceneSignedDistance(a, x), fb = sceneSignedDistance(b, x);
    const Vec3 ga = gradient(a, x), gb = gradient(b, x);
    const double c = geomDot(ga, gb), det = 1 - c * c;
    if (det < CREASE_MIN_SINE2) return 0;
    const double la = (-fa + c * fb) / det, lb = (-fb + c * fa) / det;
    x = geomAxpy(lb, gb, geomAxpy(la, ga, x));
    // Along the crease's tangent, to the foot of q.
    const Vec3 t = geomNormalize(geomCross(ga, gb));
    const double slide = geomDot(geomSub(q, x), t);
    x = geomAxpy(slide, t, x);
    if (std::fabs(fa) < CREASE_EPS && std::fabs(fb) < CREASE_EPS && std::fabs(slide) < CREASE_EPS) break;
  }
  if (std::fabs(sceneSignedDistance(a, x)) > CREASE_ON || std::fabs(sceneSignedDistance(b, x)) > CREASE_ON)
    return 0;
  *out = x;
  return 1;
}

static int buriedBesides(const Scene *sc, Vec3 x, int i, int j) {
  for (int k = 0; k < sc->count; k++)
    if (k != i && k != j && sceneSignedDistance(&sc->prim[k], x) < -UNION_EPS) return 1;
  return 0;
}

// Outside every primitive the union's distance is the least primitive distance. Inside,
// the nearest point of the union's surface is either a primitive's nearest surface point
// that no other primitive buries, or a point of a crease where two surfaces meet (a
// strap on the body, a leg's root): a point inside whose primitives' nearest points are
// all buried is nearest to a crease, not to some far primitive's surface. Only creases of
// primitives both nearer than the best found so far can do better.
double sceneDistance(const Scene *sc, ScenePose pose, Vec3 worldPoint) {
  Vec3 q = sceneToObject(pose, worldPoint);
  double d[SCENE_MAX_PRIMITIVES];
  double least = SCENE_INF, deepest = -SCENE_INF;
  for (int i = 0; i < sc->count; i++) {
    d[i] = sceneSignedDistance(&sc->prim[i], q);
    least = std::fmin(least, d[i]);
    if (d[i] < 0) deepest = std::fmax(deepest, -d[i]);
  }
  if (least >= 0) return least;
  double lower = SCENE_INF;
  for (int i = 0; i < sc->count; i++) lower = std::fmin(lower, std::fabs(d[i]));
  double best = SCENE_INF;
  for (int i = 0; i < sc->count; i++) {
    double ad = std::fabs(d[i]);
    if (ad >= best) continue;
    Vec3 foot = geomAxpy(-d[i], gradient(&sc->prim[i], q), q);
    if (!buriedBesides(sc, foot, i, i)) best = ad;
  }
  for (int i = 0; i < sc->count; i++) {
    if (std::fabs(d[i]) >= best) continue;
    for (int j = i + 1; j < sc->count; j++) {
      if (std::fabs(d[j]) >= best) continue;
      Vec3 x;
      if (!creasePoint(&sc->prim[i], &sc->prim[j], q, &x)) continue;
      const double far = geomLength(geomSub(x, q));
      if (far < best && !buriedBesides(sc, x, i, j)) best = far;
    }
  }
  if (best < SCENE_INF) return best;
  return std::fmax(lower, deepest);
}

// ---- Ray intersection (object frame) ----

struct Span {
  double in, out;  // empty when in > out
};

static const Span EMPTY = {SCENE_INF, -SCENE_INF};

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
    s = Span{-SCENE_INF, SCENE_INF};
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
  Span s = {-SCENE_INF, SCENE_INF};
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
  hit->albedo = sceneAlbedo(sc->prim[found].material, q);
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
