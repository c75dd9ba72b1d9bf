// rig_check: whether a parsed rig can be, for rigParse (rig.h lists what is refused and
// why); and the one shape of a refusal's reason, "field \"F\": what is wrong".
//
// Functions:
//   rigcheckFail       the reason, naming the field; gives 0
//   rigcheckLargest    the largest magnitude of three coordinates, for RIG_MAX_COORDINATE
//   rigcheckLens       the lens undone over a RIG_LENS_GRID grid of the whole picture
//   rigcheckGeometry   the turntable in front of both cameras and in their pictures, seen at a
//                      plausible parallax
//
// Contract: checks give 1, or 0 with the reason in why (whySize bytes, cut to fit);
// pixels in reasons are counted as the file counts them (rows from the top). Nothing is
// printed. The limits are rig.h's RIG_ constants.
#ifndef SCANNER_RIG_CHECK_H
#define SCANNER_RIG_CHECK_H

#include <cstddef>
#include <string>

#include "scanner/cam.h"

int rigcheckFail(char *why, size_t whySize, const std::string &field, const char *format, ...)
    __attribute__((format(printf, 4, 5)));
double rigcheckLargest(const double v[3]);
// The lens must come back to each pixel, keep the pixels' order, not fold, and cast every
// ray within RIG_MAX_VIEW_ANGLE; prefix ("cameras[0].") starts the field's name.
int rigcheckLens(const CameraModel &cam, const std::string &prefix, char *why, size_t whySize);
// The turntable's point in front of both cameras, their rays to it RIG_MIN_PARALLAX to
// RIG_MAX_PARALLAX degrees apart, and the point in both pictures (through the lenses, which
// rigcheckLens has passed); centreField names each camera's centre field.
int rigcheckGeometry(const CamRig *r, const std::string centreField[2], char *why, size_t whySize);

#endif
