#include "reconstruct/photo.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "formats/file.h"
#include "formats/quote.h"
#include "reconstruct/ahead.h"

namespace {

const char *const PHOTO_MSG_UNREADABLE = "ERRO: nao foi possivel ler a imagem \"%s\".\n";
const char *const PHOTO_MSG_CANNOT_OPEN = "ERRO: nao foi possivel ler a imagem \"%s\": %s.\n";
const char *const PHOTO_NOT_REGULAR = "nao e um arquivo comum";
const char *const PHOTO_MSG_SIZE = "ERRO: a imagem \"%s\" tem %d x %d pixels; a camera espera %d x %d.\n";
const char *const PHOTO_MSG_PNG = "pngRead: %s.\n";

// Reads the PNG that stands in for a missing BMP, or takes it from ahead's worker; null
// after its messages. One of another size than the camera's is refused from its header.
ImageBytes *readPng(FILE *f, const char *name, int angle, PhotoSize size, PhotoAhead *ahead) {
  ImageBytes *img = nullptr;
  char why[256] = "";
  int noMemory = 0;
  const AheadSize want = {size.width, size.height};
  AheadSize got = want;
  int ok = aheadTake(ahead, name, &img, why, sizeof why, &noMemory, &got);
  if (ok < 0) ok = aheadDecodePng(f, want, &img, why, sizeof why, &noMemory, &got, aheadReaderScratch(ahead));
  if (ok) return img;
  if (noMemory) {
    runNoMemory(angle);
    return nullptr;
  }
  if (got.width != want.width || got.height != want.height) {
    runError(PHOTO_MSG_SIZE, Quoted(name).c_str(), got.width, got.height, want.width, want.height);
    return nullptr;
  }
  runError(PHOTO_MSG_PNG, why);
  runError(PHOTO_MSG_UNREADABLE, Quoted(name).c_str());
  return nullptr;
}

}  // namespace

PhotoSize photoSizeOf(const CameraModel *camera) { return PhotoSize{camera->width, camera->height}; }

ImageBytes *photoRead(const char *pattern, int angle, PhotoSize size, PhotoAhead *ahead) {
  char name[RUN_PATH_SIZE];
  snprintf(name, sizeof name, pattern, angle);
  int notRegular;
  FILE *f = fileOpenRegular(name, "rb", &notRegular);
  // A camera that writes PNG: the ".png" of the same name where the ".bmp" is missing.
  char png[RUN_PATH_SIZE];
  const int missing = !f && !notRegular && errno == ENOENT;
  if (missing && dsPngName(name, png, sizeof png)) {
    int pngNotRegular;
    FILE *g = fileOpenRegular(png, "rb", &pngNotRegular);
    if (g || pngNotRegular || errno != ENOENT) {
      if (!g) {
        runError(PHOTO_MSG_CANNOT_OPEN, Quoted(png).c_str(), pngNotRegular ? PHOTO_NOT_REGULAR : strerror(errno));
        return nullptr;
      }
      ImageBytes *img = readPng(g, png, angle, size, ahead);
      fclose(g);
      if (!img) return nullptr;
      if (img->width != size.width || img->height != size.height) {
        runError(PHOTO_MSG_SIZE, Quoted(png).c_str(), img->width, img->height, size.width, size.height);
        imgDestroyBytes(img);
        return nullptr;
      }
      return img;
    }
    errno = ENOENT;  // neither is there: the BMP's name is the one to give
  }
  if (!f) {
    runError(PHOTO_MSG_CANNOT_OPEN, Quoted(name).c_str(), notRegular ? PHOTO_NOT_REGULAR : strerror(errno));
    return nullptr;
  }
  ImageBytes *img = imgReadBMPBytesStream(f);
  fclose(f);
  if (!img) {
    // The reader has said why.
    runError(PHOTO_MSG_UNREADABLE, Quoted(name).c_str());
    return nullptr;
  }
  // The cameras' intrinsics hold for their own picture size only: another size would
  // decode, and triangulate to points off the surface.
  if (img->width != size.width || img->height != size.height) {
    runError(PHOTO_MSG_SIZE, Quoted(name).c_str(), img->width, img->height, size.width, size.height);
    imgDestroyBytes(img);
    return nullptr;
  }
  return img;
}

void photoReleaseCamera(ImageBytes *photos[DS_CAMERA_PHOTOS]) {
  for (int p = 0; p < DS_CAMERA_PHOTOS; p++) {
    imgDestroyBytes(photos[p]);
    photos[p] = nullptr;
  }
}

int photoReadCamera(const char *const patterns[DS_CAMERA_PHOTOS], int angle, PhotoSize size,
                    ImageBytes *photos[DS_CAMERA_PHOTOS], PhotoAhead *ahead) {
  for (int p = 0; p < DS_CAMERA_PHOTOS; p++) photos[p] = nullptr;
  for (int p = 0; p < DS_CAMERA_PHOTOS; p++) {
    photos[p] = photoRead(patterns[p], angle, size, ahead);
    if (photos[p]) continue;
    photoReleaseCamera(photos);
    return 0;
  }
  return 1;
}

int photoReadColour(const RunNames *names, const CamRig *rig, int angle, PhotoColour *photos, int camera) {
  const PhotoSize size = photoSizeOf(&rig->camera[camera]);
  *photos = PhotoColour{nullptr, nullptr};
  photos->positive = photoRead(names->patterns[camera][0], angle, size);
  if (photos->positive) photos->negative = photoRead(names->patterns[camera][1], angle, size);
  if (photos->negative) return 1;
  photoColourRelease(photos);
  return 0;
}

void photoColourRelease(PhotoColour *photos) {
  imgDestroyBytes(photos->positive);
  imgDestroyBytes(photos->negative);
  photos->positive = photos->negative = nullptr;
}
