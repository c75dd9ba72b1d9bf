// render_sensor: the camera between the light and the photograph: optical blur, then a
// sensor with colour crosstalk, read and shot noise, black level, clipping and 8-bit
// quantisation, with one or three colour channels per pixel.
//
// Functions:
//   Optics        renderBlur
//   Sensor        renderExpose
//
// Both work on the settings' window of an image that holds, per pixel and channel, the
// linear light reaching it (1 = a white card at the aim point lit by one projector
// primary); the rest of the image is not touched. renderExpose leaves byte / 255 in the
// window. The noise is a function of the seed alone: the same seed gives the same
// photograph on any thread.
//
// Limits: the window must lie inside the image (the pass clips it); the blur clamps at
// the window's edges; normal deviates come from a 65536-entry table, so their tails end
// near 4.3 sigma. Both can throw std::bad_alloc (their work buffers); the pass catches it.
#ifndef SIMULATE_RENDER_SENSOR_H
#define SIMULATE_RENDER_SENSOR_H

#include <vector>

#include "scanner/img.h"
#include "simulate/render_settings.h"

// renderBlur: Gaussian blur of sigma s->blurSigma (none below a sixth of a pixel);
// scratch is a work buffer the caller may keep between calls.
void renderBlur(Image *img, const RenderSettings *s, std::vector<float> *scratch);
// renderExpose: light to digital numbers, as the settings' sensor reads it.
void renderExpose(Image *img, const RenderSettings *s, unsigned long long seed);

#endif
