/*
 * Turns the run's points into a surface and writes it as PLY and, on request, STL. Points that one
 * camera saw are first merged into their passes, surfaceBuild then makes the mesh, and the summary
 * is printed only once the files are written. A surface that cannot be made gives 1 with failed
 * set, while a file that cannot be written gives 0 with opened at 0, an earlier mesh file being
 * discarded.
 */
#include "surface/meshstage.h"

#include <cerrno>
#include <cstdio>
#include <new>
#include <vector>

#include "reconstruct/pts.h"
#include "surface/meshfile.h"

namespace {

const char *const MSG_START = "Gerando malha (%zu pontos)...\n";
const char *const MSG_START_SINGLE = "Gerando malha (%zu pontos, %zu vistos so pela camera 1 e %zu so pela camera 2)...\n";
const char *const MSG_NO_MESH = "ERRO: malha nao gerada: %s.\n";
const char *const MSG_SUMMARY = "malha: %ld vertices, %ld triangulos, %ld buracos, %s; %s%s; %ld pontos interpolados entre as fronteiras\n";
const char *const MSG_SINGLE_USED = "; %ld pontos vistos so pela camera 1 e %ld so pela camera 2 usados";
const char *const MSG_TURNTABLE_REMOVED = "mesa giratoria removida (altura %.3f, %ld pontos)";
const char *const MSG_TURNTABLE_KEPT = "mesa giratoria mantida";
const char *const MSG_TURNTABLE_NONE = "mesa giratoria nao encontrada, nada removido";

// Opens, writes and closes one mesh file. A failure is reported before the file is discarded; one
// that did not open is reported only.
int writeFile(const char *name, const Mesh *mesh, int stl, OutFile *file) {
  if (!outOpen(file, name, 1)) {
    runFileError(file);
    return 0;
  }
  // Cleared so that the error saved below cannot be left over from an earlier call.
  errno = 0;
  if (!(stl ? meshfileWriteStl(file->f, mesh) : meshfileWritePly(file->f, mesh))) {
    file->failure = OUT_FAILED_WRITE;
    file->error = errno;
    runFileError(file);
    outDiscard(file);
    return 0;
  }
  if (!outClose(file)) {
    runFileError(file);
    outDiscard(file);
    return 0;
  }
  return 1;
}

}  // namespace

int meshstageRun(const RunNames *names, const CamRig *rig, const PtsScan *scan, const size_t *first,
                 const PtsScan *const single[2], const size_t *const singleFirst[2], void *context,
                 OutFile files[DRV_STAGE_FILES], int *opened, int *failed) {
  const MeshStageOptions *o = (const MeshStageOptions *)context;
  *opened = 0;
  *failed = 0;
  // single[0] alone decides: when it is set, single[1] and both singleFirst arrays are read too,
  // so the caller must give all of them.
  const int withSingle = single && single[0];
  if (withSingle) runError(MSG_START_SINGLE, scan->count, single[0]->count, single[1]->count);
  else runError(MSG_START, scan->count);
  const float gain = ptsColourGain(scan->colours, scan->count);
  if (!(gain > 0)) {
    runError(MSG_NO_MESH, "memoria insuficiente");
    *failed = 1;
    return 1;
  }
  // Each pass's kept points, then its one-camera points: camera 1's, camera 2's.
  std::vector<double> xyz;
  std::vector<PtsColour> colours;
  std::vector<unsigned char> isSingle;
  // Pass i's points run from passFirst[i] up to passFirst[i + 1]; a first pass with 100 kept
  // points, 5 of camera 1 and 3 of camera 2 makes passFirst[1] 108.
  std::vector<size_t> passFirst(rig->angleCount + 1, 0);
  try {
    if (withSingle) {
      const size_t all = scan->count + single[0]->count + single[1]->count;
      isSingle.reserve(all);
      xyz.reserve(3 * all);
      colours.reserve(all);
      for (int i = 0; i < rig->angleCount; i++) {
        const PtsScan *parts[3] = {scan, single[0], single[1]};
        const size_t *starts[3] = {first, singleFirst[0], singleFirst[1]};
        for (int k = 0; k < 3; k++) {
          xyz.insert(xyz.end(), parts[k]->xyz + 3 * starts[k][i], parts[k]->xyz + 3 * starts[k][i + 1]);
          colours.insert(colours.end(), parts[k]->colours + starts[k][i], parts[k]->colours + starts[k][i + 1]);
          // k marks the source: 0 for kept points, 1 or 2 for the camera that alone saw them.
          isSingle.insert(isSingle.end(), starts[k][i + 1] - starts[k][i], (unsigned char)k);
        }
        passFirst[i + 1] = colours.size();
      }
    }
  } catch (const std::bad_alloc &) {
    runError(MSG_NO_MESH, "memoria insuficiente");
    *failed = 1;
    return 1;
  }
  // The record takes pointers into the merged vectors, which must therefore outlive surfaceBuild;
  // without one-camera points it uses the scan's own arrays.
  SurfaceScan s = withSingle ? SurfaceScan{xyz.data(), colours.data(), gain, passFirst.data(), rig, isSingle.data()}
                         : SurfaceScan{scan->xyz, scan->colours, gain, first, rig, nullptr};
  Mesh mesh;
  SurfaceReport report;
  char why[256];
  if (!surfaceBuild(&s, &o->surface, &mesh, &report, why, sizeof why)) {
    runError(MSG_NO_MESH, why);
    *failed = 1;
    return 1;
  }
  if (!writeFile(names->meshPly, &mesh, 0, &files[0])) return 0;
  *opened = 1;
  if (o->stl) {
    if (!writeFile(names->meshStl, &mesh, 1, &files[1])) {
      // writeFile has already dealt with its own file, so only the PLY is left to discard.
      outDiscard(&files[0]);
      *opened = 0;
      return 0;
    }
    *opened = 2;
  }
  char turntable[128];
  if (!report.turntable.found)
    std::snprintf(turntable, sizeof turntable, "%s", MSG_TURNTABLE_NONE);
  else if (o->surface.keepTurntable)
    std::snprintf(turntable, sizeof turntable, "%s", MSG_TURNTABLE_KEPT);
  else
    std::snprintf(turntable, sizeof turntable, MSG_TURNTABLE_REMOVED, report.turntable.height, report.removed);
  char used[128] = "";
  if (withSingle) std::snprintf(used, sizeof used, MSG_SINGLE_USED, report.single[0], report.single[1]);
  runError(MSG_SUMMARY, meshVertices(&mesh), meshTriangles(&mesh), report.topology.holes,
          report.topology.watertight ? "fechada" : "aberta", turntable, used, report.densified);
  return 1;
}
