// Redraw time of orbiscope's canvas on the X server it runs on (bench/run.sh gives it
// Xvfb, whose OpenGL is Mesa's llvmpipe software renderer). Random clouds are written in
// the point-list format and loaded through the viewer's own load. A frame is repaint_cb
// followed by glFinish, so the figure covers the drawing and not only the sending of
// the commands. Each figure is the median over many frames of the processor time of this
// process (all its threads, llvmpipe's rasterizers included): on a machine shared with
// other work the elapsed time mostly measures the others, while the processor time is
// the drawing's own work. The elapsed medians are printed beside ("wall").
//
// Figures, for 10^6 points: a full frame by the path the viewer chose, by each path, a
// frame during a drag, and a frame drawn by plain immediate mode (glBegin, then
// glColor3f and glVertex3fv per point); for 50,000 points: a full frame, and a frame drawn as the viewer drew it
// before (glColor3d and glVertex3d per point, from doubles). Targets, as ratios:
//   drag frame <= 0.3 x full frame (10^6 points)
//   full frame <= plain immediate mode (10^6 points)
//   full frame <= the former drawing (50,000 points)
// Then, for 10^6 points, a frame during a burst of wheel notches and a frame with eye-dome
// lighting; for a 10^6-triangle mesh (a binary PLY), its load, a full frame and a frame
// while dragging or zooming; for 3 x 10^6 points, a pick (the place under the pointer
// and the nearest point), the grid that the first pick builds timed apart. Targets:
//   wheel frame <= 0.3 x full frame (10^6 points)
//   eye-dome frame <= 1.5 x full frame (10^6 points)
//   mesh load < 400 ms; mesh drag or wheel frame <= 0.3 x full frame (10^6 triangles)
//   pick < 50 ms (3 x 10^6 points)
// "No slower" allows RATIO_NOISE for the noise of two timings on a shared machine.
// Exit status 1 when a target is missed.
// Usage: orbiscope_redraw_bench [FRAMES]
#include <FL/Fl.H>
#include <FL/Fl_Gl_Window.H>
#include <GL/gl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <vector>

#include "formats/ply.h"
#include "viewer/app.h"
#include "viewer/pick.h"
#include "viewer/pointset.h"
#include "viewer/view.h"

static const int DEFAULT_FRAMES = 20;
static const int SMALL_FRAME_FACTOR = 10;  // the small set is timed on this many times the frames
static const int WARMUP_FRAMES = 3;
static const size_t BIG_POINTS = 1000000;
static const size_t SMALL_POINTS = 50000;
static const double DRAG_TARGET = 0.3;
static const double EYE_DOME_TARGET = 1.5;
static const double MESH_LOAD_TARGET_MS = 400.0;
static const double PICK_TARGET_MS = 50.0;
static const int MESH_SIDE = 708;            // vertices a side: 2 x 707^2 = 999,698 triangles
static const size_t PICK_POINTS = 3000000;
static const int PICKS = 40;
static const int LOADS = 3;
static const double RATIO_NOISE = 1.05;

static const char *const PATH_NAMES[VIEW_PATH_COUNT] = {"immediate mode", "client vertex arrays",
                                                        "buffer object"};

struct FrameTime {
  double cpu, wall;  // medians, ms
};

static double cpuNowMs() {
  timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// Elapsed time of one frame; frame() draws it, glFinish ends it.
static FrameTime timeFrames(int frames, const std::function<void()> &frame) {
  for (int i = 0; i < WARMUP_FRAMES; i++) {
    frame();
    glFinish();
  }
  std::vector<double> wall, cpu;
  for (int i = 0; i < frames; i++) {
    double c0 = cpuNowMs();
    auto t0 = std::chrono::steady_clock::now();
    frame();
    glFinish();
    wall.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    cpu.push_back(cpuNowMs() - c0);
  }
  std::sort(wall.begin(), wall.end());
  std::sort(cpu.begin(), cpu.end());
  return {cpu[cpu.size() / 2], wall[wall.size() / 2]};
}

// A cloud like a scan (a noisy torus, fixed seed) in lumistrip's format.
static bool writeCloud(const char *path, size_t count, unsigned seed) {
  FILE *f = fopen(path, "w");
  if (!f) return false;
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (size_t i = 0; i < count; i++) {
    double a = 2 * ALG_PI * unit(rng), b = 2 * ALG_PI * unit(rng);
    double r = 30.0 + 0.3 * unit(rng);
    fprintf(f, "%f %f %f\n", (100.0 + r * cos(b)) * cos(a), 60.0 * sin(b), (100.0 + r * cos(b)) * sin(a) - 400.0);
  }
  return fclose(f) == 0;
}

// The viewer's load of path, without its console report.
static bool quietLoad(const char *path) {
  PointsetReport report;
  return appLoad(path, &report) == 1;
}

// The same frame without the points, then the points by one of the loops below.
static void referenceFrame(Viewer *v, void (*drawPoints)(const PointSet *)) {
  v->view.pointsLoaded = 0;
  repaint_cb(v->canvas, &v->view);
  v->view.pointsLoaded = 1;
  glPointSize(1.0f);
  drawPoints(v->view.points);
  glFlush();
}

// Plain immediate mode giving the same picture: the grey and the vertex of each point.
static void plainImmediate(const PointSet *p) {
  glBegin(GL_POINTS);
  for (size_t i = 0; i < p->count; i++) {
    glColor3f(0.3f, 0.3f, 0.3f);
    glVertex3fv(p->xyz + 3 * i);
  }
  glEnd();
}

// As the viewer drew before: the coordinates as doubles in three arrays, a colour call
// and a double vertex per point.
static std::vector<double> formerX, formerY, formerZ;
static void formerDrawing(const PointSet *) {
  glBegin(GL_POINTS);
  for (size_t i = 0; i < formerX.size(); i++) {
    glColor3d(0.3, 0.3, 0.3);
    glVertex3d(formerX[i], formerY[i], formerZ[i]);
  }
  glEnd();
}

static const char *verdict(bool met) { return met ? "met" : "MISSED"; }

static double nowMs() {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

static double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// A wavy square of side x side vertices as triangles, binary little-endian PLY.
static bool writeMesh(const char *path, int side) {
  FILE *f = fopen(path, "wb");
  if (!f) return false;
  const long triangles = 2L * (side - 1) * (side - 1);
  fprintf(f, "ply\nformat binary_little_endian 1.0\nelement vertex %ld\nproperty float x\nproperty float y\n"
             "property float z\nelement face %ld\nproperty list uchar int vertex_indices\nend_header\n",
          (long)side * side, triangles);
  for (int i = 0; i < side; i++)
    for (int j = 0; j < side; j++) {
      float x = 2.0f * i / (side - 1) - 1.0f, y = 2.0f * j / (side - 1) - 1.0f;
      float xyz[3] = {x, y, 0.2f * std::sin(3.0f * x) * std::cos(2.0f * y)};
      fwrite(xyz, sizeof xyz, 1, f);
    }
  for (int i = 0; i + 1 < side; i++)
    for (int j = 0; j + 1 < side; j++) {
      int32_t a = i * side + j, b = a + side, c = b + 1, d = a + 1;
      unsigned char three = 3;
      int32_t t1[3] = {a, b, c}, t2[3] = {a, c, d};
      fwrite(&three, 1, 1, f);
      fwrite(t1, sizeof t1, 1, f);
      fwrite(&three, 1, 1, f);
      fwrite(t2, sizeof t2, 1, f);
    }
  return fclose(f) == 0;
}

// count random points in a ball, binary PLY (grey).
static bool writeBigPly(const char *path, size_t count) {
  FILE *f = fopen(path, "wb");
  if (!f) return false;
  std::mt19937 rng(29U);
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
  std::vector<float> xyz(3 * count);
  for (size_t i = 0; i < count; i++) {
    float p[3];
    do {
      for (float &v : p) v = unit(rng);
    } while (p[0] * p[0] + p[1] * p[1] + p[2] * p[2] > 1.0f);
    for (int k = 0; k < 3; k++) xyz[3 * i + k] = p[k];
  }
  std::vector<unsigned char> rgb(3 * count, 128);
  bool ok = plyWriteHeader(f, count) && plyWriteVertices(f, xyz.data(), rgb.data(), count);
  return fclose(f) == 0 && ok;
}

// The canvas's pixels after the last frame.
static std::vector<unsigned char> canvasPixels(const View *s) {
  std::vector<unsigned char> rgb((size_t)s->canvasWidth * (size_t)s->canvasHeight * 3);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, (int)s->canvasWidth, (int)s->canvasHeight, GL_RGB, GL_UNSIGNED_BYTE, rgb.data());
  return rgb;
}

int main(int argc, char **argv) {
  int frames = argc > 1 ? atoi(argv[1]) : DEFAULT_FRAMES;
  if (frames < 1) frames = DEFAULT_FRAMES;
  char bigPath[] = "/tmp/orbiscope-bench-big-XXXXXX", smallPath[] = "/tmp/orbiscope-bench-small-XXXXXX";
  int fdBig = mkstemp(bigPath), fdSmall = mkstemp(smallPath);
  bool written = fdBig >= 0 && fdSmall >= 0 && close(fdBig) == 0 && close(fdSmall) == 0 &&
                 writeCloud(bigPath, BIG_POINTS, 13U) && writeCloud(smallPath, SMALL_POINTS, 17U);
  if (!written) {
    fprintf(stderr, "orbiscope_redraw_bench: cannot write the point lists in /tmp\n");
    return 1;
  }
  if (!appCreateMainDialog()) return 1;
  Viewer *v = appViewer();
  for (int i = 0; i < 100 && !v->canvas->visible(); i++) Fl::wait(0.02);
  Fl::check();
  View *s = &v->view;
  auto frame = [v, s]() { repaint_cb(v->canvas, s); };

  // ---- 10^6 points ----
  bool loaded = quietLoad(bigPath);
  unlink(bigPath);
  if (!loaded || v->points.count != BIG_POINTS) {
    fprintf(stderr, "orbiscope_redraw_bench: read %zu points, not %zu\n", v->points.count, BIG_POINTS);
    return 1;
  }
  FrameTime full = timeFrames(frames, frame);  // the first frame chooses the path
  int chosen = s->pathChoice;
  FrameTime byPath[VIEW_PATH_COUNT];
  std::vector<unsigned char> pictures[VIEW_PATH_COUNT];
  for (int path = 0; path < VIEW_PATH_COUNT; path++) {
    s->pathForced = path;
    byPath[path] = timeFrames(frames, frame);
    pictures[path] = canvasPixels(s);
  }
  bool samePictures = pictures[1] == pictures[0] && pictures[2] == pictures[0];
  s->pathForced = -1;
  s->dragging = 1;
  FrameTime drag = timeFrames(frames, frame);
  size_t dragDrawn = s->lastDrawn;
  s->dragging = 0;
  FrameTime plain = timeFrames(frames, [v]() { referenceFrame(v, plainImmediate); });
  s->zooming = 1;
  FrameTime wheel = timeFrames(frames, frame);
  s->zooming = 0;
  s->eyeDome = 1;
  FrameTime eyeDome = timeFrames(frames, frame);
  s->eyeDome = 0;

  // ---- 50,000 points ----
  loaded = quietLoad(smallPath);
  unlink(smallPath);
  if (!loaded || v->points.count != SMALL_POINTS) {
    fprintf(stderr, "orbiscope_redraw_bench: read %zu points, not %zu\n", v->points.count, SMALL_POINTS);
    return 1;
  }
  for (size_t i = 0; i < v->points.count; i++) {
    formerX.push_back(v->points.xyz[3 * i]);
    formerY.push_back(v->points.xyz[3 * i + 1]);
    formerZ.push_back(v->points.xyz[3 * i + 2]);
  }
  FrameTime smallFull = timeFrames(SMALL_FRAME_FACTOR * frames, frame);
  FrameTime former = timeFrames(SMALL_FRAME_FACTOR * frames, [v]() { referenceFrame(v, formerDrawing); });

  // ---- a 10^6-triangle mesh ----
  char meshPath[] = "/tmp/orbiscope-bench-mesh-XXXXXX";
  int fdMesh = mkstemp(meshPath);
  if (fdMesh < 0 || close(fdMesh) != 0 || !writeMesh(meshPath, MESH_SIDE)) {
    fprintf(stderr, "orbiscope_redraw_bench: cannot write the mesh in /tmp\n");
    return 1;
  }
  std::vector<double> meshLoads;
  for (int i = 0; i < LOADS; i++) {
    double t0 = nowMs();
    loaded = quietLoad(meshPath);
    meshLoads.push_back(nowMs() - t0);
  }
  unlink(meshPath);
  size_t triangles = v->points.triangleCount;
  if (!loaded || triangles != 2 * (size_t)(MESH_SIDE - 1) * (MESH_SIDE - 1)) {
    fprintf(stderr, "orbiscope_redraw_bench: the mesh gave %zu triangles\n", triangles);
    return 1;
  }
  double meshLoad = median(meshLoads);
  FrameTime meshFull = timeFrames(frames, frame);
  s->dragging = 1;
  FrameTime meshDrag = timeFrames(frames, frame);
  s->dragging = 0;
  s->zooming = 1;
  FrameTime meshWheel = timeFrames(frames, frame);
  s->zooming = 0;

  // ---- picks among 3 x 10^6 points ----
  char pickPath[] = "/tmp/orbiscope-bench-pick-XXXXXX";
  int fdPick = mkstemp(pickPath);
  if (fdPick < 0 || close(fdPick) != 0 || !writeBigPly(pickPath, PICK_POINTS)) {
    fprintf(stderr, "orbiscope_redraw_bench: cannot write the pick set in /tmp\n");
    return 1;
  }
  loaded = quietLoad(pickPath);
  unlink(pickPath);
  if (!loaded || v->points.count != PICK_POINTS) {
    fprintf(stderr, "orbiscope_redraw_bench: read %zu points, not %zu\n", v->points.count, PICK_POINTS);
    return 1;
  }
  frame();
  glFinish();
  double t0 = nowMs();
  PickGrid *grid = pickGridCreate(v->points.xyz, v->points.count);
  double gridMs = nowMs() - t0;
  std::vector<double> picks;
  std::mt19937 rng(31U);
  std::uniform_int_distribution<int> pixel(200, 400);
  int found = 0;
  for (int i = 0; i < PICKS && grid; i++) {
    double place[3], size;
    double p0 = nowMs();
    long long index = -1;
    if (viewPlaceUnder(v->canvas, s, pixel(rng), pixel(rng), place, &size))
      index = pickNearest(grid, v->points.xyz, place, VIEW_PICK_PIXELS * size);
    picks.push_back(nowMs() - p0);
    found += index >= 0;
  }
  pickGridDestroy(grid);
  double pickMs = picks.empty() ? 1e9 : median(picks);

  double load = 0.0;
  FILE *loadavg = fopen("/proc/loadavg", "r");
  if (loadavg) {
    if (fscanf(loadavg, "%lf", &load) != 1) load = 0.0;
    fclose(loadavg);
  }
  printf("renderer: %s, canvas %dx%d, processor time (wall) medians of %d frames (%d for the small set), load average %.1f on %ld cores\n",
         (const char *)glGetString(GL_RENDERER), (int)s->canvasWidth, (int)s->canvasHeight, frames, SMALL_FRAME_FACTOR * frames, load,
         sysconf(_SC_NPROCESSORS_ONLN));
  printf("%zu points, full frame by each path:", BIG_POINTS);
  for (int path = 0; path < VIEW_PATH_COUNT; path++)
    printf(" %s %.1f (%.1f) ms%s", PATH_NAMES[path], byPath[path].cpu, byPath[path].wall,
           path + 1 < VIEW_PATH_COUNT ? "," : "\n");
  printf("  the viewer measured and chose: %s; every path gives the same picture: %s\n",
         chosen >= 0 ? PATH_NAMES[chosen] : "none", samePictures ? "yes" : "NO");
  double dragRatio = drag.cpu / full.cpu, plainRatio = full.cpu / plain.cpu;
  double smallRatio = smallFull.cpu / former.cpu;
  printf("  full frame %.1f (%.1f) ms; during a drag (%zu points drawn) %.1f (%.1f) ms: ratio %.2f (target <= %.1f: %s)\n",
         full.cpu, full.wall, dragDrawn, drag.cpu, drag.wall, dragRatio, DRAG_TARGET,
         verdict(dragRatio <= DRAG_TARGET));
  printf("  plain immediate mode %.1f (%.1f) ms: full frame / plain %.2f (target <= 1: %s)\n", plain.cpu,
         plain.wall, plainRatio, verdict(plainRatio <= RATIO_NOISE));
  printf("%zu points: full frame %.2f (%.2f) ms, as drawn before %.2f (%.2f) ms: ratio %.2f (target <= 1: %s)\n",
         SMALL_POINTS, smallFull.cpu, smallFull.wall, former.cpu, former.wall, smallRatio,
         verdict(smallRatio <= RATIO_NOISE));
  double wheelRatio = wheel.cpu / full.cpu, domeRatio = eyeDome.cpu / full.cpu;
  printf("  a frame in a burst of wheel notches %.1f (%.1f) ms: ratio %.2f (target <= %.1f: %s)\n", wheel.cpu,
         wheel.wall, wheelRatio, DRAG_TARGET, verdict(wheelRatio <= DRAG_TARGET));
  printf("  with eye-dome lighting %.1f (%.1f) ms: ratio %.2f (target <= %.1f: %s)\n", eyeDome.cpu, eyeDome.wall,
         domeRatio, EYE_DOME_TARGET, verdict(domeRatio <= EYE_DOME_TARGET));
  double meshDragRatio = meshDrag.cpu / meshFull.cpu, meshWheelRatio = meshWheel.cpu / meshFull.cpu;
  printf("%zu-triangle mesh (binary PLY): load %.0f ms, median of %d (target < %.0f: %s)\n", triangles, meshLoad,
         LOADS, MESH_LOAD_TARGET_MS, verdict(meshLoad < MESH_LOAD_TARGET_MS));
  printf("  full frame %.1f (%.1f) ms; dragging %.1f (%.1f) ms: ratio %.2f; wheel %.1f (%.1f) ms: ratio %.2f "
         "(targets <= %.1f: %s)\n",
         meshFull.cpu, meshFull.wall, meshDrag.cpu, meshDrag.wall, meshDragRatio, meshWheel.cpu, meshWheel.wall,
         meshWheelRatio, DRAG_TARGET, verdict(meshDragRatio <= DRAG_TARGET && meshWheelRatio <= DRAG_TARGET));
  printf("%zu points: a pick %.2f ms, median of %d (%d found a point; target < %.0f: %s); the grid of the first "
         "pick %.0f ms\n",
         PICK_POINTS, pickMs, PICKS, found, PICK_TARGET_MS, verdict(pickMs < PICK_TARGET_MS), gridMs);
  appDestroyMainDialog();
  bool met = dragRatio <= DRAG_TARGET && plainRatio <= RATIO_NOISE && smallRatio <= RATIO_NOISE && samePictures &&
             wheelRatio <= DRAG_TARGET && domeRatio <= EYE_DOME_TARGET && meshLoad < MESH_LOAD_TARGET_MS &&
             meshDragRatio <= DRAG_TARGET && meshWheelRatio <= DRAG_TARGET && pickMs < PICK_TARGET_MS;
  return met ? 0 : 1;
}
