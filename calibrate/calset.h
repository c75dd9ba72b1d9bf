// calset: the names of a calibration's photographs, shared by lumicalib, which reads them,
// and lumisim, which renders them.
//
// Functions:
//   calsetPoseName, calsetTurntableName   a photograph's file name
//   calsetParseName                       a file name -> kind, camera, number, extension
//   calsetCheckName                       the same, telling a misnamed photograph from other files
//
// The board held in front of both cameras: "Camera 1 Pose 01.png" and "Camera 2 Pose 01.png",
// pairs by number; the board on the turntable: "Camera 1 Rotacao 030.png" (and camera 2's),
// the number the turntable angle in whole degrees. The extension is one of CALSET_EXTENSIONS.
#ifndef CALIBRATE_CALSET_H
#define CALIBRATE_CALSET_H

#include <cstddef>

enum CalsetKind { CALSET_POSE = 1, CALSET_TURNTABLE = 2 };

constexpr int CALSET_MAX_POSE = 99;     // two digits
constexpr int CALSET_MAX_ANGLE = 999;   // three digits
constexpr const char *CALSET_EXTENSIONS[] = {"png", "bmp", "jpg", "jpeg", "tif", "tiff"};

// The file name (no folder) of pose number pose (1 .. CALSET_MAX_POSE) or of turntable
// angle angle (0 .. CALSET_MAX_ANGLE) of camera 1 or 2, with extension ext.
void calsetPoseName(char *buf, size_t size, int camera, int pose, const char *ext);
void calsetTurntableName(char *buf, size_t size, int camera, int angle, const char *ext);

// calsetParseName: 1 when name (no folder) is a calibration photograph's name, with its
// kind, camera, number (pose or angle) and the index of its extension in
// CALSET_EXTENSIONS (letter case ignored); 0 for any other name.
int calsetParseName(const char *name, int *kind, int *camera, int *number, int *extension);

// calsetCheckName: 1 as calsetParseName; 0 for a file that is no calibration photograph
// (notes, the true rig); -1 for a picture whose name starts like one ("Camera", "Pose" or
// "Rotacao", any letter case) but breaks the pattern ("Camera 1 Pose 5.png", "Camera 1
// Rotacao 30.png", "Camera 3 Pose 01.png"), with why saying how it should be named.
int calsetCheckName(const char *name, int *kind, int *camera, int *number, int *extension, char *why,
                    size_t whySize);

#endif
