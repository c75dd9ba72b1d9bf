// ahead: PNG photographs decoded on a second thread ahead of the reader.
//
// Functions:
//   aheadDecodePng  one PNG photograph into stored bytes, silently (both sides use it)
//   aheadStart   a worker for the photographs of one or more passes, in the order they will be read
//   aheadTake    the worker's decoding of one PNG, or word to decode it here
//   aheadReaderScratch  the buffers the reader decodes its own PNGs with
//   aheadStop    ends the worker and frees what was not taken
//
// Why: a PNG costs several times a BMP of the same picture to read (its inflation: about
// 4 ms against 0.7 ms at 1024 x 768), and the reader of a pass is one thread; the worker
// and the reader share the PNGs between the two cores, each taking the next one nobody
// has begun. A worker over a whole run's passes goes on with the next pass's photographs
// while a pass ends (its last decoding and its points) on the other threads.
// Contract: the worker prints nothing and decides nothing: it keeps each picture, or the
// reason pngRead gave, for the reader, who names failures in the reading order as
// photo.h's reader always does; a photograph that has a BMP, or none at all, is left to
// the reader. The reader reads in the list's order, but may pass names over (a camera
// stops at its first failure): what it passed over is dropped. At most AHEAD_PHOTOS
// decoded pictures wait for the reader at once. With no
// PNG among the first photograph's names (a BMP data set) no thread is started.
// Limits: names of at most RUN_PATH_SIZE - 1 bytes.
#ifndef RECONSTRUCT_AHEAD_H
#define RECONSTRUCT_AHEAD_H

#include <cstddef>

#include "formats/png.h"
#include "scanner/img.h"

// Decoded photographs held for the reader, ready or being made (2.4 MB each at 1024 x
// 768): four let the worker run on while the reader ends a pass (its points) or decodes
// one itself; against two, the PNG run's wall time 0.9 times (paired runs), its peak
// memory 5 MB more.
constexpr int AHEAD_PHOTOS = 4;

// The size a photograph must have (its camera's), and the size a refused PNG's header gave.
struct AheadSize {
  int width, height;
};

// The PNG in the stream f as the stored bytes of the BMP it stands for (blue, green, red,
// rows bottom-up): 1 and *img (the caller's), or 0 with why holding pngRead's reason, or
// with *noMemory set when the bytes could not be had. A PNG whose header gives another
// size than want is refused before anything is allocated for it: 0 with *got holding that
// size (otherwise *got is want). scratch (may be null): pngRead's.
int aheadDecodePng(FILE *f, AheadSize want, ImageBytes **img, char *why, size_t whySize, int *noMemory, AheadSize *got,
                   PngScratch *scratch = nullptr);

struct PhotoAhead;

// Starts the worker on the photographs named by patterns[0 .. count - 1] formatted with
// angles[0], then with angles[1], ... (the BMP names, in reading order), each of the size
// sizes[i]. Gives null, with nothing started, when there is nothing to decode ahead or
// memory or a thread cannot be had; the reader then reads alone.
PhotoAhead *aheadStart(const char *const *patterns, const AheadSize *sizes, int count, const int *angles,
                       int angleCount);

// What the reader gets for the PNG named png, the first of that name after what it took
// last (aheadStart's list led to it):
//   1: *img holds the picture (the caller's);
//   0: it failed: why holds pngRead's reason, or noMemory is set when the picture could
//      not be made into stored bytes, or *got holds the size of a PNG of another size;
//  -1: the worker has not begun it (or never will): the reader decodes it itself.
// ahead may be null (always -1).
int aheadTake(PhotoAhead *ahead, const char *png, ImageBytes **img, char *why, size_t whySize, int *noMemory,
              AheadSize *got);

// The reader's scratch for the PNGs it decodes itself (null for a null ahead, or when it
// could not be had).
PngScratch *aheadReaderScratch(PhotoAhead *ahead);
void aheadStop(PhotoAhead *ahead);  // null is ignored

#endif
