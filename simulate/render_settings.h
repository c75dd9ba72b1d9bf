// render_settings: the numbers of the rendering model (room, projector, camera optics and
// sensor) and the record that lets a run change them.
//
// Functions:
//   Settings      renderDefaults, renderIdeal
//
// Light is linear until the sensor quantises it; sensor values are in digital numbers
// (DN, 0..255). The constants below are the defaults (a dark room, a good camera);
// RenderSettings scales or replaces them for one run, and its window limits the pixels
// rendered.
//
// Limits: the settings are taken as given (lumisim checks the ranges of its options); a
// window beyond a camera's picture is clipped by the pass.
#ifndef SIMULATE_RENDER_SETTINGS_H
#define SIMULATE_RENDER_SETTINGS_H

// Samples per pixel side (box filter, regular grid), taken where an edge (silhouette,
// shadow, stripe boundary, another primitive) passes between a pixel and a neighbour;
// elsewhere the pixel centre stands for the pixel. Features thinner than a pixel that
// fall between two centres are missed.
constexpr int RENDER_SUPERSAMPLE = 3;
constexpr double RENDER_EXPOSURE_DN = 170.0; // white card facing the projector at the aim point, lit by one primary
constexpr double RENDER_AMBIENT = 0.015;     // room light, relative to one projector primary at the aim point
constexpr double RENDER_PROJECTOR_LEAK = 0.01;  // projector black: light in a "dark" channel
// Camera colour crosstalk: sensor channel (row) response to red, green, blue light.
constexpr double RENDER_CROSSTALK[3][3] = {{1.00, 0.14, 0.03}, {0.10, 1.00, 0.12}, {0.03, 0.16, 1.00}};
constexpr double RENDER_BLUR_SIGMA = 0.6;    // camera optical blur, pixels
// Projector optics: focused on the aim point; nearer and farther the stripes soften with
// the lens aperture (thin lens), on top of a slight softness at focus.
constexpr double RENDER_PROJECTOR_APERTURE = 1.5;   // lens diameter, scene units
constexpr double RENDER_PROJECTOR_SOFTNESS = 0.35;  // blur at focus, sigma in pattern pixels
constexpr double RENDER_READ_NOISE_DN = 0.8;
constexpr double RENDER_SHOT_NOISE_DN = 0.02;  // shot-noise variance per DN of signal (DN per electron)
constexpr double RENDER_BLACK_LEVEL_DN = 2.5;  // subtracted before clipping: the empty background reads 0

struct RenderSettings {
  int supersample;
  double exposure;      // DN
  double ambient;
  double leak;
  double crosstalk;     // scale of the off-diagonal crosstalk (1 = the table above)
  double blurSigma;     // 0 = none
  double defocus;       // scale of the projector's blur (1 = the constants above, 0 = sharp)
  double noise;         // scale of read and shot noise (0 = none)
  double blackLevel;    // DN
  int bayer;            // 1: a single-chip sensor behind an RGGB mosaic, colours interpolated
  unsigned long long seed;
  int x0, y0, x1, y1;   // window of camera pixels rendered, [x0, x1) x [y0, y1); the rest stays black
};

RenderSettings renderDefaults();  // the constants above, the whole picture of a built-in camera
RenderSettings renderIdeal();     // no noise, blur, ambient light, crosstalk or projector leak

#endif
