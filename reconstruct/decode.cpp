#include "reconstruct/decode.h"

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <thread>

namespace {

// Photographs read ahead of the decoder (2.4 MB each; every photograph more costs 600
// first-touch faults).
const int DEC_QUEUE_PHOTOS = 1;

// The maps of one camera, of one byte per pixel each, in one block made at the camera's
// first pair of photographs (whose size all the others share).
enum { MAP_SLIDE1, MAP_VERTICAL, MAP_HORIZONTAL, MAP_COUNT };
struct CameraMaps {
  unsigned char *block;
  size_t size;  // width x height
};

unsigned char *mapAt(const CameraMaps *maps, int which) { return maps->block + (size_t)which * maps->size; }

// The photographs of the reading thread, in read order, a null where a camera stops.
struct PhotoQueue {
  std::mutex lock;
  std::condition_variable changed;
  ImageBytes *slot[DEC_QUEUE_PHOTOS];
  int head, count;
};

void queuePush(PhotoQueue *q, ImageBytes *photo) {
  std::unique_lock<std::mutex> hold(q->lock);
  q->changed.wait(hold, [q] { return q->count < DEC_QUEUE_PHOTOS; });
  q->slot[(q->head + q->count) % DEC_QUEUE_PHOTOS] = photo;
  q->count++;
  q->changed.notify_all();
}

ImageBytes *queuePop(PhotoQueue *q) {
  std::unique_lock<std::mutex> hold(q->lock);
  q->changed.wait(hold, [q] { return q->count > 0; });
  ImageBytes *photo = q->slot[q->head];
  q->head = (q->head + 1) % DEC_QUEUE_PHOTOS;
  q->count--;
  q->changed.notify_all();
  return photo;
}

// Where the decoding sequence takes a camera's photographs from: read here (queue null),
// or popped from the reading thread's queue.
struct PhotoFeed {
  const char *const *patterns;
  int angle;
  PhotoSize size;
  CameraMaps *maps;
  int next;          // the next photograph to read
  PhotoQueue *queue;
  PhotoAhead *ahead;  // the pass's PNG worker, or null
};

// Reads the next photograph. The maps are made once the first pair has been read, so that
// a failure to make them is named at the same moment whichever thread decodes.
ImageBytes *feedRead(PhotoFeed *feed) {
  const int p = feed->next++;
  ImageBytes *photo = photoRead(feed->patterns[p], feed->angle, feed->size, feed->ahead);
  if (photo && p == 1 && !feed->maps->block) {
    feed->maps->size = (size_t)feed->size.width * feed->size.height;
    feed->maps->block = (unsigned char *)malloc(MAP_COUNT * feed->maps->size + 1);
    if (!feed->maps->block) {
      imgDestroyBytes(photo);
      runNoMemory(feed->angle);
      photo = nullptr;
    }
  }
  return photo;
}

ImageBytes *feedNext(PhotoFeed *feed) { return feed->queue ? queuePop(feed->queue) : feedRead(feed); }

// Writes one diagnostic image (released here); gives 1, or 0 after its message.
int writeDiagnostic(Image *img, const char *pattern, int angle) {
  char name[RUN_PATH_SIZE];
  snprintf(name, sizeof name, pattern, angle);
  // imgWriteBMP names the file itself.
  int ok = img && imgWriteBMP(img, name);
  if (!img) runNoMemory(angle);
  imgDestroy(img);
  return ok;
}

// Black except at every crossing pixel: red 1, green vertical code / 255, blue horizontal
// code / 255.
Image *crossingPicture(const unsigned char *vertical, const unsigned char *horizontal, int width, int height) {
  Image *pic = imgCreate(width, height);
  if (!pic) return nullptr;
  const size_t n = (size_t)width * height;
  for (size_t i = 0; i < n; i++) {
    if (vertical[i] >= BCSL_CODES || horizontal[i] >= BCSL_CODES) continue;
    pic->rgb[3 * i] = 1.0f;
    pic->rgb[3 * i + 1] = (float)(vertical[i] / 255.0);
    pic->rgb[3 * i + 2] = (float)(horizontal[i] / 255.0);
  }
  return pic;
}

// The pair of one slide from the feed; gives 1, or 0 with nothing left.
int nextPair(PhotoFeed *feed, ImageBytes **positive, ImageBytes **negative) {
  *positive = feedNext(feed);
  *negative = *positive ? feedNext(feed) : nullptr;
  if (*negative) return 1;
  imgDestroyBytes(*positive);
  *positive = nullptr;
  return 0;
}

void releasePair(ImageBytes *positive, ImageBytes *negative) {
  imgDestroyBytes(positive);
  imgDestroyBytes(negative);
}

// The one decoding sequence. The photographs stay stored bytes and the differences are
// never made: slide 1's colour classes are taken from its two photographs before they are
// released, slide 2's only where slide 1 changes colour, and they are the classes of the
// difference images all the same. diagnostics may be null; *diagnosticFailed is set when
// one could not be written. Gives 1, or 0 with table cleared.
int decodeSequence(PhotoFeed *feed, CrossingTable *table, const char *const diagnostics[3],
                   int *diagnosticFailed) {
  const int width = feed->size.width, height = feed->size.height, angle = feed->angle;
  CameraMaps *maps = feed->maps;
  int ok = 1;
  for (int direction = 0; direction < 2 && ok; direction++) {
    // Vertical stripes along rows, then horizontal stripes along columns.
    const int alongRows = direction == 0, codes = alongRows ? MAP_VERTICAL : MAP_HORIZONTAL;
    ImageBytes *positive, *negative;
    ok = nextPair(feed, &positive, &negative);
    if (!ok) break;
    bcslClassifyBytes(positive, negative, mapAt(maps, MAP_SLIDE1));
    releasePair(positive, negative);
    ok = nextPair(feed, &positive, &negative);
    if (!ok) break;
    if (alongRows)
      bcslDecodeRowsBytes(mapAt(maps, MAP_SLIDE1), positive, negative, width, height, mapAt(maps, codes));
    else
      bcslDecodeColumnsBytes(mapAt(maps, MAP_SLIDE1), positive, negative, width, height, mapAt(maps, codes));
    releasePair(positive, negative);
    if (diagnostics && !writeDiagnostic(bcslBoundaryImage(mapAt(maps, codes), width, height),
                                        diagnostics[direction], angle))
      *diagnosticFailed = 1;
  }
  if (!ok) {
    bcslTableClear(table);
    return 0;
  }
  bcslCrossingsMap(mapAt(maps, MAP_VERTICAL), mapAt(maps, MAP_HORIZONTAL), width, height, table);
  if (diagnostics &&
      !writeDiagnostic(crossingPicture(mapAt(maps, MAP_VERTICAL), mapAt(maps, MAP_HORIZONTAL), width, height),
                       diagnostics[2], angle))
    *diagnosticFailed = 1;
  return 1;
}

// ---- Both cameras of a pass on two threads ----
//
// The calling thread reads the sixteen photographs in the order decCamera reads them,
// stopping a camera at its first failure exactly as it does; a second thread runs the
// decoding sequence on what has been read.

struct QueuedCamera {
  PhotoFeed reader, decoder;  // the same camera, seen from each thread
  CameraMaps maps;
  CrossingTable *table;
  int decoded;
};

void decodeQueuedCameras(QueuedCamera *cams) {
  for (int c = 0; c < 2; c++) {
    int unused = 0;
    cams[c].decoded = decodeSequence(&cams[c].decoder, cams[c].table, nullptr, &unused);
  }
}

// The reading side of one camera: every photograph until the first that fails.
void readQueued(QueuedCamera *cam) {
  for (int p = 0; p < DS_CAMERA_PHOTOS; p++) {
    ImageBytes *photo = feedRead(&cam->reader);
    queuePush(cam->reader.queue, photo);
    if (!photo) return;
  }
}

}  // namespace

int decCamera(const char *const patterns[DS_CAMERA_PHOTOS], int angle, PhotoSize size, CrossingTable *table,
              const char *const diagnostics[3], int *diagnosticFailed) {
  CameraMaps maps = {nullptr, 0};
  PhotoFeed feed = {patterns, angle, size, &maps, 0, nullptr, nullptr};
  int failed = 0;
  const int ok = decodeSequence(&feed, table, diagnostics, &failed);
  if (diagnosticFailed) *diagnosticFailed = failed;
  free(maps.block);
  return ok;
}

void decBothCameras(const char *const patterns[2][DS_CAMERA_PHOTOS], const PhotoSize sizes[2], int angle,
                    CrossingTable *tables[2], int decoded[2], PhotoAhead *ahead) {
  PhotoQueue q;
  q.head = q.count = 0;
  QueuedCamera cams[2];
  for (int c = 0; c < 2; c++) {
    cams[c].maps = CameraMaps{nullptr, 0};
    cams[c].reader = PhotoFeed{patterns[c], angle, sizes[c], &cams[c].maps, 0, &q, nullptr};
    cams[c].decoder = cams[c].reader;
    cams[c].table = tables[c];
    cams[c].decoded = 0;
  }
  std::thread decoder;
  try {
    decoder = std::thread(decodeQueuedCameras, cams);
  } catch (const std::exception &) {
    // No second thread (std::system_error, or std::bad_alloc for its state): the same
    // sequence, read and decoded here.
    for (int c = 0; c < 2; c++) decoded[c] = decCamera(patterns[c], angle, sizes[c], tables[c], nullptr, nullptr);
    return;
  }
  for (int c = 0; c < 2; c++) {
    cams[c].reader.ahead = ahead;
    readQueued(&cams[c]);
  }
  decoder.join();
  for (int c = 0; c < 2; c++) {
    decoded[c] = cams[c].decoded;
    free(cams[c].maps.block);
  }
}

namespace {

int decodeIn(const char *dir, int camera, int angle, CrossingTable *table, Image **vertical, Image **horizontal) {
  // The folder goes in front of each pattern, its '%' doubled so that only the angle is
  // formatted.
  std::string prefix;
  for (const char *p = dir; *p; p++) prefix += *p == '%' ? std::string("%%") : std::string(1, *p);
  std::string names[DS_CAMERA_PHOTOS];
  const char *patterns[DS_CAMERA_PHOTOS];
  for (int p = 0; p < DS_CAMERA_PHOTOS; p++) {
    names[p] = prefix + "/" + DS_INPUT_PATTERNS[camera][p];
    patterns[p] = names[p].c_str();
  }
  const CamRig rig = camBuiltInRig();
  const PhotoSize size = photoSizeOf(&rig.camera[camera]);
  CameraMaps maps = {nullptr, 0};
  PhotoFeed feed = {patterns, angle, size, &maps, 0, nullptr, nullptr};
  int unused = 0;
  bcslTableClear(table);
  int ok = decodeSequence(&feed, table, nullptr, &unused);
  if (ok) {
    *vertical = bcslBoundaryImage(mapAt(&maps, MAP_VERTICAL), size.width, size.height);
    *horizontal = bcslBoundaryImage(mapAt(&maps, MAP_HORIZONTAL), size.width, size.height);
  }
  free(maps.block);
  if (ok && (!*vertical || !*horizontal)) {
    imgDestroy(*vertical);
    imgDestroy(*horizontal);
    *vertical = *horizontal = nullptr;
    runNoMemory(angle);
    ok = 0;
  }
  return ok;
}

}  // namespace

int decCameraIn(const char *dir, int camera, int angle, CrossingTable *table, Image **vertical,
                Image **horizontal) {
  *vertical = *horizontal = nullptr;
  try {
    return decodeIn(dir, camera, angle, table, vertical, horizontal);
  } catch (const std::bad_alloc &) {
    // The names of the photographs could not be made; nothing else is allocated by new.
    runNoMemory(angle);
    return 0;
  }
}
