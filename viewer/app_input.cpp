/*
 * Applies what the user does with keys, buttons, pointer and wheel to the one viewer state and
 * asks for a redraw where the picture may change. mouse_cb records which drag began and the
 * pointer's last position; motion_cb turns or pans by the difference from that position and moves
 * it on, so a press has to come first. Wheel notches start a timer that ends the zooming state.
 * Picks and screenshots leave their text in statusFailure before appShowStatus is called.
 */
#include "viewer/app_input.h"

#include <FL/Fl.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Gl_Window.H>

#include <cstdio>

#include "viewer/app.h"
#include "viewer/probe.h"
#include "viewer/tools.h"

const char *const APP_KEYS_HELP =
    "Arrastar com o botão 1: gira a cena\n"
    "Arrastar com o botão do meio, ou Shift + botão 1: desloca a cena\n"
    "Ctrl + clique: marca o ponto sob o cursor; o segundo dá a distância\n"
    "Roda do mouse: aproxima ou afasta\n"
    "Setas: giram a cena em passos de 15 graus\n"
    "Espaço: volta à vista inicial (desfaz giros, zoom e deslocamento)\n"
    "f: enquadra os pontos sem os isolados (percentis 1 a 99)\n"
    "+ (ou =) e -: tamanho dos pontos\n"
    "h ou \"Cores\": cores pela altura\n"
    "w: superfície, superfície com arestas, pontos\n"
    "b: fundo branco, preto ou cinza\n"
    "e: sombreamento que realça a forma (eye-dome)\n"
    "p: salva a tela em orbiscope-NNN.png\n"
    "c: mostra ou esconde o cubo\n"
    "Esc: sai";

// ---- Toolbar ----

void ortho_cb(Fl_Widget *, int state) {
  appActionTaken();
  appViewer()->view.orthographic = state == 1;
  appRedraw();
}

void axis_cb(Fl_Widget *, int state) {
  appActionTaken();
  appViewer()->view.showAxes = state == 1;
  appRedraw();
}

void colours_cb(Fl_Widget *, int state) {
  appActionTaken();
  appViewer()->view.heightColours = state == 1;
  appRedraw();
}

// ---- Canvas ----

int keyPress(Fl_Gl_Window *, int key, int press) {
  // A release stops here, before appActionTaken, so letting go of p does not count as an action
  // that ends the message its press wrote.
  if (!press) return 0;
  appActionTaken();
  Viewer *v = appViewer();
  View *s = &v->view;
  switch (key) {
    case KEY_ESCAPE:
      return 1;
    case KEY_SPACE:
      viewReset(s);
      v->rotation = matIdentity();
      viewSetupCamera(s, s->viewCenter[0], s->viewCenter[1], s->viewCenter[2], s->viewRadius);
      break;
    case KEY_CUBE:
      s->showCube = !s->showCube;
      // Only showing the cube reframes, around the origin; hiding it leaves the camera as it is.
      if (s->showCube) viewSetupCamera(s, 0.0, 0.0, 0.0, CAMERA_CUBE_RADIUS);
      break;
    case KEY_BIGGER:
    case KEY_BIGGER_UNSHIFTED:
    case KEY_SMALLER: {
      // Both + and = add 1; a step past either limit is dropped, so the size stays at the limit.
      int size = s->pointSize + (key == KEY_SMALLER ? -1 : 1);
      if (size >= VIEW_POINT_SIZE_MIN && size <= VIEW_POINT_SIZE_MAX) {
        s->pointSize = size;
        appShowStatus();
      }
      break;
    }
    case KEY_FIT:
      if (toolsFit(v)) PROBE("fit radius %g\n", s->viewRadius);
      break;
    case KEY_SCREENSHOT: {
      char status[TOOLS_TEXT_SIZE];
      toolsScreenshot(v, status, sizeof status);
      snprintf(v->statusFailure, sizeof v->statusFailure, "%s", status);
      appShowStatus();
      break;
    }
    case KEY_EYE_DOME:
      s->eyeDome = !s->eyeDome;
      PROBE("eye dome %d\n", s->eyeDome);
      break;
    case KEY_BACKGROUND:
      s->background = (s->background + 1) % VIEW_BACKGROUNDS;
      viewPointsChanged(s);  // the points' grey follows the background
      PROBE("background %d\n", s->background);
      break;
    case KEY_LEFT:
    case KEY_RIGHT:
    case KEY_UP:
    case KEY_DOWN:
      toolsTurn(v, key);
      break;
    case KEY_SURFACE:
      s->surfaceMode = (s->surfaceMode + 1) % VIEW_SURFACE_MODES;
      PROBE("surface mode %d\n", s->surfaceMode);
      break;
    case KEY_HEIGHT_COLOURS:
      s->heightColours = !s->heightColours;
      // Setting an FLTK button's value does not run its callback, so colours_cb is not entered
      // from here.
      v->coloursToggle->value(s->heightColours);
      break;
    default:
      break;
  }
  appRedraw();
  return 0;
}

void mouse_cb(Fl_Gl_Window *, int button, int pressed, int x, int y) {
  Viewer *v = appViewer();
  View *s = &v->view;
  if (pressed) appActionTaken();
  if (button == APP_BUTTON1 || button == APP_BUTTON2) {
    if (button == APP_BUTTON1) v->motionBound = pressed == 1;
    else v->panning = pressed == 1;
    // The end of a drag draws every point again.
    if (!pressed && s->dragging) appRedraw();
    // Assigned after the test above, which needs the old value to tell a drag's end from a release
    // without one.
    s->dragging = pressed == 1;
  }
  v->lastX = x;
  // With a canvas 600 high, y = 100 is stored as 500; motion_cb flips the same way, so the
  // differences agree.
  v->lastY = (int)s->canvasHeight - y;
}

void motion_cb(Fl_Gl_Window *, int x, int y) {
  Viewer *v = appViewer();
  View *s = &v->view;
  y = (int)s->canvasHeight - y;
  if (x != v->lastX || y != v->lastY) {
    if (v->panning) {
      viewPan(s, x - v->lastX, y - v->lastY);
      PROBE("pan %g %g\n", s->pan[0], s->pan[1]);
    } else {
      Quaternion q = ballRotationQuat(s->ball, v->lastX, v->lastY, x, y);
      // Holds this step's turn alone, from the last position to the present one, not the sum of
      // the drag.
      v->rotation = quatToMatrix(q);
      viewRotateAboutCenter(s, v->rotation);
    }
    v->lastX = x;
    v->lastY = y;
  }
  appRedraw();
}

// A burst of wheel notches has ended: every point again.
static void wheelRested(void *) {
  appViewer()->view.zooming = 0;
  appRedraw();
}

void wheel_cb(Fl_Gl_Window *, int notches) {
  appActionTaken();
  View *s = &appViewer()->view;
  viewZoom(s, -notches);
  s->zooming = 1;
  // Removing the pending timer restarts the rest: notches at 0.0 and 0.2 s end the burst at about
  // 0.5 s, not 0.3 s.
  Fl::remove_timeout(wheelRested);
  Fl::add_timeout(APP_WHEEL_REST, wheelRested);
  appRedraw();
}

void pick_cb(Fl_Gl_Window *, int x, int y) {
  appActionTaken();
  Viewer *v = appViewer();
  char status[TOOLS_TEXT_SIZE], lines[TOOLS_TEXT_SIZE];
  // The extra 1 turns a row count into a row index: in a canvas 600 high, y = 0 gives 599 and y =
  // 599 gives 0.
  int picked = toolsPick(v, x, (int)v->view.canvasHeight - 1 - y, status, sizeof status, lines, sizeof lines);
  // A negative result leaves console and status untouched; 0 changes the status line only.
  if (picked < 0) return;
  if (picked > 0) {
    appConsoleNewLine();
    fputs(lines, stdout);
    fflush(stdout);
    appRedraw();
  }
  snprintf(v->statusFailure, sizeof v->statusFailure, "%s", status);
  appShowStatus();
}

// A timer still pending would run wheelRested, which writes to the viewer state, so teardown has
// to cancel it.
void appInputRelease() { Fl::remove_timeout(wheelRested); }
