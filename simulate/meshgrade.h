// meshgrade: how close a mesh of a simulated scan is to the true surface.
//
// Functions:
//   meshgradeVisible   samples of the true surface that the scan could see
//   meshgradeMesh      accuracy, completeness and topology of a mesh
//   meshgradeRun       the grade of a PLY mesh file, printed (lumisim --evaluate-mesh)
//
// The mesh is in the frame of the rig's angle 0 (the object's own frame), as lumistrip
// writes it. Accuracy: area-uniform samples of the mesh (a fixed seed) and their distance
// to the true surface, over all of them and over those on the seen surface (near a
// visible sample). Completeness: the surface that the projector lit and both cameras
// saw at one angle of the rig at least, sampled through camera 1's pixels and thinned to
// one sample per MESHGRADE_CELL cube (so about uniform over the area); the share of those
// samples within MESHGRADE_NEAR of the mesh. The turntable (and a band just above its
// top, where the mesh is cut) counts only when the mesh keeps it.
#ifndef SIMULATE_MESHGRADE_H
#define SIMULATE_MESHGRADE_H

#include <cstdio>
#include <vector>

#include "scanner/cam.h"
#include "simulate/scene.h"
#include "surface/mesh.h"

constexpr int MESHGRADE_SAMPLES = 200000;    // accuracy samples
constexpr unsigned MESHGRADE_SEED = 17;
constexpr int MESHGRADE_PIXEL_STEP = 2;      // camera 1's pixels sampled for the visible surface
constexpr double MESHGRADE_CELL = 0.25;      // visible samples kept: one per cube of this side
constexpr double MESHGRADE_NEAR = 0.5;       // a visible sample is covered within this
constexpr double MESHGRADE_FAR = 1.0;        // accuracy: the share beyond this
constexpr double MESHGRADE_TURNTABLE_BAND = 0.5;  // above the turntable's top, left out with it
constexpr double MESHGRADE_KEPT_SHARE = 0.5;  // the turntable is kept when this share of it is covered
// Accuracy on the seen surface: the accuracy samples with a visible sample this near. A
// closed mesh also covers what no camera saw, where it can only be a guess; this is its
// accuracy where the scan had evidence (visible samples lie about 0.5 apart).
constexpr double MESHGRADE_SEEN_REACH = 1.0;
// Accuracy on the scanned part: the samples within this of the open mesh of the same scan
// (a closed mesh is the open one where the scan has points, plus its guesses).
constexpr double MESHGRADE_SCANNED_REACH = 0.1;

struct MeshGradeSample {
  Vec3 point;  // object frame
  int turntable;  // on the turntable or within the band above its top
};

struct MeshGrade {
  long vertices, triangles;
  double median, p90, beyond;  // accuracy (distances), share beyond MESHGRADE_FAR
  long seenSamples;            // accuracy samples on the seen surface
  double seenMedian, seenP90, seenBeyond;  // their accuracy, as above
  long scannedSamples;         // accuracy samples near the open mesh given (-1: none given)
  double scannedMedian, scannedP90, scannedBeyond;
  long visible;                // completeness samples counted
  double completeness;         // share within MESHGRADE_NEAR
  int turntableKept;
  MeshTopology topology;
  long selfIntersections;      // pairs of triangles that cross (sharing no vertex); -1 not checked
};

// meshgradeVisible: the visible samples of the scene at every angle of rig.
void meshgradeVisible(const Scene *sc, const CamRig *rig, std::vector<MeshGradeSample> *samples);
// meshgradeMesh: grades mesh against the scene; scanned (may be null): the open mesh of
// the same scan. Gives 1, or 0 when memory fails.
int meshgradeMesh(const Scene *sc, const CamRig *rig, const Mesh *mesh, const Mesh *scanned, MeshGrade *grade);
// meshgradeRun: reads the PLY mesh at path (and the open one at scanned, may be null),
// grades it and prints the grade on out. Gives 0, or 1 after a message naming the file
// when one cannot be read.
int meshgradeRun(const Scene *sc, const CamRig *rig, const char *path, const char *scanned, FILE *out);

#endif
