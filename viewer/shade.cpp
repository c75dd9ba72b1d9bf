/*
 * Draws indexed triangles lit from the eye or as outlines, and darkens a finished picture at its
 * depth steps. The two mesh functions share one loop that sends the indices in pieces. The depth
 * pass reads colour and depth back from the canvas, so it comes after whatever it is to shade.
 * Nothing is kept between calls: arrays stay the caller's, and OpenGL state is set and undone
 * around each draw.
 */
#include "viewer/shade.h"

#include <GL/gl.h>

#include <cmath>
#include <cstdlib>

// The headlight: white, from the eye along the view direction, with a little ambient
// light so that faces turned away still show their shape.
static const GLfloat LIGHT_AMBIENT[4] = {0.25f, 0.25f, 0.25f, 1.0f};
// A unit normal along the light gets 0.25 + 0.8 = 1.05 times its colour, so grey 0.8 shows as
// 0.84; at right angles 0.25 times remains, 0.2.
static const GLfloat LIGHT_DIFFUSE[4] = {0.8f, 0.8f, 0.8f, 1.0f};
static const GLfloat LIGHT_AT_EYE[4] = {0.0f, 0.0f, 1.0f, 0.0f};  // a direction, in eye coordinates
// Replaces OpenGL's default scene ambient of 0.2, which would add to LIGHT_AMBIENT.
static const GLfloat NO_AMBIENT[4] = {0.0f, 0.0f, 0.0f, 1.0f};

// Indices count from the start of the bound vertex array, so only the index pointer advances:
// 600000 triangles go as 262144, 262144 and 75712.
static void drawTriangles(const uint32_t *triangles, size_t triangleCount) {
  for (size_t first = 0; first < triangleCount; first += SHADE_PIECE_TRIANGLES) {
    size_t count = triangleCount - first < SHADE_PIECE_TRIANGLES ? triangleCount - first : SHADE_PIECE_TRIANGLES;
    glDrawElements(GL_TRIANGLES, (GLsizei)(3 * count), GL_UNSIGNED_INT, triangles + 3 * first);
  }
}

void shadeDrawSurface(const float *xyz, const float *normals, const unsigned char *rgb, const uint32_t *triangles,
                      size_t triangleCount) {
  // The light is placed with the modelview at identity: it stays at the eye.
  glMatrixMode(GL_MODELVIEW);
  // glLightfv transforms the position by the current modelview; with the caller's rotation in it
  // the light would turn with the object.
  glPushMatrix();
  glLoadIdentity();
  glLightfv(GL_LIGHT0, GL_POSITION, LIGHT_AT_EYE);
  glPopMatrix();
  glLightfv(GL_LIGHT0, GL_AMBIENT, LIGHT_AMBIENT);
  glLightfv(GL_LIGHT0, GL_DIFFUSE, LIGHT_DIFFUSE);
  glLightModelfv(GL_LIGHT_MODEL_AMBIENT, NO_AMBIENT);
  glLightModeli(GL_LIGHT_MODEL_TWO_SIDE, GL_TRUE);
  glColorMaterial(GL_FRONT_AND_BACK, GL_AMBIENT_AND_DIFFUSE);
  // Under lighting glColor and the colour array count only through colour material.
  glEnable(GL_COLOR_MATERIAL);
  glEnable(GL_LIGHTING);
  glEnable(GL_LIGHT0);

  glEnableClientState(GL_VERTEX_ARRAY);
  glEnableClientState(GL_NORMAL_ARRAY);
  glVertexPointer(3, GL_FLOAT, 0, xyz);
  glNormalPointer(GL_FLOAT, 0, normals);
  if (rgb) {
    glEnableClientState(GL_COLOR_ARRAY);
    glColorPointer(3, GL_UNSIGNED_BYTE, 0, rgb);
  } else {
    glColor3d(SHADE_SURFACE_GREY, SHADE_SURFACE_GREY, SHADE_SURFACE_GREY);
  }
  // Pushed back a little, so that edges drawn over it are not hidden by it.
  glEnable(GL_POLYGON_OFFSET_FILL);
  glPolygonOffset(1.0f, 1.0f);
  drawTriangles(triangles, triangleCount);
  glDisable(GL_POLYGON_OFFSET_FILL);
  glDisableClientState(GL_COLOR_ARRAY);
  glDisableClientState(GL_NORMAL_ARRAY);
  glDisableClientState(GL_VERTEX_ARRAY);

  glDisable(GL_LIGHT0);
  glDisable(GL_LIGHTING);
  glDisable(GL_COLOR_MATERIAL);
}

// Lighting must be off here, or the edge grey would be ignored.
void shadeDrawEdges(const float *xyz, const uint32_t *triangles, size_t triangleCount) {
  glPolygonMode(GL_FRONT_AND_BACK, GL_LINE);
  glColor3d(SHADE_EDGE_GREY, SHADE_EDGE_GREY, SHADE_EDGE_GREY);
  glEnableClientState(GL_VERTEX_ARRAY);
  glVertexPointer(3, GL_FLOAT, 0, xyz);
  drawTriangles(triangles, triangleCount);
  glDisableClientState(GL_VERTEX_ARRAY);
  glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
}

int shadeEyeDome(int width, int height, double zNear, double zFar, int orthographic) {
  const size_t pixels = (size_t)width * height;
  float *depth = (float *)malloc(pixels * sizeof(float));
  unsigned char *rgb = (unsigned char *)malloc(pixels * 3);
  if (!depth || !rgb) {
    free(depth);
    free(rgb);
    return 0;
  }
  // Rows are packed: at the default alignment of 4, a 601-pixel row of 1803 bytes would take 1804
  // and overrun rgb.
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glReadPixels(0, 0, width, height, GL_DEPTH_COMPONENT, GL_FLOAT, depth);
  glReadPixels(0, 0, width, height, GL_RGB, GL_UNSIGNED_BYTE, rgb);
  // Window depth to log2 of the eye distance; the background (depth 1) stays marked.
  const double n = zNear, f = zFar;
  for (size_t i = 0; i < pixels; i++) {
    const double d = depth[i];
    if (d >= 1.0) {
      depth[i] = -1.0f;
      continue;
    }
    // With n 0.8, f 10 and d 0.5, perspective gives 8 / 5.4 = 1.48, orthographic 5.4.
    const double z = orthographic ? n + d * (f - n) : n * f / (f - d * (f - n));
    // In log2 equal distance ratios give equal steps, near or far.
    depth[i] = (float)std::log2(z > 1e-30 ? z : 1e-30);
  }
  const int r = SHADE_EDL_RADIUS;
  const int dx[8] = {r, -r, 0, 0, r, r, -r, -r}, dy[8] = {0, 0, r, -r, r, -r, r, -r};
  for (int y = 0; y < height; y++)
    for (int x = 0; x < width; x++) {
      const size_t i = (size_t)y * width + x;
      const float here = depth[i];
      if (here == -1.0f) continue;
      double response = 0.0;
      for (int k = 0; k < 8; k++) {
        const int qx = x + dx[k], qy = y + dy[k];
        // Neighbours off the canvas add nothing, yet the divisor stays 8.
        if (qx < 0 || qy < 0 || qx >= width || qy >= height) continue;
        const float there = depth[(size_t)qy * width + qx];
        if (there == -1.0f) response += SHADE_EDL_EDGE;
        else if (here > there) response += here - there;
      }
      // One neighbour nearer by a factor of 1.01 gives response 0.0144 and shade 0.34: a byte of
      // 200 becomes 68.
      const double shade = std::exp(-SHADE_EDL_STRENGTH * response / 8.0);
      for (int c = 0; c < 3; c++) rgb[3 * i + c] = (unsigned char)(rgb[3 * i + c] * shade + 0.5);
    }
  glMatrixMode(GL_PROJECTION);
  glPushMatrix();
  glLoadIdentity();
  glOrtho(0.0, width, 0.0, height, -1.0, 1.0);
  glMatrixMode(GL_MODELVIEW);
  glPushMatrix();
  glLoadIdentity();
  glRasterPos2i(0, 0);
  // The copied pixels carry the raster position's depth; the test would reject those behind the
  // scene.
  glDisable(GL_DEPTH_TEST);
  glDrawPixels(width, height, GL_RGB, GL_UNSIGNED_BYTE, rgb);
  glEnable(GL_DEPTH_TEST);
  glPopMatrix();
  glMatrixMode(GL_PROJECTION);
  glPopMatrix();
  glMatrixMode(GL_MODELVIEW);
  free(depth);
  free(rgb);
  return 1;
}
