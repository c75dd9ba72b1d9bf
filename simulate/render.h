// render: the sixteen photographs of one turntable pass, traced through the scene with the
// projector's light and seen by the camera's sensor; and their names in a data set.
//
// Functions:
//   Photographs   renderPass
//   Names         renderPhotoName
//
// The renderer's parts, each with its own header: the model's numbers and their record
// (render_settings.h), the cameras and the projector (render_view.h), the slides
// (render_pattern.h), the true answers of light and sight (render_truth.h), and the
// camera's blur and sensor (render_sensor.h). This module traces: one ray through every
// pixel centre, then a grid of RenderSettings::supersample squared rays in every pixel
// where an edge (silhouette, shadow, stripe boundary, another primitive) passes between
// it and a neighbour, each ray lit by the projector through every slide at once.
//
// Limits: features thinner than a pixel that fall between two pixel centres are missed;
// a pass's images take 9 MB per photograph at the built-in size.
#ifndef SIMULATE_RENDER_H
#define SIMULATE_RENDER_H

#include "scanner/cam.h"
#include "scanner/dataset.h"
#include "scanner/img.h"
#include "simulate/render_settings.h"
#include "simulate/scene.h"

// Raised whenever a change alters the photographs, so that a stored data set from an
// older model is not taken for the current one.
constexpr int RENDER_MODEL_VERSION = 1;

constexpr int RENDER_PHOTOS = DS_CAMERA_PHOTOS;  // per camera and pass, in lumistrip's read order

// Photographs
// renderPass: the eight photographs of one camera at one turntable angle, in the order
// vertical then horizontal, slide 1 then 2, positive then negative; values byte / 255.
// rig: cameras and turntable (null: the built-in rig); the settings' window is clipped to
// the camera's picture. Gives 1, or 0 (with nothing allocated) when memory runs out.
int renderPass(const Scene *sc, double angle, int camera, const RenderSettings *s, Image *out[RENDER_PHOTOS],
               const CamRig *rig = nullptr);

// Names
// renderPhotoName: "<dir>/" and lumistrip's name of the photograph (DS_INPUT_PATTERNS),
// "<dir>/cavalo/Cavalo Positivo 1 Camera 1 Rotacao 000 Vertical.bmp" and its siblings.
void renderPhotoName(char *buf, int size, const char *dir, int angle, int camera, int photo);

#endif
