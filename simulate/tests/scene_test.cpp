#include <gtest/gtest.h>

#include "scanner/cam.h"
#include "algebra/mat.h"
#include "simulate/scene.h"

// Distances of hand-placed points to single primitives, in the object frame.
TEST(SceneTest, PrimitiveDistancesAreExact) {
  struct Row {
    const char *name;
    ScenePrimitive prim;
    Vec3 q;
    double expected;
  } rows[] = {
      {"sphere outside", {SCENE_SPHERE, {0, 0, 0}, {0, 0, 0}, 2, 0, 0, 0, {0, 0, 0}, 0}, {0, 5, 0}, 3},
      {"sphere inside", {SCENE_SPHERE, {1, 1, 1}, {0, 0, 0}, 2, 0, 0, 0, {0, 0, 0}, 0}, {1, 1, 1.5}, -1.5},
      {"capsule side", {SCENE_CAPSULE, {0, 0, 0}, {10, 0, 0}, 1, 0, 0, 0, {0, 0, 0}, 0}, {5, 3, 0}, 2},
      {"capsule beyond the end", {SCENE_CAPSULE, {0, 0, 0}, {10, 0, 0}, 1, 0, 0, 0, {0, 0, 0}, 0}, {13, 4, 0}, 4},
      {"cylinder side", {SCENE_CYLINDER, {0, 0, 0}, {0, 4, 0}, 2, 0, 0, 0, {0, 0, 0}, 0}, {5, 2, 0}, 3},
      {"cylinder cap", {SCENE_CYLINDER, {0, 0, 0}, {0, 4, 0}, 2, 0, 0, 0, {0, 0, 0}, 0}, {1, 7, 0}, 3},
      {"cylinder rim", {SCENE_CYLINDER, {0, 0, 0}, {0, 4, 0}, 2, 0, 0, 0, {0, 0, 0}, 0}, {5, 8, 0}, 5},
      {"cylinder inside", {SCENE_CYLINDER, {0, 0, 0}, {0, 4, 0}, 2, 0, 0, 0, {0, 0, 0}, 0}, {0, 3.5, 0}, -0.5},
      {"torus tube", {SCENE_TORUS, {0, 0, 0}, {0, 0, 0}, 1, 5, 1, 0, {0, 0, 0}, 0}, {0, 3, 5}, 2},
      {"torus hole", {SCENE_TORUS, {0, 0, 0}, {0, 0, 0}, 1, 5, 0, 0, {0, 0, 0}, 0}, {0, 0, 0}, 4},
      {"box face", {SCENE_BOX, {0, 0, 0}, {1, 2, 3}, 0, 0, 0, 0, {0, 0, 0}, 0}, {0, 5, 0}, 3},
      {"box corner", {SCENE_BOX, {0, 0, 0}, {1, 1, 1}, 0, 0, 0, 0, {0, 0, 0}, 0}, {4, 5, 1}, 5},
      {"box inside", {SCENE_BOX, {0, 0, 0}, {1, 2, 3}, 0, 0, 0, 0, {0, 0, 0}, 0}, {0.5, 0, 0}, -0.5},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_NEAR(sceneSignedDistance(&r.prim, r.q), r.expected, 1e-12);
  }
}

// Every ray that meets the horse lands on its surface, with the normal pointing back
// towards the ray and, away from concave corners, the distance growing by the offset
// along that normal.
TEST(SceneTest, RayHitsLieOnTheSurface) {
  Scene sc = sceneHorse();
  for (int angle : {0, 30, 210}) {
    SCOPED_TRACE(angle);
    ScenePose pose = scenePose(angle);
    Vec3 eye = {20, 60, 180};
    int hits = 0, along = 0;
    for (int i = 0; i < 40; i++) {
      for (int j = 0; j < 40; j++) {
        Vec3 target = {-60 + 3.0 * i, -50 + 2.5 * j, 0};
        Vec3 dir = geomNormalize(geomSub(target, eye));
        SceneHit h;
        if (!sceneIntersect(&sc, pose, eye, dir, 0, 1e9, &h)) continue;
        hits++;
        ASSERT_NEAR(sceneDistance(&sc, pose, h.point), 0, 1e-6) << "ray " << i << "," << j;
        ASSERT_LT(geomDot(h.normal, dir), 0);
        double off = sceneDistance(&sc, pose, geomAxpy(0.05, h.normal, h.point));
        ASSERT_LE(off, 0.05 + 1e-6);
        along += std::fabs(off - 0.05) < 1e-6;
        ASSERT_FALSE(sceneOccluded(&sc, pose, eye, dir, 0, h.t * (1 - 1e-9)));
      }
    }
    EXPECT_GT(hits, 300);
    EXPECT_GT(along, 0.95 * hits);
  }
}

// Where primitives overlap, the surface of one inside another is no surface of the object.
TEST(SceneTest, UnionDistanceIgnoresBuriedSurfaces) {
  Scene sc = sceneSphere();
  ScenePose pose = scenePose(0);
  EXPECT_NEAR(sceneDistance(&sc, pose, {0, -10, 0}), 30, 1e-9);

  Scene two;
  two.name = "two spheres";
  two.count = 2;
  two.ground = -1;
  two.prim[0] = {SCENE_SPHERE, {0, 0, 0}, {0, 0, 0}, 5, 0, 0, 0, {0, 0, 0}, 5};
  two.prim[1] = {SCENE_SPHERE, {4, 0, 0}, {0, 0, 0}, 5, 0, 0, 0, {4, 0, 0}, 5};
  two.boundC = two.bodyC = {2, 0, 0};
  two.boundR = two.bodyR = 7;
  // (6, 0, 0) is 1 from the first sphere's buried surface but 3 from the object's.
  EXPECT_NEAR(sceneDistance(&two, pose, {6, 0, 0}), 3, 1e-6);
  EXPECT_NEAR(sceneDistance(&two, pose, {-7, 0, 0}), 2, 1e-12);

  // Inside both, where each sphere's nearest surface point is buried in the other: the
  // nearest surface is their crease, the circle x = 2 of radius sqrt(21); with a far third
  // primitive too, whose own surface point is not buried but 30 away.
  Scene three = two;
  three.count = 3;
  three.prim[2] = {SCENE_SPHERE, {0, -40, 0}, {0, 0, 0}, 1, 0, 0, 0, {0, -40, 0}, 1};
  const double ring = std::sqrt(21.0);
  const struct {
    const Scene *scene;
    Vec3 point;
    double distance;
  } creases[] = {
      {&two, {2, 4.4, 0}, ring - 4.4},
      {&three, {2, 4.4, 0}, ring - 4.4},
      {&three, {2, 0, -4}, ring - 4},
      {&three, {2.1, 3, 3}, std::hypot(0.1, ring - std::hypot(3.0, 3.0))},
  };
  for (const auto &c : creases) {
    SCOPED_TRACE(c.scene->count);
    EXPECT_NEAR(sceneDistance(c.scene, pose, c.point), c.distance, 1e-6);
  }
}

// The turntable turns the object by +angle about y: a point of the object at angle 0
// turned by matRotation(angle) is on the surface of the object at that angle.
TEST(SceneTest, TurntableTurnsTheObjectPositively) {
  Scene sc = sceneHorse();
  Vec3 nose = {49 + 5, 17, 0};  // tip of the head capsule at angle 0
  ASSERT_NEAR(sceneDistance(&sc, scenePose(0), nose), 0, 1e-9);
  for (int angle : {30, 90, 270}) {
    SCOPED_TRACE(angle);
    Vector turned = matTransform(matRotation(angle, 0, 1, 0), geomToVector(nose));
    EXPECT_NEAR(sceneDistance(&sc, scenePose(angle), geomFromVector(turned)), 0, 1e-9);
    EXPECT_GT(sceneDistance(&sc, scenePose(-angle), geomFromVector(turned)), 1);
  }
}

// A tilted turntable through a point other than the origin: points and directions turn
// about that line, and the rig's alignment turns them back.
TEST(SceneTest, TiltedTurntableIsUndoneByTheRigsAlignment) {
  CamRig rig = camBuiltInRig();
  rig.axisPoint = vecMake(4, -20, -3, 1);
  rig.axisDirection = vecMake(std::sin(2 * ALG_PI / 180), std::cos(2 * ALG_PI / 180), 0, 0);
  const Vec3 point = {49, 17, 5}, dir = geomNormalize(Vec3{1, 2, -3});
  for (int angle : {0, 15, 180, 345}) {
    SCOPED_TRACE(angle);
    ScenePose pose = scenePoseAbout(angle, geomFromVector(rig.axisPoint), geomFromVector(rig.axisDirection));
    Vec3 world = sceneToWorld(pose, point);
    Vec3 back = geomFromVector(matTransform(camRigAlignment(&rig, angle), geomToVector(world)));
    EXPECT_NEAR(geomLength(geomSub(back, point)), 0, 1e-12);
    EXPECT_NEAR(geomLength(geomSub(sceneToObject(pose, world), point)), 0, 1e-12);
    // A direction turns without the shift of the axis.
    Vec3 turned = sceneTurnToWorld(pose, dir);
    EXPECT_NEAR(geomLength(geomSub(turned, geomSub(sceneToWorld(pose, geomAdd(point, dir)), world))), 0, 1e-12);
    EXPECT_NEAR(geomLength(geomSub(sceneTurnToObject(pose, turned), dir)), 0, 1e-12);
  }
  // About the world y axis through the origin it is the plain turntable.
  ScenePose plain = scenePose(30), same = scenePoseAbout(30, Vec3{0, 0, 0}, Vec3{0, 2, 0});
  EXPECT_EQ(0, same.tilted);
  EXPECT_EQ(plain.c, same.c);
  EXPECT_EQ(plain.s, same.s);
}

TEST(SceneTest, ScenesByName) {
  Scene sc;
  EXPECT_TRUE(sceneByName("horse", &sc));
  EXPECT_STREQ(sc.name, "horse");
  EXPECT_TRUE(sceneByName("sphere", &sc));
  EXPECT_EQ(sc.count, 1);
  EXPECT_FALSE(sceneByName("cow", &sc));
}
