#include "viewer/shade.h"

#include <GL/gl.h>

// The headlight: white, from the eye along the view direction, with a little ambient
// light so that faces turned away still show their shape.
static const GLfloat LIGHT_AMBIENT[4] = {0.25f, 0.25f, 0.25f, 1.0f};
static const GLfloat LIGHT_DIFFUSE[4] = {0.8f, 0.8f, 0.8f, 1.0f};
static const GLfloat LIGHT_AT_EYE[4] = {0.0f, 0.0f, 1.0f, 0.0f};  // a direction, in eye coordinates
static const GLfloat NO_AMBIENT[4] = {0.0f, 0.0f, 0.0f, 1.0f};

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
  glPushMatrix();
  glLoadIdentity();
  glLightfv(GL_LIGHT0, GL_POSITION, LIGHT_AT_EYE);
  glPopMatrix();
  glLightfv(GL_LIGHT0, GL_AMBIENT, LIGHT_AMBIENT);
  glLightfv(GL_LIGHT0, GL_DIFFUSE, LIGHT_DIFFUSE);
  glLightModelfv(GL_LIGHT_MODEL_AMBIENT, NO_AMBIENT);
  glLightModeli(GL_LIGHT_MODEL_TWO_SIDE, GL_TRUE);
  glColorMaterial(GL_FRONT_AND_BACK, GL_AMBIENT_AND_DIFFUSE);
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

void shadeDrawEdges(const float *xyz, const uint32_t *triangles, size_t triangleCount) {
  glPolygonMode(GL_FRONT_AND_BACK, GL_LINE);
  glColor3d(SHADE_EDGE_GREY, SHADE_EDGE_GREY, SHADE_EDGE_GREY);
  glEnableClientState(GL_VERTEX_ARRAY);
  glVertexPointer(3, GL_FLOAT, 0, xyz);
  drawTriangles(triangles, triangleCount);
  glDisableClientState(GL_VERTEX_ARRAY);
  glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
}
