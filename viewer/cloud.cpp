#include "viewer/cloud.h"

#include <GL/gl.h>
#include <GL/glext.h>
#include <GL/glx.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "viewer/mesh.h"
#include "viewer/probe.h"
#include "viewer/shade.h"

static const double POINT_GREY = 0.3;
static const float POINT_GREY_F = (float)POINT_GREY;
// The height colours' ramp runs from this share of the points to 1 minus it.
static const double HEIGHT_RAMP_SHARE = 0.01;
// On the black and the mid-grey background the points are light.
static const float POINT_GREY_ON[3] = {POINT_GREY_F, 0.75f, 0.85f};

static float pointGrey(const View *s) { return POINT_GREY_ON[s->background]; }

// The one colour of points without colours of their own.
static void setPointGrey(const View *s) {
  if (s->background == 0) glColor3d(POINT_GREY, POINT_GREY, POINT_GREY);
  else glColor3f(pointGrey(s), pointGrey(s), pointGrey(s));
}

// Height colours: matplotlib's viridis sampled at nine evenly spaced places, from low
// (dark violet) to high (yellow), linearly interpolated between them.
static const int RAMP_STOPS = 9;
static const double RAMP[RAMP_STOPS][3] = {
    {0.267004, 0.004874, 0.329415}, {0.282623, 0.140926, 0.457517}, {0.229739, 0.322361, 0.545706},
    {0.172719, 0.448791, 0.557885}, {0.127568, 0.566949, 0.550556}, {0.134692, 0.658636, 0.517649},
    {0.266941, 0.748751, 0.440573}, {0.477504, 0.821444, 0.318195}, {0.993248, 0.906157, 0.143936},
};

// Drawing paths are timed in this many rounds; the best time of each path counts.
static const int MEASURE_ROUNDS = 3;
// The arrays are drawn in pieces of this many points: a software renderer rasterizes
// one piece while the next is sent, as it does with immediate mode's batches (and
// glDrawArrays takes an int count).
static const size_t DRAW_PIECE = (size_t)1 << 16;

// ---- Module state: the buffer-object entry points, fetched once per process ----
typedef void (*GenBuffersFn)(GLsizei, GLuint *);
typedef void (*BindBufferFn)(GLenum, GLuint);
typedef void (*BufferDataFn)(GLenum, GLsizeiptr, const void *, GLenum);
static GenBuffersFn genBuffers = nullptr;
static BindBufferFn bindBuffer = nullptr;
static BufferDataFn bufferData = nullptr;
static int buffersLooked = 0;
// ----------------------------------------------------------------

static const unsigned char *pointColours(View *s);
static void choosePath(View *s, const unsigned char *colours, size_t stride);

static void choosePath(View *s, const unsigned char *colours, size_t stride);

void cloudForget(View *s) {
  free(s->thinTriangles);
  s->thinTriangles = nullptr;
  s->thinCount = 0;
  s->thinValid = 0;
  free(s->colours);
  s->colours = nullptr;
  s->coloursValid = 0;
  free(s->greys);
  s->greys = nullptr;
  s->greysValid = 0;
  s->bufferValid[0] = s->bufferValid[1] = 0;
}

void cloudMeasurePaths(View *s) {
  size_t n = s->points->count;
  glPointSize((float)s->pointSize);
  setPointGrey(s);
  choosePath(s, pointColours(s), (n + VIEW_DRAG_POINTS - 1) / VIEW_DRAG_POINTS);
}

void cloudHeightColour(double t, unsigned char rgb[3]) {
  if (!(t > 0.0)) t = 0.0;
  if (t > 1.0) t = 1.0;
  double at = t * (RAMP_STOPS - 1);
  int i = (int)at;
  if (i >= RAMP_STOPS - 1) i = RAMP_STOPS - 2;
  double f = at - i;
  for (int k = 0; k < 3; k++) {
    double v = RAMP[i][k] + f * (RAMP[i + 1][k] - RAMP[i][k]);
    rgb[k] = (unsigned char)std::lround(255.0 * v);
  }
}

// The colours the points are drawn with: height colours, the file's own, or null for
// the one grey.
// The ramp spans the 1st to the 99th percentile of the heights, so that a few strays do
// not spend it on themselves (heights beyond take the ramp's ends); the whole range when
// memory for the copy runs out.
static void heightRange(const PointSet *p, float *lo, float *hi) {
  const size_t n = p->count;
  float *y = (float *)malloc(n * sizeof(float));
  if (!y) {
    *lo = *hi = p->xyz[1];
    for (size_t i = 0; i < n; i++) {
      *lo = std::min(*lo, p->xyz[3 * i + 1]);
      *hi = std::max(*hi, p->xyz[3 * i + 1]);
    }
    return;
  }
  for (size_t i = 0; i < n; i++) y[i] = p->xyz[3 * i + 1];
  const size_t low = (size_t)(HEIGHT_RAMP_SHARE * (double)(n - 1)), high = n - 1 - low;
  std::nth_element(y, y + low, y + n);
  *lo = y[low];
  std::nth_element(y + low, y + high, y + n);
  *hi = y[high];
  free(y);
}

static const unsigned char *pointColours(View *s) {
  const PointSet *p = s->points;
  if (!s->heightColours) return p->rgb;
  if (!s->coloursValid) {
    free(s->colours);
    s->colours = (unsigned char *)malloc(3 * p->count);
    s->coloursValid = 1;
    s->bufferValid[1] = 0;
    if (s->colours) {
      float lo, hi;
      heightRange(p, &lo, &hi);
      double span = (double)hi - lo;
      for (size_t i = 0; i < p->count; i++)
        cloudHeightColour(span > 0.0 ? (p->xyz[3 * i + 1] - (double)lo) / span : 0.5, s->colours + 3 * i);
    }
  }
  // Out of memory: the seed's grey.
  return s->colours;
}

// The seed's grey, once per point, as the vertex arrays take it; null when no memory.
static const float *greyColours(View *s) {
  const PointSet *p = s->points;
  if (!s->greysValid) {
    free(s->greys);
    s->greys = (float *)malloc(3 * p->count * sizeof(float));
    s->greysValid = 1;
    s->bufferValid[1] = 0;
    if (s->greys)
      for (size_t i = 0; i < 3 * p->count; i++) s->greys[i] = pointGrey(s);
  }
  return s->greys;
}

static void lookUpBuffers() {
  if (buffersLooked) return;
  buffersLooked = 1;
  const char *version = (const char *)glGetString(GL_VERSION);
  int major = 0, minor = 0;
  if (!version || sscanf(version, "%d.%d", &major, &minor) != 2 || major * 10 + minor < 15) return;
  genBuffers = (GenBuffersFn)glXGetProcAddressARB((const GLubyte *)"glGenBuffers");
  bindBuffer = (BindBufferFn)glXGetProcAddressARB((const GLubyte *)"glBindBuffer");
  bufferData = (BufferDataFn)glXGetProcAddressARB((const GLubyte *)"glBufferData");
  if (!genBuffers || !bindBuffer || !bufferData) genBuffers = nullptr;
}

// The coordinates (which 0) or colours (which 1) in their buffer object; false when the
// context offers none.
static bool fillBuffer(View *s, int which, const void *data, size_t bytes) {
  lookUpBuffers();
  if (!genBuffers) return false;
  if (!s->buffers[which]) genBuffers(1, &s->buffers[which]);
  if (!s->buffers[which]) return false;
  if (!s->bufferValid[which] || s->bufferSource[which] != data) {
    s->bufferSource[which] = data;
    bindBuffer(GL_ARRAY_BUFFER, s->buffers[which]);
    bufferData(GL_ARRAY_BUFFER, (GLsizeiptr)bytes, data, GL_STATIC_DRAW);
    bindBuffer(GL_ARRAY_BUFFER, 0);
    s->bufferValid[which] = glGetError() == GL_NO_ERROR;
  }
  return s->bufferValid[which];
}

// Every stride-th point of the set by one path; false when the path is not offered.
// Without colours the points get the seed's grey as a colour of their own, as the seed
// gave it: OpenGL rounds a colour that varies per vertex a little differently from one
// set once, and the picture stays the seed's to the last bit.
static bool sendPoints(View *s, int path, const unsigned char *colours, size_t stride) {
  const PointSet *p = s->points;
  size_t n = p->count;
  if (path == VIEW_PATH_IMMEDIATE) {
    glBegin(GL_POINTS);
    if (colours) {
      for (size_t i = 0; i < n; i += stride) {
        glColor3ubv(colours + 3 * i);
        glVertex3fv(p->xyz + 3 * i);
      }
    } else {
      const float grey = pointGrey(s);
      for (size_t i = 0; i < n; i += stride) {
        glColor3f(grey, grey, grey);
        glVertex3fv(p->xyz + 3 * i);
      }
    }
    glEnd();
    return true;
  }
  // The arrays: colour bytes, or the grey as floats (a constant colour when no memory).
  const void *colourData = colours;
  GLenum colourType = GL_UNSIGNED_BYTE;
  size_t colourSize = 3;
  if (!colours) {
    colourData = greyColours(s);
    colourType = GL_FLOAT;
    colourSize = 3 * sizeof(float);
  }
  const char *xyzBase = (const char *)p->xyz, *rgbBase = (const char *)colourData;
  if (path == VIEW_PATH_BUFFER) {
    if (!fillBuffer(s, 0, p->xyz, 3 * n * sizeof(float))) return false;
    if (colourData && !fillBuffer(s, 1, colourData, colourSize * n)) return false;
    xyzBase = rgbBase = nullptr;  // offsets into the buffers
  }
  glEnableClientState(GL_VERTEX_ARRAY);
  if (colourData) glEnableClientState(GL_COLOR_ARRAY);
  size_t drawn = (n + stride - 1) / stride;
  for (size_t first = 0; first < drawn; first += DRAW_PIECE) {
    size_t count = drawn - first < DRAW_PIECE ? drawn - first : DRAW_PIECE;
    if (path == VIEW_PATH_BUFFER) bindBuffer(GL_ARRAY_BUFFER, s->buffers[0]);
    glVertexPointer(3, GL_FLOAT, (GLsizei)(stride * 3 * sizeof(float)), xyzBase + first * stride * 3 * sizeof(float));
    if (colourData) {
      if (path == VIEW_PATH_BUFFER) bindBuffer(GL_ARRAY_BUFFER, s->buffers[1]);
      glColorPointer(3, colourType, (GLsizei)(stride * colourSize), rgbBase + first * stride * colourSize);
    }
    glDrawArrays(GL_POINTS, 0, (GLsizei)count);
  }
  if (path == VIEW_PATH_BUFFER) bindBuffer(GL_ARRAY_BUFFER, 0);
  glDisableClientState(GL_COLOR_ARRAY);
  glDisableClientState(GL_VERTEX_ARRAY);
  return true;
}

// Times each path on the drag subset and keeps the fastest, by its best of a few
// rounds (other processes only ever add time). The trials are drawn before the frame's
// clear, so the frame covers them.
static void choosePath(View *s, const unsigned char *colours, size_t stride) {
  double best[VIEW_PATH_COUNT];
  bool offered[VIEW_PATH_COUNT];
  for (int path = 0; path < VIEW_PATH_COUNT; path++) {
    best[path] = -1.0;
    offered[path] = sendPoints(s, path, colours, stride);  // also fills a buffer before its timing
  }
  for (int round = 0; round < MEASURE_ROUNDS; round++) {
    for (int path = 0; path < VIEW_PATH_COUNT; path++) {
      if (!offered[path]) continue;
      glFinish();
      auto t0 = std::chrono::steady_clock::now();
      sendPoints(s, path, colours, stride);
      glFinish();
      double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      if (best[path] < 0.0 || t < best[path]) best[path] = t;
    }
  }
  s->pathChoice = VIEW_PATH_IMMEDIATE;
  for (int path = 0; path < VIEW_PATH_COUNT; path++)
    if (offered[path] && best[path] < best[s->pathChoice]) s->pathChoice = path;
  PROBE("point path %d\n", s->pathChoice);
}

// The surface, whole or (while the view moves) every k-th triangle; edges over it.
static void drawSurface(View *s) {
  const PointSet *p = s->points;
  const uint32_t *triangles = p->triangles;
  size_t count = p->triangleCount;
  if ((s->dragging || s->zooming) && count > VIEW_DRAG_TRIANGLES) {
    if (!s->thinValid) {
      s->thinTriangles = meshThinned(p->triangles, count, (count + VIEW_DRAG_TRIANGLES - 1) / VIEW_DRAG_TRIANGLES,
                                     &s->thinCount);
      s->thinValid = 1;
    }
    // Out of memory: the whole surface.
    if (s->thinTriangles) {
      triangles = s->thinTriangles;
      count = s->thinCount;
    }
  }
  shadeDrawSurface(p->xyz, p->normals, pointColours(s), triangles, count);
  if (s->surfaceMode == VIEW_SURFACE_EDGES) shadeDrawEdges(p->xyz, triangles, count);
  if (count != s->lastDrawn) PROBE("frame %zu triangles\n", count);
  s->lastDrawn = count;
}

void cloudDraw(View *s) {
  const PointSet *p = s->points;
  glPointSize((float)s->pointSize);
  size_t n = p ? p->count : 0;
  size_t stride = (s->dragging || s->zooming) && n > VIEW_DRAG_POINTS ? (n + VIEW_DRAG_POINTS - 1) / VIEW_DRAG_POINTS : 1;
  if (n > 0 && p->triangles && s->surfaceMode != VIEW_SURFACE_POINTS) {
    drawSurface(s);
  } else if (n > 0) {
    const unsigned char *colours = pointColours(s);
    setPointGrey(s);
    // Below the measured size every path costs about the same: the seed's immediate mode.
    int path = VIEW_PATH_IMMEDIATE;
    if (s->pathForced >= 0) path = s->pathForced;
    else if (n >= VIEW_MEASURE_POINTS && s->pathChoice >= 0) path = s->pathChoice;
    if (!sendPoints(s, path, colours, stride)) sendPoints(s, VIEW_PATH_IMMEDIATE, colours, stride);
  }
  if (!(n > 0 && p->triangles && s->surfaceMode != VIEW_SURFACE_POINTS)) {
    size_t drawn = (n + stride - 1) / stride;
    if (drawn != s->lastDrawn) PROBE("frame %zu points\n", drawn);
    s->lastDrawn = drawn;
  }
  if (!s->showAxes || !p) return;

  // The axes start at the points' mean, not at the view centre.
  const double *axes[3] = {p->e1, p->e2, p->e3};
  static const double axisColors[3][3] = {{1.0, 0.0, 0.0}, {0.0, 1.0, 0.0}, {0.0, 0.0, 1.0}};
  const double *centroid = p->centroid;
  double length = s->viewRadius;
  glBegin(GL_LINES);
  for (int k = 0; k < 3; k++) {
    glColor3dv(axisColors[k]);
    glVertex3dv(centroid);
    glVertex3d(centroid[0] + length * axes[k][0], centroid[1] + length * axes[k][1],
               centroid[2] + length * axes[k][2]);
  }
  glEnd();
}
