/*
 * Builds the two built-in scenes as flat lists of primitives and colours their surfaces. Each
 * primitive gets its own bounding sphere as it is added; finishBounds then derives one sphere for
 * the whole scene and one for everything but the ground, so it has to run after the last primitive
 * is in and the ground index is set. Colours are not stored: a primitive carries a material
 * number, and sceneAlbedo computes the colour from that and a position.
 */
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
// The lower cap ends at -40 - 3.2 = -43.2 on a fore leg, 1.8 above the disc; the hoof, from -45 to
// -41.5, bridges that gap.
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
// The second vector holds half extents: the saddle spans y 6 to 11, so it is sunk into the body,
// whose top is at 8, and stands 3 above it.
static const Vec3 SADDLE_CENTRE = {-1.0, 8.5, 0.0}, SADDLE_HALF = {8.0, 2.5, 10.5};
// The tube spans radii 11.4 to 13.4 about the body's axis, so it is partly buried in the body of
// radius 12 and leaves no gap.
static const double GIRTH_X = -1.0, GIRTH_RING = 12.4, GIRTH_TUBE = 1.0;  // a strap round the body

// Sphere scene.
static const Vec3 BALL_CENTRE = {0.0, -10.0, 0.0};
// The ball is centred on the projector's aim point.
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

// ---- Building ----

static void addPrimitive(Scene *sc, ScenePrimitive p) {
  // A full list drops the primitive without a sign to the caller; the count never passes the
  // array's end.
  if (sc->count >= SCENE_MAX_PRIMITIVES) return;
  switch (p.kind) {
    case SCENE_SPHERE:
      p.boundC = p.a;
      p.boundR = p.r;
      break;
    case SCENE_CAPSULE:
    case SCENE_CYLINDER:
      p.boundC = geomScale(0.5, geomAdd(p.a, p.b));
      // Exact for a capsule, generous for a cylinder: the disc gets 3 + 58 = 61, where its rim is
      // only 58.1 from the centre.
      p.boundR = 0.5 * geomLength(geomSub(p.b, p.a)) + p.r;
      break;
    case SCENE_TORUS:
      p.boundC = p.a;
      p.boundR = p.ring + p.r;
      break;
    case SCENE_BOX:
      p.boundC = p.a;
      // For a box, b is the half extents, so its length is the distance to a corner: about 13.4
      // for the saddle.
      p.boundR = geomLength(p.b);
      break;
  }
  sc->prim[sc->count++] = p;
}

static ScenePrimitive sphere(Vec3 c, double r, int mat) {
  // The trailing zeros hold the place of the bounds, which addPrimitive fills in.
  return ScenePrimitive{SCENE_SPHERE, c, {0, 0, 0}, r, 0, 0, mat, {0, 0, 0}, 0};
}
static ScenePrimitive capsule(Vec3 a, Vec3 b, double r, int mat) {
  return ScenePrimitive{SCENE_CAPSULE, a, b, r, 0, 0, mat, {0, 0, 0}, 0};
}
static ScenePrimitive cylinder(Vec3 a, Vec3 b, double r, int mat) {
  return ScenePrimitive{SCENE_CYLINDER, a, b, r, 0, 0, mat, {0, 0, 0}, 0};
}
static ScenePrimitive torus(Vec3 c, int axis, double ring, double tube, int mat) {
  // The tube radius goes into r and the ring radius follows it, the reverse of the parameter
  // order.
  return ScenePrimitive{SCENE_TORUS, c, {0, 0, 0}, tube, ring, axis, mat, {0, 0, 0}, 0};
}
static ScenePrimitive box(Vec3 c, Vec3 half, int mat) {
  return ScenePrimitive{SCENE_BOX, c, half, 0, 0, 0, mat, {0, 0, 0}, 0};
}

static void finishBounds(Scene *sc) {
  // About the turntable axis, so that one sphere bounds the object at every angle.
  double top = -SCENE_INF, bottom = SCENE_INF, radial = 0;
  for (int i = 0; i < sc->count; i++) {
    const ScenePrimitive &p = sc->prim[i];
    top = std::fmax(top, p.boundC.y + p.boundR);
    bottom = std::fmin(bottom, p.boundC.y - p.boundR);
    // Turning about the y axis changes x and z but not their hypotenuse, so this reach holds at
    // every angle.
    radial = std::fmax(radial, std::hypot(p.boundC.x, p.boundC.z) + p.boundR);
  }
  sc->boundC = Vec3{0, 0.5 * (top + bottom), 0};
  // The sphere encloses the cylinder given by top, bottom and radial, so it is looser than the
  // parts need: the ball of radius 30 gets 42.4.
  sc->boundR = std::hypot(radial, 0.5 * (top - bottom));
  // Most rays that reach the disc miss the horse: one test skips all its parts.
  Vec3 lo = {SCENE_INF, SCENE_INF, SCENE_INF}, hi = {-SCENE_INF, -SCENE_INF, -SCENE_INF};
  for (int i = 0; i < sc->count; i++) {
    if (i == sc->ground) continue;
    const ScenePrimitive &p = sc->prim[i];
    lo = Vec3{std::fmin(lo.x, p.boundC.x - p.boundR), std::fmin(lo.y, p.boundC.y - p.boundR),
              std::fmin(lo.z, p.boundC.z - p.boundR)};
    hi = Vec3{std::fmax(hi.x, p.boundC.x + p.boundR), std::fmax(hi.y, p.boundC.y + p.boundR),
              std::fmax(hi.z, p.boundC.z + p.boundR)};
  }
  // The box of extremes only supplies a centre; the radius is then measured from it to the far
  // side of each part's sphere, which fits tighter than the box's corners could.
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
  // addPrimitive appends at count, so count must be zero before the first call.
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
  // Each pass adds one side's ear, two legs and two hooves, mirrored in the plane z = 0.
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
  // Taken just before the disc is added, so that it is the disc's index. The girth comes after it,
  // so the horse's parts are not one unbroken run and loops over them must skip this index.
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
  // Matches no index, so the ball counts as body. The zero left by memset would name the ball as
  // the ground and leave it out of the body's sphere.
  sc.ground = -1;
  addPrimitive(&sc, sphere(BALL_CENTRE, BALL_RADIUS, MAT_BALL));
  finishBounds(&sc);
  return sc;
}

// Names match exactly, case included; an unknown one returns 0 and leaves the output untouched.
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

static Vec3 mix(Vec3 a, Vec3 b, double w) { return geomAdd(geomScale(1 - w, a), geomScale(w, b)); }

// Cubic step from 0 at e0 to 1 at e1, flat at both ends and clamped outside; the edges must
// differ. A quarter of the way gives 0.0625 * 2.5 = 0.156.
static double smooth(double e0, double e1, double x) {
  double t = (x - e0) / (e1 - e0);
  t = t < 0 ? 0 : t > 1 ? 1 : t;
  return t * t * (3 - 2 * t);
}

// The pattern is fixed to the coordinates of q, so q must be in the object's own frame for the
// colours to turn with it.
Vec3 sceneAlbedo(int material, Vec3 q) {
  switch (material) {
    case MAT_COAT: {
      // The product lies within -1 to 1: below 0.15 the coat is plain, above 0.45 fully dappled.
      // Without the phase offset in z it would vanish all over the middle plane.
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
      // Each mark is 6 degrees wide with full colour from 1 to 5. Angles of -180 and 180 both give
      // a = 0, so no seam shows.
      double inSector = smooth(0, 1, a) * (1 - smooth(5, 6, a));
      double rr = std::fmod(std::hypot(q.x, q.z), 12.0);
      // Rings start every 12 units from the centre, are 2 wide and reach at most 0.6 of the mark's
      // colour.
      double ring = 0.6 * smooth(0, 0.8, rr) * (1 - smooth(1.2, 2, rr));
      // The larger weight wins where a ring crosses a sector mark; a sum could reach 1.6 and
      // overshoot the mark's colour.
      return mix(DISC, DISC_MARK, std::fmax(inSector, ring));
    }
    case MAT_BALL:
      // Where either wave is zero the weight is 0.5, an even mix of the two colours.
      return mix(BALL, BALL_BAND, smooth(-0.2, 0.2, std::sin(0.25 * q.y) * std::cos(0.2 * q.x)));
  }
  // A material number outside the list gets mid grey.
  return Vec3{0.5, 0.5, 0.5};
}
