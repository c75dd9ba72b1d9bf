// The mesh stage on a scan's points: reads "pontos_%d.ply" of every angle of the
// built-in rig from a folder (lumistrip --dense --ply's files, each in its own pass's
// frame), builds the mesh as lumistrip --mesh does, best of a few runs, and writes it.
// Usage: mesh_bench DIR OUT.ply [--watertight] [--keep-turntable] [--runs N]
// run.sh measures its peak memory with /usr/bin/time.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "scanner/cam.h"
#include "reconstruct/pts.h"
#include "surface/meshfile.h"
#include "surface/surface.h"

int main(int argc, char **argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: mesh_bench DIR OUT.ply [--watertight] [--keep-turntable] [--runs N]\n");
    return 2;
  }
  SurfaceOptions o = surfaceDefaults();
  int runs = 1;
  // Options start after the two paths. One that takes a value matches only when another argument
  // follows, and ++i then consumes it; an argument that matches nothing is passed over silently.
  for (int i = 3; i < argc; i++) {
    if (!std::strcmp(argv[i], "--watertight")) o.watertight = 1;
    else if (!std::strcmp(argv[i], "--keep-turntable")) o.keepTurntable = 1;
    else if (!std::strcmp(argv[i], "--runs") && i + 1 < argc) runs = std::atoi(argv[++i]);
    else if (!std::strcmp(argv[i], "--voxel") && i + 1 < argc) o.fuse.voxel = std::atof(argv[++i]);
    else if (!std::strcmp(argv[i], "--sigma") && i + 1 < argc) o.fuse.sigma = std::atof(argv[++i]);
    else if (!std::strcmp(argv[i], "--evidence") && i + 1 < argc) o.fuse.evidence = std::atof(argv[++i]);
    else if (!std::strcmp(argv[i], "--radius") && i + 1 < argc) o.fuse.radius = std::atof(argv[++i]);
    else if (!std::strcmp(argv[i], "--edge") && i + 1 < argc) o.fuse.edge = std::atof(argv[++i]);
    else if (!std::strcmp(argv[i], "--agree") && i + 1 < argc) o.fuse.agree = std::atof(argv[++i]);
  }
  const CamRig rig = camBuiltInRig();
  std::vector<double> xyz;
  std::vector<PtsColour> colours;
  // Offsets counted in points, not doubles: angle i owns points first[i] up to but excluding
  // first[i + 1]. Files of 100 and 50 points give 0, 100, 150, so there is one entry more than
  // there are angles.
  std::vector<size_t> first(1, 0);
  for (int i = 0; i < rig.angleCount; i++) {
    char path[4096], why[1024];
    std::snprintf(path, sizeof path, "%s/pontos_%d.ply", argv[1], camRigAngle(&rig, i));
    Mesh points;
    // Every angle of the rig needs a readable file; the first failure ends the program before
    // anything is built.
    if (!meshfileRead(path, &points, why, sizeof why)) {
      std::fprintf(stderr, "mesh_bench: %s\n", why);
      return 1;
    }
    for (long v = 0; v < meshVertices(&points); v++) {
      for (int k = 0; k < 3; k++) xyz.push_back(points.xyz[3 * v + k]);
      // A file without colours gets mid grey for each point, which keeps colours at one entry per
      // point, in step with xyz.
      const unsigned char *c = points.rgb.empty() ? nullptr : &points.rgb[3 * v];
      colours.push_back(c ? PtsColour{(float)c[0], (float)c[1], (float)c[2]} : PtsColour{128, 128, 128});
    }
    first.push_back(xyz.size() / 3);
  }
  // The scan holds bare pointers into the three vectors, so it is made only once they are
  // complete: a later push_back could move their storage and leave it dangling.
  SurfaceScan scan{xyz.data(), colours.data(), 1.0f, first.data(), &rig};
  Mesh mesh;
  SurfaceReport report;
  double best = 1e300;
  for (int r = 0; r < runs; r++) {
    char why[256];
    // The clock spans surfaceBuild alone; reading the points and writing the mesh stay outside the
    // figure.
    auto t0 = std::chrono::steady_clock::now();
    if (!surfaceBuild(&scan, &o, &mesh, &report, why, sizeof why)) {
      std::fprintf(stderr, "mesh_bench: %s\n", why);
      return 1;
    }
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (s < best) best = s;
  }
  // All runs share one mesh and one report, read here after the last run, while the time is the
  // smallest of all runs.
  std::printf("mesh stage: %ld points (%ld with a normal, %ld on the turntable), %ld vertices, %ld triangles, "
              "%ld holes, watertight %s; turntable %s at %.3f; grid %ld, valued %ld; best of %d: %.3f s\n",
              report.points, report.withNormal, report.removed, meshVertices(&mesh), meshTriangles(&mesh),
              report.topology.holes, report.topology.watertight ? "yes" : "no",
              report.turntable.found ? "found" : "not found", report.turntable.height, report.fuse.gridVertices,
              report.fuse.valued, runs, best);
  FILE *f = std::fopen(argv[2], "wb");
  // fclose is tested as part of the write, because buffered bytes may fail to reach the disk only
  // at that point.
  if (!f || !meshfileWritePly(f, &mesh) || std::fclose(f) != 0) {
    std::fprintf(stderr, "mesh_bench: cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
