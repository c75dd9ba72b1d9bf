// png_write: 8-bit RGB pictures written as PNG, through libpng, fast rather than small.
//
// Functions:
//   pngEncode      top-down RGB rows -> the bytes of a PNG file, in memory
//   pngWriteFile   the same, written to a path
//
// Contract: no console output; a failure is a Status naming the file (or the picture's
// size) and the reason. The picture is 8-bit RGB, not interlaced, rows top first. level is
// zlib's, 1 to 9; PNG_FAST_LEVEL is the level photographs are written with. Every row is
// Up-filtered and deflated run-length only (zlib's Z_RLE): on photographs, rendered and
// with a room's noise, that is the fastest of libpng's filters and zlib's strategies and
// gives the smallest files (docs/methods.md, "Writing PNG photographs"); lumistrip reads
// Up rows fastest, too.
// Limits: sides of 1 .. PNG_MAX_SIDE (png.h); the whole file is held in memory.
#ifndef FORMATS_PNG_WRITE_H
#define FORMATS_PNG_WRITE_H

#include <vector>

#include "base/status.h"

constexpr int PNG_FAST_LEVEL = 1;

// pngEncode: width x height pixels of rgb (3 bytes each, top row first) into *file
// (replaced). A failure (a side out of range, memory) leaves *file empty.
Status pngEncode(const unsigned char *rgb, int width, int height, int level, std::vector<unsigned char> *file);

// pngWriteFile: the encoded picture written to path (created or truncated; the caller
// renames it into place). A failed write removes what it wrote.
Status pngWriteFile(const char *path, const unsigned char *rgb, int width, int height, int level);

#endif
