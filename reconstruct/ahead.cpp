#include "reconstruct/ahead.h"

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "formats/file.h"
#include "formats/png.h"
#include "reconstruct/runfiles.h"

namespace {

enum EntryState {
  AHEAD_WAITING,  // nobody has begun it
  AHEAD_BUSY,     // the worker decodes it
  AHEAD_READY,    // decoded (or failed), for the reader
  AHEAD_LEFT      // the reader's own, or no PNG to decode
};

struct Entry {
  std::string bmp, png;
  AheadSize want;
  int state;
  ImageBytes *img;
  char why[256];
  int noMemory;
  AheadSize got;
};

}  // namespace

struct PhotoAhead {
  std::mutex lock;
  std::condition_variable changed;
  std::vector<Entry> entries;
  int held;   // pictures ready or being made for the reader
  int next;   // the entry after the one the reader took last: those before are not read
  int stop;
  std::thread worker;
  PngScratch *scratch[2];  // the worker's, the reader's
};

namespace {

// One entry's decoding, outside the lock (the names are not changed while it is busy):
// only a PNG that stands in for a missing BMP; the reader names everything else. Gives
// the entry's next state.
struct Decoded {
  int state;
  ImageBytes *img;
  char why[256];
  int noMemory;
  AheadSize got;
};
void decodeEntry(const Entry *e, PngScratch *scratch, Decoded *d) {
  d->state = AHEAD_LEFT;
  d->img = nullptr;
  d->why[0] = 0;
  d->noMemory = 0;
  d->got = e->want;
  int notRegular;
  FILE *f = fileOpenRegular(e->bmp.c_str(), "rb", &notRegular);
  if (f || notRegular) {
    if (f) fclose(f);
    return;
  }
  FILE *g = fileOpenRegular(e->png.c_str(), "rb", &notRegular);
  if (!g) return;
  aheadDecodePng(g, e->want, &d->img, d->why, sizeof d->why, &d->noMemory, &d->got, scratch);
  fclose(g);
  d->state = AHEAD_READY;
}

// The first entry nobody has begun, when another picture may be held; -1 if none.
int nextWaiting(PhotoAhead *a) {
  if (a->held >= AHEAD_PHOTOS) return -1;
  for (size_t i = (size_t)a->next; i < a->entries.size(); i++)
    if (a->entries[i].state == AHEAD_WAITING) return (int)i;
  return -1;
}

// Decodes entry i for the reader, with the lock held on entry and on return; side 0 is the
// worker, 1 the reader.
void decodeHeld(PhotoAhead *a, int i, int side, std::unique_lock<std::mutex> &hold) {
  Entry &e = a->entries[i];
  e.state = AHEAD_BUSY;
  a->held++;
  hold.unlock();
  Decoded d;
  decodeEntry(&e, a->scratch[side], &d);
  hold.lock();
  e.state = d.state;
  e.img = d.img;
  e.noMemory = d.noMemory;
  e.got = d.got;
  memcpy(e.why, d.why, sizeof e.why);
  // The reader went past it meanwhile (a camera stops at its first failure); a->next - 1
  // is the one the reader takes, which may be this one.
  if (i + 1 < a->next && e.state == AHEAD_READY) {
    imgDestroyBytes(e.img);
    e.img = nullptr;
    e.state = AHEAD_LEFT;
  }
  if (e.state != AHEAD_READY) a->held--;
  a->changed.notify_all();
}

void work(PhotoAhead *a) {
  std::unique_lock<std::mutex> hold(a->lock);
  for (;;) {
    int i = -1;
    a->changed.wait(hold, [&] { return a->stop || (i = nextWaiting(a)) >= 0; });
    if (a->stop) break;
    decodeHeld(a, i, 0, hold);
  }
}

}  // namespace

int aheadDecodePng(FILE *f, AheadSize want, ImageBytes **img, char *why, size_t whySize, int *noMemory, AheadSize *got,
                   PngScratch *scratch) {
  *img = nullptr;
  *noMemory = 0;
  *got = want;
  why[0] = 0;
  // A header that claims a huge picture costs nothing: only a photograph of the camera's
  // size is inflated.
  AheadSize header;
  if (pngSize(f, &header.width, &header.height) && (header.width != want.width || header.height != want.height)) {
    *got = header;
    return 0;
  }
  PngPicture picture;
  if (!pngRead(f, &picture, why, whySize, PNG_BGR_BOTTOM_UP, scratch)) return 0;
  *img = (ImageBytes *)malloc(sizeof(ImageBytes));
  if (!*img) {
    pngRelease(&picture);
    *noMemory = 1;
    return 0;
  }
  **img = ImageBytes{picture.width, picture.height, picture.rgb};
  return 1;
}

PhotoAhead *aheadStart(const char *const *patterns, const AheadSize *sizes, int count, const int *angles,
                       int angleCount) {
  if (count <= 0 || angleCount <= 0) return nullptr;
  // A BMP data set (or none at all) needs no worker.
  char bmp[RUN_PATH_SIZE], png[RUN_PATH_SIZE];
  snprintf(bmp, sizeof bmp, patterns[0], angles[0]);
  int notRegular;
  FILE *f = fileOpenRegular(bmp, "rb", &notRegular);
  if (f) fclose(f);
  if (f || notRegular || !dsPngName(bmp, png, sizeof png)) return nullptr;
  PhotoAhead *a = new (std::nothrow) PhotoAhead;
  if (!a) return nullptr;
  a->scratch[0] = pngScratchCreate();
  a->scratch[1] = pngScratchCreate();
  try {
    a->held = 0;
    a->next = 0;
    a->stop = 0;
    for (int k = 0; k < angleCount; k++)
      for (int i = 0; i < count; i++) {
        snprintf(bmp, sizeof bmp, patterns[i], angles[k]);
        Entry e = {bmp, "", sizes[i], AHEAD_LEFT, nullptr, "", 0, sizes[i]};
        if (dsPngName(bmp, png, sizeof png)) {
          e.png = png;
          e.state = AHEAD_WAITING;
        }
        a->entries.push_back(e);
      }
    a->worker = std::thread(work, a);
  } catch (const std::exception &) {
    // std::bad_alloc, or std::system_error for the thread: the reader reads alone.
    pngScratchDestroy(a->scratch[0]);
    pngScratchDestroy(a->scratch[1]);
    delete a;
    return nullptr;
  }
  return a;
}

int aheadTake(PhotoAhead *a, const char *png, ImageBytes **img, char *why, size_t whySize, int *noMemory,
              AheadSize *got) {
  if (!a) return -1;
  std::unique_lock<std::mutex> hold(a->lock);
  size_t i = (size_t)a->next;
  while (i < a->entries.size() && !(a->entries[i].state != AHEAD_LEFT && a->entries[i].png == png)) i++;
  if (i == a->entries.size()) return -1;
  // The entries passed over will not be read: their pictures go (one being made goes when
  // it is done).
  for (size_t k = (size_t)a->next; k < i; k++) {
    Entry &x = a->entries[k];
    if (x.state == AHEAD_WAITING) x.state = AHEAD_LEFT;
    if (x.state != AHEAD_READY) continue;
    imgDestroyBytes(x.img);
    x.img = nullptr;
    x.state = AHEAD_LEFT;
    a->held--;
  }
  a->next = (int)i + 1;
  a->changed.notify_all();
  Entry *e = &a->entries[i];
  if (e->state == AHEAD_WAITING) {
    e->state = AHEAD_LEFT;
    return -1;
  }
  // While the worker decodes this one, the next that nobody has begun is decoded here.
  while (e->state == AHEAD_BUSY) {
    const int j = nextWaiting(a);
    if (j >= 0) decodeHeld(a, j, 1, hold);
    else a->changed.wait(hold);
  }
  if (e->state != AHEAD_READY) return -1;
  *img = e->img;
  *noMemory = e->noMemory;
  *got = e->got;
  snprintf(why, whySize, "%s", e->why);
  e->img = nullptr;
  e->state = AHEAD_LEFT;
  a->held--;
  a->changed.notify_all();
  return *img != nullptr;
}

PngScratch *aheadReaderScratch(PhotoAhead *a) { return a ? a->scratch[1] : nullptr; }

void aheadStop(PhotoAhead *a) {
  if (!a) return;
  {
    std::lock_guard<std::mutex> hold(a->lock);
    a->stop = 1;
  }
  a->changed.notify_all();
  a->worker.join();
  for (Entry &e : a->entries) imgDestroyBytes(e.img);
  pngScratchDestroy(a->scratch[0]);
  pngScratchDestroy(a->scratch[1]);
  delete a;
}
