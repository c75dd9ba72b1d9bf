// libFuzzer target: the whole reconstruction on a random but parseable rig. The input's
// bytes become a rig file (two cameras looking at a turntable, every number near a
// working value, far from it, or an extreme one) and a scan of a ball under an
// orthographic stripe projector, rendered through that rig into tiny photographs (or the
// cameras' pictures swapped, or noise, or camera 2 shifted). The run, sparse or dense,
// with or without PLY files, must either refuse the rig or write only finite points in
// front of both cameras: every pass list's point lies in front of both cameras, every
// coordinate of every list and PLY file is finite as a float, and the combined list and
// the PLY files hold as many points as the pass lists. Missing bytes read as zero, and
// zero means the working value: the empty input is a good scan.
// Built and run by scripts/fuzz.sh (make fuzz); a unit test replays its seeds.
#include <fcntl.h>
#include <unistd.h>

#include <cfloat>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "algebra/mat.h"
#include "formats/bmp.h"
#include "formats/ply.h"
#include "formats/pointlist.h"
#include "scanner/bcsl.h"
#include "reconstruct/driver.h"
#include "scanner/rig.h"

namespace {

// Pictures of at most this size keep one execution to milliseconds (heights up to
// MAX_HEIGHT); the smallest reach the decoders' borders.
constexpr int MAX_SIDE = 64, MAX_HEIGHT = 48;
constexpr int MIN_SIDE = 1;
constexpr int MAX_PASSES = 3;
// Slack for a point read back from a list ("%f": half a millionth).
constexpr double LIST_SLACK = 1e-6;

// The input as a stream of bytes that reads zero once it is used up.
struct Bytes {
  const uint8_t *data;
  size_t size, at;
  unsigned byte() { return at < size ? data[at++] : 0; }
};

// The extremes a number may take: zeros, the ends of the double and float ranges, the
// rig's coordinate limit, and powers far from any working value.
const double SPECIAL[] = {0,      -0.0,  1,      -1,     1e308,   -1e308, DBL_MIN, 5e-324,
                          -5e-324, 1e200, -1e200, 1e-200, 1e9,     -1e9,   1e10,    1e-10,
                          9007199254740992.0, FLT_MAX, 3.5e38, 1e-6, 1e6, 1e15, 1e20, 1e-20,
                          0.5,    2,     1e100,  1e-100, 65535,   65536,  1e-9,    DBL_MAX};

// A number near nominal (scale says how near), far from it, an extreme one, or any finite
// double; the zero byte gives nominal itself.
double number(Bytes *in, double nominal, double scale) {
  const unsigned m = in->byte();
  if (m < 128) return nominal + ((m & 1) ? -1 : 1) * ((m >> 1) / 63.0) * scale;
  if (m < 160) return nominal + ((in->byte() & 1) ? -1 : 1) * scale * std::ldexp(1.0, (int)(m - 128) / 2);
  if (m < 192) return nominal * std::ldexp(1.0, (int)m - 176);
  if (m < 224) return SPECIAL[m - 192];
  uint64_t bits = 0;
  for (int i = 0; i < 8; i++) bits = bits << 8 | in->byte();
  double v;
  memcpy(&v, &bits, sizeof v);
  return std::isfinite(v) ? v : nominal;
}

struct V3 {
  double x, y, z;
};
V3 add(V3 a, V3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
V3 sub(V3 a, V3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
V3 mul(double s, V3 a) { return {s * a.x, s * a.y, s * a.z}; }
double dot(V3 a, V3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
V3 cross(V3 a, V3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
V3 unit(V3 a) {
  const double n = std::sqrt(dot(a, a));
  return n > 0 ? mul(1 / n, a) : V3{0, 0, 1};
}
// a turned by deg degrees about the unit axis u (Rodrigues).
V3 turn(V3 a, V3 u, double deg) {
  const double t = deg * M_PI / 180, c = std::cos(t), s = std::sin(t);
  return add(add(mul(c, a), mul(s, cross(u, a))), mul((1 - c) * dot(u, a), u));
}

// What the bytes chose.
struct Scene {
  int dense, ply, threads, photoMode;
  int width[2], height[2];
  V3 ballCentre;  // at angle 0
  double ballRadius;
  V3 stripeU, stripeV;  // the projector's stripe directions over the stripe widths
  double offsetU, offsetV;
  int noise, shiftX, shiftY;
  unsigned seed;
};

void appendf(std::string *s, const char *format, ...) __attribute__((format(printf, 2, 3)));
void appendf(std::string *s, const char *format, ...) {
  char buf[256];
  va_list ap;
  va_start(ap, format);
  vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  *s += buf;
}

// The rig file and the scene from the bytes.
std::string makeRig(Bytes *in, Scene *sc) {
  const unsigned flags = in->byte();
  sc->dense = flags & 1;
  sc->ply = flags >> 1 & 1;
  sc->threads = flags >> 2 & 1 ? 2 : 1;
  sc->photoMode = flags >> 3 & 3;
  const int givenT[2] = {(int)(flags >> 5 & 1), (int)(flags >> 6 & 1)};
  const int ownSize = in->byte() & 128;  // camera 2's pictures of a size of their own
  for (int c = 0; c < 2; c++) {
    if (c == 1 && !ownSize) {
      sc->width[1] = sc->width[0];
      sc->height[1] = sc->height[0];
      break;
    }
    sc->width[c] = MAX_SIDE - (int)(in->byte() % (MAX_SIDE - MIN_SIDE + 1));
    sc->height[c] = MAX_HEIGHT - (int)(in->byte() % (MAX_HEIGHT - MIN_SIDE + 1));
  }
  const V3 point = {number(in, 0, 1), number(in, 0, 1), number(in, 0, 1)};
  const V3 axis = {number(in, 0, 0.3), number(in, 1, 0.3), number(in, 0, 0.3)};
  const double distance = number(in, 10, 5);
  const double halfBase = number(in, 15, 14);
  const double elevation = number(in, 15, 30);
  sc->ballRadius = number(in, 1.5, 1);
  sc->ballCentre = add(point, V3{number(in, 0, 0.5), number(in, 0, 0.5), number(in, 0, 0.5)});
  std::string json = "{\"cameras\": [";
  for (int c = 0; c < 2; c++) {
    const double side = c == 0 ? 1 : -1, a = halfBase * M_PI / 180, e = elevation * M_PI / 180;
    const V3 centre = add(point, mul(distance, V3{side * std::sin(a) * std::cos(e), std::sin(e),
                                                  std::cos(a) * std::cos(e)}));
    // OpenCV's camera: z forward, x right, y down the picture; then turned a little.
    V3 z = unit(sub(point, centre)), x = unit(cross(z, V3{0, 1, 0})), y = cross(z, x);
    const double yaw = number(in, 0, 3), pitch = number(in, 0, 3), roll = number(in, 0, 3);
    x = turn(x, y, yaw), z = turn(z, y, yaw);
    y = turn(y, x, pitch), z = turn(z, x, pitch);
    x = turn(x, z, roll), y = turn(y, z, roll);
    const int w = sc->width[c], h = sc->height[c];
    const double f0 = 0.8 * w / 2 * distance / (sc->ballRadius > 0 ? sc->ballRadius : 1);
    const double fx = number(in, f0, 0.3 * f0), fy = number(in, fx, 0.01 * fx);
    const double cx = number(in, (w - 1) / 2.0, w / 4.0), cy = number(in, (h - 1) / 2.0, h / 4.0);
    appendf(&json, "%s{\"image_size\": [%d, %d], \"K\": [[%.17g, 0, %.17g], [0, %.17g, %.17g], [0, 0, 1]], ",
            c ? ", " : "", w, h, fx, cx, fy, cy);
    json += "\"D\": [";
    for (int i = 0; i < CAM_DISTORTION; i++) appendf(&json, "%s%.17g", i ? ", " : "", number(in, 0, i < 2 ? 0.2 : 0.02));
    json += "], \"R\": [";
    const V3 rows[3] = {x, y, z};
    for (int r = 0; r < 3; r++)
      appendf(&json, "%s[%.17g, %.17g, %.17g]", r ? ", " : "", number(in, rows[r].x, 2e-4),
              number(in, rows[r].y, 2e-4), number(in, rows[r].z, 2e-4));
    const V3 given = {number(in, centre.x, 0.25), number(in, centre.y, 0.25), number(in, centre.z, 0.25)};
    if (givenT[c]) {
      const V3 t = mul(-1, V3{dot(x, given), dot(y, given), dot(z, given)});
      appendf(&json, "], \"T\": [%.17g, %.17g, %.17g]}", t.x, t.y, t.z);
    } else {
      appendf(&json, "], \"C\": [%.17g, %.17g, %.17g]}", given.x, given.y, given.z);
    }
  }
  const int first = (int)(in->byte() * 4 % (RIG_MAX_ANGLE + 1)), step = 1 + (int)(in->byte() % 120);
  const int count = 1 + (int)(in->byte() % MAX_PASSES);
  appendf(&json, "], \"turntable\": {\"point\": [%.17g, %.17g, %.17g], \"axis\": [%.17g, %.17g, %.17g]}, ", point.x,
          point.y, point.z, axis.x, axis.y, axis.z);
  appendf(&json, "\"angles\": {\"first\": %d, \"step\": %d, \"count\": %d}}\n", first,
          first + step * (count - 1) <= RIG_MAX_ANGLE ? step : 1, count);
  // The projector: seven stripes across the ball (seven pixels each in the widest picture,
  // above the dense matcher's spacing), tilted, across the world's x and y.
  const double width = sc->ballRadius * 2 / 7, tilt = number(in, 0, 20) * M_PI / 180;
  const double su = number(in, width, width / 2), sv = number(in, width, width / 2);
  sc->stripeU = mul(su != 0 ? 1 / su : 0, V3{std::cos(tilt), std::sin(tilt), 0});
  sc->stripeV = mul(sv != 0 ? 1 / sv : 0, V3{-std::sin(tilt), std::cos(tilt), 0});
  sc->offsetU = number(in, BCSL_STRIPES / 2.0, 6) - dot(sc->ballCentre, sc->stripeU);
  sc->offsetV = number(in, BCSL_STRIPES / 2.0, 6) - dot(sc->ballCentre, sc->stripeV);
  sc->noise = (int)(in->byte() % 48);
  sc->shiftX = (int)(in->byte() % 7) - 3;
  sc->shiftY = (int)(in->byte() % 7) - 3;
  sc->seed = in->byte() | in->byte() << 8;
  return json;
}

unsigned nextRandom(unsigned *state) {
  *state = *state * 1103515245u + 12345u;
  return *state >> 16;
}

// The stripes a pixel's ray meets on the ball (vertical and horizontal stripe, or -1 off
// the ball or off the projector's 37 stripes).
void stripesAt(const CamView &view, const Scene &sc, V3 ball, double x, double y, int *u, int *v) {
  *u = *v = -1;
  const Vector d = camRay(view, x, y), o = view.centre;
  const V3 dir = {d.x, d.y, d.z}, rel = sub(V3{o.x, o.y, o.z}, ball);
  const double b = dot(dir, rel), disc = b * b - (dot(rel, rel) - sc.ballRadius * sc.ballRadius);
  if (!(disc >= 0) || !std::isfinite(disc)) return;
  double t = -b - std::sqrt(disc);
  if (!(t > 0)) t = -b + std::sqrt(disc);
  if (!(t > 0)) return;
  const V3 p = add(V3{o.x, o.y, o.z}, mul(t, dir));
  const double su = dot(p, sc.stripeU) + sc.offsetU, sv = dot(p, sc.stripeV) + sc.offsetV;
  if (su >= 0 && su < BCSL_STRIPES) *u = (int)su;
  if (sv >= 0 && sv < BCSL_STRIPES) *v = (int)sv;
}

// Writes camera c's eight photographs of angle under its names: the view of camera c (of
// the other camera when swapped), or noise.
int writePhotos(const RunNames &names, const CamRig &rig, const Scene &sc, int c, int angle, unsigned *random) {
  const int from = sc.photoMode == 1 ? 1 - c : c;
  const int w = sc.width[from], h = sc.height[from];
  const CamView view = camView(rig.camera[0], rig.camera[1], from + 1);
  // The ball turns with the turntable: by +angle about the axis.
  const Vector a = rig.axisDirection, p = rig.axisPoint;
  const V3 axis = unit(V3{a.x, a.y, a.z}), pivot = {p.x, p.y, p.z};
  const V3 ball = add(pivot, turn(sub(sc.ballCentre, pivot), axis, angle));
  std::vector<int> us((size_t)w * h), vs((size_t)w * h);
  const int dx = sc.photoMode == 3 && c == 1 ? sc.shiftX : 0, dy = sc.photoMode == 3 && c == 1 ? sc.shiftY : 0;
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) stripesAt(view, sc, ball, x + dx, y + dy, &us[(size_t)y * w + x], &vs[(size_t)y * w + x]);
  const size_t row = bmpRowBytes(w);
  std::vector<unsigned char> file(BMP_HEADER_SIZE + row * h, 0);
  bmpMakeHeader(file.data(), w, h);
  for (int pattern = 0; pattern < DS_CAMERA_PHOTOS; pattern++) {
    const int horizontal = pattern >= 4, negative = pattern % 2, slide = pattern % 4 < 2 ? 1 : 2;
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++) {
        unsigned char *px = &file[BMP_HEADER_SIZE + row * y + 3 * x];
        const int k = horizontal ? vs[(size_t)y * w + x] : us[(size_t)y * w + x];
        for (int ch = 0; ch < 3; ch++) {
          int value = 128;
          if (sc.photoMode == 2) {
            value = (int)(nextRandom(random) & 255);
          } else if (k >= 0) {
            // Stored blue, green, red: byte ch carries colour 3 - ch.
            value = ((3 - ch == bcslStripeColour(slide, k)) != negative) ? 230 : 20;
          }
          if (sc.noise) value += (int)(nextRandom(random) % (2 * sc.noise + 1)) - sc.noise;
          px[ch] = (unsigned char)(value < 0 ? 0 : value > 255 ? 255 : value);
        }
      }
    char name[RUN_PATH_SIZE];
    snprintf(name, sizeof name, names.patterns[c][pattern], angle);
    FILE *f = fopen(name, "wb");
    if (!f) return 0;
    const int ok = fwrite(file.data(), 1, file.size(), f) == file.size();
    if (fclose(f) != 0 || !ok) return 0;
  }
  return 1;
}

[[noreturn]] void fail(const std::string &rig, const char *what, const char *file) {
  fprintf(stderr, "fuzz_scan: %s in \"%s\"; the rig:\n%s", what, file, rig.c_str());
  abort();
}

// The points of a list, checked finite as floats; gives their number.
size_t readList(const char *name, const std::string &rigText, std::vector<double> *xyz) {
  FILE *f = fopen(name, "rb");
  if (!f) fail(rigText, "a list that the run should have written is missing", name);
  double *points = nullptr;
  size_t count = 0;
  PointListReport report;
  const int ok = pointlistRead(f, POINTLIST_KEEP_NON_FINITE, &points, &count, &report);
  fclose(f);
  if (!ok) abort();  // memory
  if (report.stop != POINTLIST_STOP_END || report.partial) fail(rigText, "a list that does not read", name);
  if (report.nonFinite) fail(rigText, "a point that is not finite", name);
  xyz->assign(points, points + 3 * count);
  free(points);
  return count;
}

// Whether p lies in front of the camera, within what the list's rounding can move it.
int inFront(const CameraModel &cam, const double *p) {
  const Vector v = vecMake(p[0], p[1], p[2], 1);
  const double z = matTransform(cam.R, vecSub(v, cam.C)).z;
  const double size = std::fabs(p[0]) + std::fabs(p[1]) + std::fabs(p[2]) + std::fabs(cam.C.x) +
                      std::fabs(cam.C.y) + std::fabs(cam.C.z);
  return z < 2 * LIST_SLACK + 1e-12 * size;
}

void checkPly(const char *name, size_t count, const std::string &rigText) {
  char message[PLY_MESSAGE_SIZE];
  PlyCloud *cloud = plyRead(name, PLY_EXACT_NEVER, message, sizeof message);
  if (!cloud) fail(rigText, message, name);
  if (cloud->skipped) fail(rigText, "a PLY point that is not finite as a float", name);
  if (cloud->count != count) fail(rigText, "a PLY file that does not hold its list's points", name);
  plyDestroy(cloud);
}

std::string workFolder() {
  static std::string folder;
  if (folder.empty()) {
    char pattern[] = "/tmp/fuzz_scan.XXXXXX";
    if (!mkdtemp(pattern)) abort();
    folder = pattern;
    atexit([] { std::filesystem::remove_all(folder); });
  }
  return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  Bytes in = {data, size, 0};
  Scene sc;
  const std::string rigText = makeRig(&in, &sc);
  DrvOptions options = drvDefaultOptions();
  char why[512];
  if (!rigParse(rigText.data(), rigText.size(), &options.rig, why, sizeof why)) return 0;  // refused: fine
  const CamRig &rig = options.rig;
  const std::string root = workFolder(), input = root + "/in", output = root + "/out";
  std::filesystem::remove_all(input);
  std::filesystem::remove_all(output);
  std::filesystem::create_directory(input);
  RunNames names;
  if (!runNames(input.c_str(), output.c_str(), &names)) abort();
  unsigned random = sc.seed;
  for (int i = 0; i < rig.angleCount; i++)
    for (int c = 0; c < 2; c++)
      if (!writePhotos(names, rig, sc, c, camRigAngle(&rig, i), &random)) abort();
  options.inputFolder = input.c_str();
  options.outputFolder = output.c_str();
  options.dense = sc.dense;
  options.threads = sc.threads;
  options.ply = sc.ply;
  // The run's progress lines go nowhere; its messages stay on the error stream, which
  // scripts/fuzz.sh closes, and a sanitizer's report still reaches libFuzzer.
  fflush(stdout);
  const int saved = dup(1), sink = open("/dev/null", O_WRONLY);
  if (saved < 0 || sink < 0) abort();
  dup2(sink, 1);
  close(sink);
  const int status = drvRun(&options);
  fflush(stdout);
  dup2(saved, 1);
  close(saved);
  // A run that stopped early or failed every pass replaces no list.
  char name[RUN_PATH_SIZE];
  if (!runListName(&names, RUN_ALL_ANGLES, name, sizeof name)) abort();
  if (!std::filesystem::exists(name)) {
    if (status == 0) fail(rigText, "a run that succeeded without its combined list", name);
    return 0;
  }
  std::vector<double> xyz;
  const size_t total = readList(name, rigText, &xyz);
  if (sc.ply) {
    if (!runPlyName(&names, RUN_ALL_ANGLES, name, sizeof name)) abort();
    checkPly(name, total, rigText);
  }
  size_t sum = 0;
  for (int i = 0; i < rig.angleCount; i++) {
    const int angle = camRigAngle(&rig, i);
    if (!runListName(&names, angle, name, sizeof name)) abort();
    const size_t n = readList(name, rigText, &xyz);
    for (size_t j = 0; j < n; j++)
      if (!inFront(rig.camera[0], &xyz[3 * j]) || !inFront(rig.camera[1], &xyz[3 * j]))
        fail(rigText, "a point behind a camera", name);
    sum += n;
    if (sc.ply) {
      if (!runPlyName(&names, angle, name, sizeof name)) abort();
      checkPly(name, n, rigText);
    }
  }
  if (sum != total) fail(rigText, "a combined list that does not hold the passes' points", "");
  return 0;
}
