#include "pts.h"

#include "cam.h"

static const char *const PTS_LINE_FORMAT = "%f %f %f\n";

int ptsWriteLine(FILE *out, Vector p) {
  return fprintf(out, PTS_LINE_FORMAT, p.x, p.y, p.z) > 0;
}

int ptsGenerate(const CrossingTable *table1, const CrossingTable *table2, int angle,
                FILE *combined, FILE *pass) {
  const CamRig rig = camBuiltInRig();
  return ptsGenerateRig(table1, table2, angle, &rig, combined, pass);
}

int ptsGenerateRig(const CrossingTable *table1, const CrossingTable *table2, int angle,
                   const CamRig *rig, FILE *combined, FILE *pass) {
  const Matrix align = camRigAlignment(rig, angle);
  const CameraModel cam1 = rig->camera[0], cam2 = rig->camera[1];
  int count = 0;
  for (int k = 0; k < BCSL_TABLE_SIZE; k++) {
    const CrossingEntry a = table1->entry[k], b = table2->entry[k];
    if (a.x == -1 || b.x == -1) continue;
    int parallel = 0;
    Vector p = camTriangulate(a.x, a.y, cam1, b.x, b.y, cam2, &parallel);
    // Parallel rays come only from a false match; their "point" would be camera 1's centre.
    if (parallel) continue;
    if (!ptsWriteLine(pass, p)) return -1;
    if (!ptsWriteLine(combined, matTransform(align, p))) return -1;
    count++;
  }
  return count;
}
