// frame: one photograph as a camera gave it: 8-bit RGB, rows top first.
#ifndef CAPTURE_FRAME_H
#define CAPTURE_FRAME_H

#include <vector>

struct Frame {
  int width = 0, height = 0;
  std::vector<unsigned char> rgb;  // (y * width + x) * 3 + 0, 1, 2: red, green, blue
};

#endif
