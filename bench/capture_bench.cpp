// lumicapture's own work per photograph (the grab aside): the copy the scan keeps, the
// checks and the PNG encoding, on one thread, at 1280 x 960 (lumisim's photographs of
// RIG, the calibration fixture's rig), and again on the same photographs with a lit room
// behind the object and a camera's noise, which deflate cannot squeeze. Medians of
// processor time over rounds of the eight photographs. Usage: capture_bench RIG
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <random>
#include <vector>

#include "capture/grab.h"
#include "capture/inspect.h"
#include "formats/png_write.h"
#include "scanner/rig.h"

namespace {

double cpu() {
  timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return t.tv_sec + t.tv_nsec * 1e-9;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

const int ROUNDS = 7;
const double TARGET_MS = 20;

// Per photograph: {whole, checks, PNG} in ms.
void measure(const std::vector<Frame> &photos, double out[3]) {
  std::vector<double> whole, checks, png;
  std::vector<unsigned char> file;
  for (int r = 0; r < ROUNDS; r++) {
    InspectCamera inspect;
    inspectStart(&inspect, 1);
    double tc = 0, tp = 0;
    const double t0 = cpu();
    for (size_t i = 0; i < photos.size(); i++) {
      auto frame = std::make_shared<Frame>(photos[i]);  // the grab's frame, kept
      const double a = cpu();
      inspectAdd(&inspect, (int)i, frame);
      const double b = cpu();
      pngEncode(frame->rgb.data(), frame->width, frame->height, PNG_FAST_LEVEL, &file);
      tc += b - a;
      tp += cpu() - b;
    }
    const double n = (double)photos.size();
    whole.push_back((cpu() - t0) / n * 1e3);
    checks.push_back(tc / n * 1e3);
    png.push_back(tp / n * 1e3);
  }
  out[0] = median(whole);
  out[1] = median(checks);
  out[2] = median(png);
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: capture_bench RIG\n");
    return 2;
  }
  GrabSetup setup;
  char why[512];
  if (!rigRead(argv[1], &setup.rig, why, sizeof why)) {
    std::fprintf(stderr, "capture_bench: %s\n", why);
    return 2;
  }
  GrabSpec spec;
  Grabber *g = nullptr;
  std::vector<std::string> notes;
  if (!grabOpen(spec, setup, &g, &notes).ok) return 1;
  std::vector<Frame> photos(8), room(8);
  std::mt19937 random(1);
  std::normal_distribution<double> noise(0, 1.5);
  for (int i = 0; i < 8; i++) {
    if (!grabFrame(g, 30, i, &photos[i]).ok) return 1;
    room[i] = photos[i];
    for (unsigned char &v : room[i].rgb) {
      const double x = (v < 5 ? 40 + 2 * noise(random) : v + noise(random));
      v = (unsigned char)std::clamp(x, 0.0, 255.0);
    }
  }
  grabClose(g);
  const int w = photos[0].width, h = photos[0].height;
  int ok = 1;
  for (int k = 0; k < 2; k++) {
    double t[3];
    measure(k ? room : photos, t);
    std::printf("lumicapture, own work per photograph of %d x %d (%s): %.1f ms of processor time (target %.0f ms: "
                "%s, ratio %.2f); checks %.1f ms, PNG %.1f ms\n",
                w, h, k ? "a lit room and a camera's noise" : "lumisim's photographs", t[0], TARGET_MS,
                t[0] <= TARGET_MS ? "met" : "MISSED", t[0] / TARGET_MS, t[1], t[2]);
    ok &= t[0] <= TARGET_MS;
  }
  return ok ? 0 : 1;
}
