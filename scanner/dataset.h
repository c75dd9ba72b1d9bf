// dataset: the photographs of a scan: the folder, and the sixteen names of each turntable
// angle that lumistrip reads, lumisim renders and lumicapture takes.
//
// Functions:
//   dsPngName   the PNG that stands in for a BMP photograph
//
// Contract: every photograph's name is a constant here and nowhere else. The data set's
// documentation writes the patterns with a backslash after "cavalo"; here the separator
// is "/".
#ifndef SCANNER_DATASET_H
#define SCANNER_DATASET_H

#include <cstddef>

// Photographs per camera and angle, and the input folder.
constexpr int DS_CAMERA_PHOTOS = 8;
extern const char *const DS_INPUT_FOLDER;  // "cavalo"
// The sixteen patterns of one angle in read order ("%03d": the angle, three digits):
// camera 1 then camera 2; each: vertical slide 1 positive, negative, slide 2 positive,
// negative, then the same four horizontal.
extern const char *const DS_INPUT_PATTERNS[2][DS_CAMERA_PHOTOS];

// dsPngName: the PNG that stands in for a missing BMP photograph: name with ".png" for
// its ".bmp"; 0 when name has no ".bmp" ending or the result does not fit in size bytes.
int dsPngName(const char *name, char *png, size_t size);

#endif
