// The whole road of a mesh: lumisim renders a data set, lumistrip --dense --mesh makes
// "malha.ply" and "malha.stl", lumisim --evaluate-mesh grades it against the floors below,
// and Open3D's Python package reads the files back. Also: normals on a rendered ball all
// point out, a scene without a turntable keeps everything, a scan too sparse for a surface
// writes its lists and no mesh, and the lists do not change with --mesh.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "scanner/cam.h"
#include "scanner/rig.h"
#include "reconstruct/tests/testkit.h"
#include "surface/meshfile.h"
#include "surface/normal.h"

namespace {

// Floors of the grade on four rendered angles of the horse (measured: median 0.035, 90th
// percentile 0.22, 0.004 % beyond 1 unit, completeness 32 %: four angles leave the
// boundaries far apart; the open mesh's lost border costs 2 points of the 34 % it had),
// with room for the renderer's variation.
const double MEDIAN_CEILING = 0.045;
const double P90_CEILING = 0.26;
const double BEYOND_CEILING = 0.2;  // per cent
const double COMPLETENESS_FLOOR = 30;  // per cent
// The closed mesh where the rig could see the horse (measured: median 0.130, 90th
// percentile 0.48; 0.23 and 0.78 before the thin-plate fill): with four angles much of that
// is bridged far from any boundary.
const double WATERTIGHT_SEEN_MEDIAN_CEILING = 0.16;
const double WATERTIGHT_SEEN_P90_CEILING = 0.55;
// The closed mesh where the open one lies, against the open one.
const double WATERTIGHT_SCANNED_RATIO = 1.15;

int run(const std::string &command) { return std::system(command.c_str()); }

std::string slurp(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

int exists(const std::string &path) { return std::ifstream(path).good(); }

// The built-in rig at angles first, first + step, ... (count of them).
std::string writeRig(const std::string &dir, int step, int count) {
  CamRig rig = camBuiltInRig();
  rig.angleStep = step;
  rig.angleCount = count;
  const std::string path = dir + "/rig.json";
  FILE *f = std::fopen(path.c_str(), "w");
  EXPECT_NE(f, nullptr);
  EXPECT_EQ(rigWrite(f, &rig), 1);
  std::fclose(f);
  return path;
}

// One data set per scene, rendered once for all tests; the horse's photographs are those of
// the built-in data set (rendered once per build, DATASET_DEFAULT) at the rig's angles.
struct DataSet {
  TempDir dir;
  std::string rig;
  int ok = 0;
  DataSet(const char *scene, int step, int count) {
    rig = writeRig(dir.path, step, count);
    if (std::string(scene) == "horse") {
      std::vector<int> angles;
      for (int i = 0; i < count; i++) angles.push_back(i * step);
      ok = linkDataSetAngles(DATASET_DEFAULT, dir.path, angles);
      return;
    }
    ok = run(std::string(LUMISIM_BINARY) + " --scene " + scene + " --rig " + rig + " --out " + dir.path + " > " +
             dir.path + "/lumisim.log") == 0;
  }
  // lumistrip with options in the folder sub (made beside cavalo/); its status.
  int lumistrip(const std::string &sub, const std::string &options) {
    const std::string at = dir.path + "/" + sub;
    run("mkdir -p " + at + " && ln -sfn ../cavalo " + at + "/cavalo");
    return WEXITSTATUS(run("cd " + at + " && " + LUMISTRIP_BINARY + " --rig " + rig + " " + options +
                           " > out.log 2> err.log"));
  }
};

DataSet &horse() {
  static DataSet d("horse", 90, 4);
  return d;
}

struct MeshGradeFigures {
  double median = -1, p90 = -1, beyond = -1, completeness = -1;
  double seenMedian = -1, seenP90 = -1;  // on the surface the rig could see
  double scannedMedian = -1, scannedP90 = -1, scannedBeyond = -1;  // where the open mesh lies
  std::string topology;
};

// The grade of mesh; with scanned (the open mesh of the same scan), also where that lies.
MeshGradeFigures grade(DataSet &d, const std::string &mesh, const std::string &scanned = "") {
  MeshGradeFigures g;
  const std::string out = mesh + ".grade";
  EXPECT_EQ(run(std::string(LUMISIM_BINARY) + " --rig " + d.rig + " --evaluate-mesh " + mesh +
                (scanned.empty() ? "" : " --scanned " + scanned) + " > " + out),
            0);
  std::istringstream text(slurp(out));
  std::string line;
  while (std::getline(text, line)) {
    std::sscanf(line.c_str(), "accuracy (%*d samples): median %lf, 90th percentile %lf, beyond 1 unit %lf", &g.median,
                &g.p90, &g.beyond);
    std::sscanf(line.c_str(), "accuracy on the seen surface (%*d samples within 1 unit of a visible sample): median %lf, "
                "90th percentile %lf", &g.seenMedian, &g.seenP90);
    std::sscanf(line.c_str(), "completeness: %lf", &g.completeness);
    const size_t lies = line.find(" lies (");
    if (line.rfind("accuracy where ", 0) == 0 && lies != std::string::npos)
      std::sscanf(line.c_str() + lies, " lies (%*d samples within 0.1 unit of it): median %lf, 90th percentile %lf, "
                  "beyond 1 unit %lf", &g.scannedMedian, &g.scannedP90, &g.scannedBeyond);
    if (line.rfind("topology:", 0) == 0) g.topology = line;
  }
  return g;
}

std::string open3dCheck(const std::string &folder, int watertight) {
  Mesh m;
  char why[1024];
  if (!meshfileRead((folder + "/malha.ply").c_str(), &m, why, sizeof why)) return why;
  const std::string command = std::string("/usr/bin/python3 ") + SURFACE_TESTS + "/mesh_open3d_check.py " + folder +
                              "/malha.ply " + folder + "/malha.stl " + std::to_string(meshVertices(&m)) + " " +
                              std::to_string(meshTriangles(&m)) + " " + std::to_string(watertight) + " > " + folder +
                              "/open3d.log 2>&1";
  return run(command) == 0 ? "" : slurp(folder + "/open3d.log");
}

TEST(MeshE2e, HorseMeshIsCloseCompleteAndReadsInOpen3d) {
  DataSet &d = horse();
  ASSERT_TRUE(d.ok);
  ASSERT_EQ(d.lumistrip("mesh", "--dense --mesh --stl"), 0) << slurp(d.dir / "mesh/err.log");
  const std::string err = slurp(d.dir / "mesh/err.log");
  EXPECT_NE(err.find("\nmalha: "), std::string::npos) << err;
  EXPECT_NE(err.find("mesa giratoria removida"), std::string::npos) << err;
  // The points only one camera saw join the surface, each camera's (the lists below stay
  // without them).
  long single[2] = {0, 0};
  const size_t used = err.find(" pontos vistos so pela camera 1 e ");
  ASSERT_NE(used, std::string::npos) << err;
  ASSERT_EQ(2, std::sscanf(err.c_str() + err.rfind("; ", used) + 2,
                           "%ld pontos vistos so pela camera 1 e %ld so pela camera 2 usados", &single[0], &single[1]))
      << err;
  EXPECT_GT(single[0], 0) << err;
  EXPECT_GT(single[1], 0) << err;
  // So do points drawn between the boundaries (few with four angles: few ends have a fitted
  // curvature).
  long drawn = 0;
  const size_t between = err.find(" pontos interpolados entre as fronteiras");
  ASSERT_NE(between, std::string::npos) << err;
  std::sscanf(err.c_str() + err.rfind("; ", between) + 2, "%ld", &drawn);
  EXPECT_GT(drawn, 0) << err;
  MeshGradeFigures g = grade(d, d.dir / "mesh/malha.ply");
  EXPECT_LE(g.median, MEDIAN_CEILING);
  EXPECT_LE(g.p90, P90_CEILING);
  EXPECT_LE(g.beyond, BEYOND_CEILING);
  EXPECT_GE(g.completeness, COMPLETENESS_FLOOR);
  EXPECT_NE(g.topology.find("edge-manifold yes, oriented yes, self-intersections 0"), std::string::npos) << g.topology;
  EXPECT_EQ(open3dCheck(d.dir / "mesh", 0), "");
  // The lists are those of the run without --mesh, byte for byte.
  ASSERT_EQ(d.lumistrip("plain", "--dense"), 0);
  EXPECT_FALSE(exists(d.dir / "plain/malha.ply"));
  for (std::string list : {"pontos.txt", "pontos_90.txt"})
    EXPECT_EQ(slurp(d.dir / ("plain/" + list)), slurp(d.dir / ("mesh/" + list))) << list;
}

TEST(MeshE2e, WatertightMeshIsClosedOrientedAndKeepsTheTurntableWhenAsked) {
  DataSet &d = horse();
  ASSERT_TRUE(d.ok);
  ASSERT_EQ(d.lumistrip("closed", "--dense --watertight --stl"), 0) << slurp(d.dir / "closed/err.log");
  EXPECT_NE(slurp(d.dir / "closed/err.log").find("fechada; mesa giratoria removida"), std::string::npos);
  ASSERT_EQ(d.lumistrip("open", "--dense --mesh"), 0) << slurp(d.dir / "open/err.log");
  MeshGradeFigures g = grade(d, d.dir / "closed/malha.ply", d.dir / "open/malha.ply");
  EXPECT_EQ(g.topology.rfind("topology: watertight yes, edge-manifold yes, oriented yes, self-intersections 0", 0), 0u)
      << g.topology;
  // Where the scan has points, closing the mesh costs (almost) no accuracy: there it is
  // about as close as the open mesh (measured: median 0.035 against 0.035, 90th
  // percentile 0.20 against 0.22).
  const MeshGradeFigures open = grade(d, d.dir / "open/malha.ply");
  EXPECT_GE(g.scannedMedian, 0);
  EXPECT_LE(g.scannedMedian, WATERTIGHT_SCANNED_RATIO * open.median);
  EXPECT_LE(g.scannedP90, WATERTIGHT_SCANNED_RATIO * open.p90);
  EXPECT_LE(g.scannedBeyond, BEYOND_CEILING);
  // Where the rig could see, bridged far from the points too.
  EXPECT_LE(g.seenMedian, WATERTIGHT_SEEN_MEDIAN_CEILING);
  EXPECT_LE(g.seenP90, WATERTIGHT_SEEN_P90_CEILING);
  EXPECT_EQ(open3dCheck(d.dir / "closed", 1), "");
  ASSERT_EQ(d.lumistrip("kept", "--dense --keep-turntable"), 0) << slurp(d.dir / "kept/err.log");
  EXPECT_NE(slurp(d.dir / "kept/err.log").find("aberta; mesa giratoria mantida"), std::string::npos);
}

TEST(MeshE2e, TooFewPointsWriteTheListsAndNoMesh) {
  DataSet &d = horse();
  ASSERT_TRUE(d.ok);
  // The default (sparse) run gives crossings, not rows of points: no surface. The mesh of an
  // earlier run does not stay beside the new lists.
  run("mkdir -p " + d.dir / "sparse" + " && echo earlier > " + d.dir / "sparse/malha.ply" + " && echo earlier > " +
      d.dir / "sparse/malha.stl");
  EXPECT_EQ(d.lumistrip("sparse", "--mesh"), 1);
  const std::string err = slurp(d.dir / "sparse/err.log");
  EXPECT_NE(err.find("ERRO: malha nao gerada: pontos insuficientes para uma superficie"), std::string::npos) << err;
  EXPECT_NE(err.find("AVISO: 2 arquivos de uma execucao anterior que esta nao gera foram removidos: \"malha.ply\", "
                     "\"malha.stl\".\n"),
            std::string::npos)
      << err;
  EXPECT_FALSE(exists(d.dir / "sparse/malha.ply"));
  EXPECT_FALSE(exists(d.dir / "sparse/malha.stl"));
  EXPECT_TRUE(exists(d.dir / "sparse/pontos.txt"));
  EXPECT_EQ(slurp(d.dir / "sparse/out.log").find("Programa finalizado com sucesso."), std::string::npos);
}

TEST(MeshE2e, RenderedBallHasOutwardNormalsAndNoTurntable) {
  DataSet d("sphere", 90, 2);
  ASSERT_TRUE(d.ok);
  ASSERT_EQ(d.lumistrip("ball", "--dense --ply --mesh"), 0) << slurp(d.dir / "ball/err.log");
  EXPECT_NE(slurp(d.dir / "ball/err.log").find("mesa giratoria nao encontrada, nada removido"), std::string::npos);
  const CamRig rig = camBuiltInRig();
  const double centre[3] = {0, -10, 0};  // the ball's, on the turntable's axis: the same at every angle
  for (std::string name : {"pontos_0.ply", "pontos_90.ply"}) {
    SCOPED_TRACE(name);
    Mesh points;
    char why[1024];
    ASSERT_EQ(meshfileRead((d.dir / ("ball/" + name)).c_str(), &points, why, sizeof why), 1) << why;
    const size_t n = points.xyz.size() / 3;
    std::vector<double> xyz(points.xyz.begin(), points.xyz.end());
    std::vector<float> normals(3 * n), along(3 * n);
    const long made = normalEstimate(xyz.data(), n, &rig, 1, normals.data(), along.data());
    EXPECT_GT(made, (long)(0.8 * n));
    long inward = 0;
    for (size_t i = 0; i < n; i++) {
      double dot = 0;
      for (int k = 0; k < 3; k++) dot += (xyz[3 * i + k] - centre[k]) * normals[3 * i + k];
      inward += dot < 0;
    }
    EXPECT_EQ(inward, 0);
  }
}

}  // namespace
