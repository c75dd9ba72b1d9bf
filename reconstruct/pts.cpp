#include "pts.h"

#include "cam.h"

static const char *const PTS_LINE_FORMAT = "%f %f %f\n";

int ptsWriteLine(FILE *out, Vector p) {
  return fprintf(out, PTS_LINE_FORMAT, p.x, p.y, p.z) > 0;
}

int ptsGenerate(const CrossingTable *table1, const CrossingTable *table2, int angle,
                FILE *combined, FILE *pass) {
  const Matrix align = camAlignment(angle);
  const CameraModel cam1 = camModel1(), cam2 = camModel2();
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
