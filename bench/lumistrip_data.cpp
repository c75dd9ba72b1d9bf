// Writes a complete lumistrip data set of the real size into DIR/cavalo: for each of the
// twelve angles and both cameras the eight 1024 x 768 24-bit BMP photographs lumistrip reads.
// The scene is a lumpy blob in front of a dark background: inside it the projector's 37
// stripes of both slides fall on a shaded surface, bent by its shape and shifted by the
// angle and the camera; outside it positive and negative photographs are equal, so only
// the blob decodes. Used by bench/run.sh until the scan simulator can take its place.
//
// Usage: lumistrip_data DIR
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "formats/bmp.h"
#include "scanner/bcsl.h"
#include "scanner/cam.h"
#include "scanner/dataset.h"

namespace {

const int W = CAM_IMAGE_WIDTH, H = CAM_IMAGE_HEIGHT;
const int STRIPES = BCSL_STRIPES;
// The rows need no padding: W * 3 = 3072 is a multiple of 4.
bool writeBMP(const std::string &path, const std::vector<unsigned char> &bgr) {
  unsigned char h[BMP_HEADER_SIZE];
  bmpMakeHeader(h, W, H);
  FILE *f = fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = fwrite(h, 1, BMP_HEADER_SIZE, f) == (size_t)BMP_HEADER_SIZE &&
            fwrite(bgr.data(), 1, bgr.size(), f) == bgr.size();
  return fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s DIR\n", argv[0]);
    return 2;
  }
  std::string dir = argv[1];
  mkdir(dir.c_str(), 0777);
  mkdir((dir + "/" + DS_INPUT_FOLDER).c_str(), 0777);
  std::vector<unsigned char> bgr((size_t)W * H * 3);
  const CamRig rig = camBuiltInRig();
  for (int i = 0; i < rig.angleCount; i++) {
    const int angle = camRigAngle(&rig, i);
    for (int cam = 0; cam < 2; cam++) {
      const double shift = (cam == 0 ? 14.0 : -14.0) + 0.05 * angle;
      for (int p = 0; p < DS_CAMERA_PHOTOS; p++) {
        const bool horizontal = p >= 4, negative = p % 2 == 1;
        const int slide = (p % 4) / 2 + 1;
        for (int y = 0; y < H; y++) {
          for (int x = 0; x < W; x++) {
            unsigned char *px = &bgr[((size_t)y * W + x) * 3];
            double dx = (x - 512.0) / 330, dy = (y - 384.0) / 300;
            double bump = 0.12 * sin(3 * atan2(dy, dx) + angle * ALG_PI / 180);
            double r2 = dx * dx + dy * dy;
            if (r2 > (1 + bump) * (1 + bump)) {
              px[0] = px[1] = px[2] = 18;  // background: the projector misses it
              continue;
            }
            double shade = 0.45 + 0.5 * sqrt(std::max(0.0, 1 - r2));
            // Stripe position across the projector, bent by the surface.
            double u = horizontal ? (y + 14 * dx * dx * 8) : (x + shift + 20 * dy * dy * 4);
            int k = (int)floor((u - (horizontal ? 14.0 : 120.0)) / (horizontal ? 20.0 : 21.0));
            if (k < 0 || k >= STRIPES) {
              px[0] = px[1] = px[2] = (unsigned char)(40 * shade);
              continue;
            }
            int colour = bcslStripeColour(slide, k);
            for (int c = 0; c < 3; c++) {
              bool lit = (3 - c) == colour;  // file order blue, green, red
              double v = (lit != negative ? 0.85 : 0.08) * shade + 0.05;
              px[c] = (unsigned char)std::min(255.0, 255 * v + ((x * 7 + y * 13 + c) % 5));
            }
          }
        }
        char name[256];
        snprintf(name, sizeof name, DS_INPUT_PATTERNS[cam][p], angle);
        if (!writeBMP(dir + "/" + name, bgr)) {
          fprintf(stderr, "lumistrip_data: cannot write %s/%s\n", dir.c_str(), name);
          return 1;
        }
      }
    }
  }
  return 0;
}
