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

#include "viewer/app.h"
#include "viewer/pointset.h"
#include "viewer/view.h"

static const int DEFAULT_FRAMES = 20;
static const int SMALL_FRAME_FACTOR = 10;  // the small set is timed on this many times the frames
static const int WARMUP_FRAMES = 3;
static const size_t BIG_POINTS = 1000000;
static const size_t SMALL_POINTS = 50000;
static const double DRAG_TARGET = 0.3;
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
  appDestroyMainDialog();
  return dragRatio <= DRAG_TARGET && plainRatio <= RATIO_NOISE && smallRatio <= RATIO_NOISE && samePictures ? 0 : 1;
}
