// meshstage: lumistrip --mesh, the stage after the passes that makes "malha.ply" (and
// "malha.stl" with --stl) from the run's kept points.
//
// Functions:
//   meshstageRun   the driver's stage (driver.h's DrvStage.run; context: a MeshStageOptions)
//
// The files lie beside the point lists (dataset.h names them) and are written, put in place and failing as they
// are (outfile.h, dataset.h's messages). The stage's progress and its summary (vertices,
// triangles, holes, closed or not, the turntable) go to the error stream, in the run's
// words. A scan that gives no surface (too few points) is named with the reason, and no
// mesh file is made; the lists are still put in place and the run ends with status 1.
// The points that only one camera saw (single[c]: camera c + 1, when the run gives them)
// join their passes' points for the surface; the progress line says how many each camera's
// were, the summary how many were used, and how many points were added between the
// boundaries (densify.h).
#ifndef SURFACE_MESHSTAGE_H
#define SURFACE_MESHSTAGE_H

#include <cstddef>

#include "reconstruct/driver.h"
#include "surface/surface.h"

struct MeshStageOptions {
  SurfaceOptions surface;
  int stl;  // also "malha.stl"
};

int meshstageRun(const RunNames *names, const CamRig *rig, const PtsScan *scan, const size_t *first,
                 const PtsScan *const single[2], const size_t *const singleFirst[2], void *context,
                 OutFile files[DRV_STAGE_FILES], int *opened, int *failed);

#endif
