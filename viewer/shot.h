// shot: screenshots of the canvas as PNG files (libpng), under the next free name.
//
// Functions:
//   shotNextName   the first "orbiscope-%03d.png" in a folder that does not exist yet
//   shotWritePng   rows of RGB bytes as an 8-bit RGB PNG file
//
// Contract: no output on the console; failures give 0 and leave errno or a reason for
// the caller to word. A file is written under a temporary name and renamed when whole,
// so a failed write never leaves a partial picture under the final name.
//
// Limits: numbers 000 to 999; beyond them shotNextName gives 0.
#ifndef VIEWER_SHOT_H
#define VIEWER_SHOT_H

constexpr int SHOT_MAX_NUMBER = 999;
constexpr const char *SHOT_NAME_FORMAT = "orbiscope-%03d.png";

// shotNextName: into name (size bytes), folder/orbiscope-NNN.png (or the bare name when
// folder is null), the lowest NNN not taken; 1, or 0 when all are taken.
int shotNextName(const char *folder, char *name, int size);

// shotWritePng: width x height pixels, 3 bytes each, rows from the bottom up (as OpenGL
// reads them); 1, or 0 when the file cannot be written (errno says why).
int shotWritePng(const char *path, int width, int height, const unsigned char *rgbBottomUp);

#endif
