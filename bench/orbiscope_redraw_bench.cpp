// Redraw time of orbiscope's canvas on the X server it runs on (bench/run.sh gives it
// Xvfb, whose OpenGL is Mesa's llvmpipe software renderer): one frame of a 50,000-point
// set, and one frame of the test cube for scale. A frame is repaint_cb followed by
// glFinish, so the figure covers the drawing and not only the sending of the commands.
// Prints the median over many frames; exit status 1 when the points miss the target.
// Usage: orbiscope_redraw_bench [FRAMES]
#include <FL/Fl.H>
#include <FL/Fl_Gl_Window.H>
#include <GL/gl.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "app.h"
#include "pointset.h"
#include "scene.h"

static const int DEFAULT_FRAMES = 200;
static const int WARMUP_FRAMES = 5;
static const double TARGET_MS = 30.0;

struct FrameTimes {
  double wallMs;  // median elapsed time of one frame
  double cpuMs;   // median processor time of one frame, all threads of this process
};

static double cpuNowMs() {
  timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

static FrameTimes medianFrame(int frames) {
  for (int i = 0; i < WARMUP_FRAMES; i++) {
    repaint_cb(canvas);
    glFinish();
  }
  std::vector<double> wall, cpu;
  for (int i = 0; i < frames; i++) {
    double c0 = cpuNowMs();
    auto t0 = std::chrono::steady_clock::now();
    repaint_cb(canvas);
    glFinish();
    wall.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    cpu.push_back(cpuNowMs() - c0);
  }
  std::sort(wall.begin(), wall.end());
  std::sort(cpu.begin(), cpu.end());
  return {wall[wall.size() / 2], cpu[cpu.size() / 2]};
}

// A 50,000-point list like a scan: a noisy torus, fixed seed, in lumistrip's format.
static bool writeScanLikeList(const char *path) {
  FILE *f = fopen(path, "w");
  if (!f) return false;
  srand(13U);
  for (int i = 0; i < MAX_POINTS; i++) {
    double a = 2 * ALG_PI * rand() / RAND_MAX, b = 2 * ALG_PI * rand() / RAND_MAX;
    double r = 30.0 + 0.3 * rand() / RAND_MAX;
    fprintf(f, "%f %f %f\n", (100.0 + r * cos(b)) * cos(a), 60.0 * sin(b), (100.0 + r * cos(b)) * sin(a) - 400.0);
  }
  return fclose(f) == 0;
}

int main(int argc, char **argv) {
  int frames = argc > 1 ? atoi(argv[1]) : DEFAULT_FRAMES;
  if (frames < 1) frames = DEFAULT_FRAMES;
  char path[] = "/tmp/orbiscope-bench-XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0 || close(fd) != 0 || !writeScanLikeList(path)) {
    fprintf(stderr, "orbiscope_redraw_bench: cannot write the point list %s\n", path);
    return 1;
  }
  if (!createMainDialog()) return 1;
  for (int i = 0; i < 100 && !canvas->visible(); i++) Fl::wait(0.02);
  Fl::check();

  // The load of the user's path, with the console report kept out of the figures.
  double xc = 0.0, yc = 0.0, zc = 0.0, radius = CAMERA_EMPTY_RADIUS;
  fflush(stdout);
  int console = dup(1), devNull = open("/dev/null", O_WRONLY);
  if (console >= 0 && devNull >= 0) dup2(devNull, 1);
  readPointFile(path, &xc, &yc, &zc, &radius);
  fflush(stdout);
  if (console >= 0) dup2(console, 1);
  if (console >= 0) close(console);
  if (devNull >= 0) close(devNull);
  unlink(path);
  if (pointCount != MAX_POINTS) {
    fprintf(stderr, "orbiscope_redraw_bench: read %d points, not %d\n", pointCount, MAX_POINTS);
    return 1;
  }
  showCube = 0;
  pointsLoaded = 1;
  setupCamera(xc, yc, zc, radius);
  FrameTimes points = medianFrame(frames);

  showCube = 1;
  setupCamera(0.0, 0.0, 0.0, CAMERA_CUBE_RADIUS);
  FrameTimes cube = medianFrame(frames);

  double load = 0.0;
  FILE *loadavg = fopen("/proc/loadavg", "r");
  if (loadavg) {
    if (fscanf(loadavg, "%lf", &load) != 1) load = 0.0;
    fclose(loadavg);
  }
  printf("renderer: %s, canvas %dx%d, median of %d frames, load average %.1f on %ld cores\n",
         (const char *)glGetString(GL_RENDERER), (int)canvasWidth, (int)canvasHeight, frames, load,
         sysconf(_SC_NPROCESSORS_ONLN));
  printf("redraw, %d points: %.2f ms (target < %.0f ms: %s), processor time %.2f ms\n", MAX_POINTS,
         points.wallMs, TARGET_MS, points.wallMs < TARGET_MS ? "met" : "MISSED", points.cpuMs);
  printf("redraw, test cube: %.2f ms, processor time %.2f ms; the points take %.1fx the cube's time\n",
         cube.wallMs, cube.cpuMs, points.wallMs / cube.wallMs);
  destroyMainDialog();
  return points.wallMs < TARGET_MS ? 0 : 1;
}
