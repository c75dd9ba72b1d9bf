// photo: reading and checking a camera's photographs.
//
// Functions:
//   photoRead           one photograph of a pattern at an angle, checked
//   photoReadCamera     a camera's eight photographs in order
//   photoReleaseCamera  releases them
//   photoReadColour     a camera's slide-1 vertical pair, which colours the points
//   photoColourRelease  releases it
//
// Contract: a photograph is read only from a regular file (a FIFO or a device is refused
// without blocking) and must be a 24-bit BMP of the camera's size; it is kept as its
// stored bytes (img.h's ImageBytes). A photograph that fails is named on the error stream
// with the reason at the moment it fails (runError), as the run's progress requires;
// where the BMP is missing, the PNG of the same name stands in for it, decoded here or
// taken from a pass's worker (ahead.h, may be null);
// the functions give 1 / a photograph, or 0 / null with nothing left allocated.
// Limits: names of at most RUN_PATH_SIZE - 1 bytes after formatting.
#ifndef RECONSTRUCT_PHOTO_H
#define RECONSTRUCT_PHOTO_H

#include "scanner/cam.h"
#include "reconstruct/runfiles.h"
#include "reconstruct/ahead.h"
#include "scanner/img.h"

// The size of the photographs a camera's intrinsics hold for (its rig's image size).
struct PhotoSize {
  int width, height;
};
PhotoSize photoSizeOf(const CameraModel *camera);

// The photograph of pattern at angle when it is a regular file of the camera's size;
// null after naming the file and why.
ImageBytes *photoRead(const char *pattern, int angle, PhotoSize size, PhotoAhead *ahead = nullptr);

// The eight photographs of one camera (patterns in the order of DS_INPUT_PATTERNS[c]),
// read in order and stopping at the first that fails.
int photoReadCamera(const char *const patterns[DS_CAMERA_PHOTOS], int angle, PhotoSize size,
                    ImageBytes *photos[DS_CAMERA_PHOTOS], PhotoAhead *ahead = nullptr);
void photoReleaseCamera(ImageBytes *photos[DS_CAMERA_PHOTOS]);  // all set to null

// The slide-1 vertical positive and negative photograph of angle of the rig's camera
// (0: camera 1, which colours the listed points; 1: camera 2).
struct PhotoColour {
  ImageBytes *positive, *negative;
};
int photoReadColour(const RunNames *names, const CamRig *rig, int angle, PhotoColour *photos, int camera = 0);
void photoColourRelease(PhotoColour *photos);  // both set to null

#endif
