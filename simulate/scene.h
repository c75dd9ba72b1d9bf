// scene: the object on the turntable, its ray intersection and its exact distance.
//
// A scene is a union of primitives (spheres, capsules, capped cylinders, tori, boxes)
// given in the object's own frame, which is the world frame at turntable angle 0. At
// angle a the object is turned by +a degrees about the turntable axis (the world y axis,
// or the line of a rig's turntable), so that the alignment rotation by -a brings every
// pass back to angle 0. All lengths are
// in the cameras' unit; ray directions passed in must have unit length, so that a ray
// parameter t is a distance. The objects and their colours are built in scene.cpp; the
// turntable, the distances and the rays are in scene_ray.cpp.
#ifndef SIMULATE_SCENE_H
#define SIMULATE_SCENE_H

#include "simulate/geom.h"

constexpr int SCENE_MAX_PRIMITIVES = 40;
// Beyond every distance in a scene: no hit, an empty span.
constexpr double SCENE_INF = 1e300;

enum ScenePrimitiveKind { SCENE_SPHERE, SCENE_CAPSULE, SCENE_CYLINDER, SCENE_TORUS, SCENE_BOX };

struct ScenePrimitive {
  int kind;
  Vec3 a;         // sphere, torus, box: centre; capsule, cylinder: one end of the axis
  Vec3 b;         // capsule, cylinder: other end; box: half extents
  double r;       // radius (torus: radius of the tube)
  double ring;    // torus: radius of the ring; its axis is the object's x, y or z axis
  int axis;       // torus: 0, 1 or 2
  int material;   // index into the surface colours of scene.cpp
  Vec3 boundC;    // bounding sphere, for cheap rejection
  double boundR;
};

struct Scene {
  const char *name;
  int count;
  ScenePrimitive prim[SCENE_MAX_PRIMITIVES];
  Vec3 boundC;  // bounding sphere of the whole object (about the turntable axis)
  double boundR;
  int ground;   // index of the turntable disc, -1 when the scene has none
  Vec3 bodyC;   // bounding sphere of everything but the disc (object frame)
  double bodyR;
};

// The turntable position: cosine and sine of the angle about the world y axis, or, for a
// turntable whose axis is another line (tilted), the object-to-world rotation about it.
struct ScenePose {
  double c, s;
  int tilted;        // 1: turn by rot about the axis through pivot instead
  double rot[3][3];  // rows
  Vec3 pivot;
};

// What a ray meets first.
struct SceneHit {
  double t;       // distance along the ray
  Vec3 point;     // world coordinates
  Vec3 normal;    // outward unit normal, world coordinates
  Vec3 albedo;    // diffuse reflectance of red, green, blue
  int prim;       // index of the primitive
};

// Scenes
Scene sceneHorse();   // a stylised horse standing on the turntable disc
Scene sceneSphere();  // one textured sphere
// sceneByName: "horse" or "sphere" into *out; gives 1, or 0 for an unknown name.
int sceneByName(const char *name, Scene *out);
// The diffuse reflectance (red, green, blue) of a material at an object point.
Vec3 sceneAlbedo(int material, Vec3 objectPoint);

// Turntable
ScenePose scenePose(double degrees);
// scenePoseAbout: turned by +degrees (right-handed) about the axis through point along
// axis (any length); the same as scenePose for the world y axis through the origin.
ScenePose scenePoseAbout(double degrees, Vec3 point, Vec3 axis);
Vec3 sceneToWorld(ScenePose pose, Vec3 objectPoint);
Vec3 sceneToObject(ScenePose pose, Vec3 worldPoint);
Vec3 sceneTurnToWorld(ScenePose pose, Vec3 objectDirection);
Vec3 sceneTurnToObject(ScenePose pose, Vec3 worldDirection);

// Rays (world coordinates, unit direction, t in (tMin, tMax))
int sceneIntersect(const Scene *sc, ScenePose pose, Vec3 origin, Vec3 dir, double tMin,
                   double tMax, SceneHit *hit);
int sceneOccluded(const Scene *sc, ScenePose pose, Vec3 origin, Vec3 dir, double tMin, double tMax);

// Distance: from a world point to the object's surface at that pose (never negative).
double sceneDistance(const Scene *sc, ScenePose pose, Vec3 worldPoint);

// Primitives (object frame): signed distance, negative inside.
double sceneSignedDistance(const ScenePrimitive *p, Vec3 q);

#endif
