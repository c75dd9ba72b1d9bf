#include "reconstruct/driver.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "formats/file.h"
#include "formats/ply.h"
#include "reconstruct/cam.h"
#include "reconstruct/pts.h"

const char *const DRV_INPUT_FOLDER = "cavalo";
const char *const DRV_INPUT_PATTERNS[2][DRV_CAMERA_PHOTOS] = {
    {"cavalo/Cavalo Positivo 1 Camera 1 Rotacao %03d Vertical.bmp",
     "cavalo/Cavalo Negativo 1 Camera 1 Rotacao %03d Vertical.bmp",
     "cavalo/Cavalo Positivo 2 Camera 1 Rotacao %03d Vertical.bmp",
     "cavalo/Cavalo Negativo 2 Camera 1 Rotacao %03d Vertical.bmp",
     "cavalo/Cavalo Positivo 1 Camera 1 Rotacao %03d Horizontal.bmp",
     "cavalo/Cavalo Negativo 1 Camera 1 Rotacao %03d Horizontal.bmp",
     "cavalo/Cavalo Positivo 2 Camera 1 Rotacao %03d Horizontal.bmp",
     "cavalo/Cavalo Negativo 2 Camera 1 Rotacao %03d Horizontal.bmp"},
    {"cavalo/Cavalo Positivo 1 Camera 2 Rotacao %03d Vertical.bmp",
     "cavalo/Cavalo Negativo 1 Camera 2 Rotacao %03d Vertical.bmp",
     "cavalo/Cavalo Positivo 2 Camera 2 Rotacao %03d Vertical.bmp",
     "cavalo/Cavalo Negativo 2 Camera 2 Rotacao %03d Vertical.bmp",
     "cavalo/Cavalo Positivo 1 Camera 2 Rotacao %03d Horizontal.bmp",
     "cavalo/Cavalo Negativo 1 Camera 2 Rotacao %03d Horizontal.bmp",
     "cavalo/Cavalo Positivo 2 Camera 2 Rotacao %03d Horizontal.bmp",
     "cavalo/Cavalo Negativo 2 Camera 2 Rotacao %03d Horizontal.bmp"}};

const char *const DRV_COMBINED_LIST = "pontos.txt";
const char *const DRV_PASS_LIST = "pontos_%d.txt";
const char *const DRV_COMBINED_PLY = "pontos.ply";
const char *const DRV_PASS_PLY = "pontos_%d.ply";

const char *const DRV_DIAGNOSTIC_FOLDER = "output";
const char *const DRV_DIAGNOSTIC_PATTERNS[2][3] = {
    {"output/cam1v_%d.bmp", "output/cam1h_%d.bmp", "output/cam1_points_%d.bmp"},
    {"output/cam2v_%d.bmp", "output/cam2h_%d.bmp", "output/cam2_points_%d.bmp"}};

const char *const DRV_BANNER = "Lumistrip - Deptograph\nIlvane\n\n";
const char *const DRV_PROCESSING_LINE = "Processando imagens (angulo %d)...\n";
const char *const DRV_POINTS_LINE = "Gerando lista de pontos (angulo = %d)...\n";
const char *const DRV_SUCCESS_LINE = "Programa finalizado com sucesso.\n";

// The driver's own messages (error stream); the last %s is the reason.
static const char *const DRV_MSG_NO_FOLDER = "ERRO: pasta \"%s\" nao encontrada.\n";
static const char *const DRV_MSG_UNREADABLE = "ERRO: nao foi possivel ler a imagem \"%s\".\n";
static const char *const DRV_MSG_CANNOT_OPEN = "ERRO: nao foi possivel ler a imagem \"%s\": %s.\n";
static const char *const DRV_NOT_REGULAR = "nao e um arquivo comum";
static const char *const DRV_MSG_SIZE =
    "ERRO: a imagem \"%s\" tem %d x %d pixels; a camera espera %d x %d.\n";
static const char *const DRV_MSG_NO_MEMORY = "ERRO: memoria insuficiente (angulo %d).\n";
static const char *const DRV_MSG_NO_MEMORY_FILE = "ERRO: memoria insuficiente para \"%s\".\n";
static const char *const DRV_MSG_CREATE = "ERRO: nao foi possivel criar \"%s\": %s.\n";
static const char *const DRV_MSG_WRITE = "ERRO: falha ao gravar \"%s\": %s.\n";
static const char *const DRV_MSG_REPLACE = "ERRO: nao foi possivel substituir \"%s\": %s.\n";
static const char *const DRV_MSG_CONSOLE = "ERRO: falha ao escrever na saida padrao: %s.\n";
static const char *const DRV_MSG_SUMMARY = "ERRO: %d de %d passagens falharam.\n";
static const char *const DRV_MSG_DIAGNOSTICS =
    "ERRO: imagens de diagnostico nao gravadas em %d de %d passagens.\n";
static const char *const DRV_MSG_NOTHING_REPLACED = "ERRO: nenhuma lista de pontos foi substituida.\n";
static const char *const DRV_MSG_NO_POINTS = "AVISO: nenhum ponto no angulo %d.\n";
static const char *const DRV_MSG_NO_POINTS_AT_ALL = "AVISO: nenhum ponto em toda a execucao.\n";
static const char *const DRV_MSG_CREATE_FOLDER = "ERRO: nao foi possivel criar a pasta \"%s\" (%s).\n";
static const char *const DRV_MSG_LONG_NAME = "ERRO: nome de pasta longo demais: \"%s\".\n";
// When a failure left no errno behind.
static const char *const DRV_WRITE_ERROR = "erro de escrita";

// Diagnostic images, in the working folder.
static const size_t DRV_NAME_SIZE = 256;

// Symbolic links followed from a list's name to its target, as the system allows.
static const int DRV_MAX_LINKS = 40;

// Messages on the error stream come after everything already printed on standard output.
static void drvError(const char *format, ...) __attribute__((format(printf, 1, 2)));
static void drvError(const char *format, ...) {
  fflush(stdout);
  va_list ap;
  va_start(ap, format);
  vfprintf(stderr, format, ap);
  va_end(ap);
}

static const char *reasonOf(int err) { return err ? strerror(err) : DRV_WRITE_ERROR; }

static int isFolder(const char *path) {
  struct stat st;
  return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// Reads one photograph, kept as its stored bytes, when it is a regular file of the
// camera's size; null after naming the file and why.
static ImageBytes *readPhoto(const char *pattern, int angle, DrvPhotoSize size) {
  char name[DRV_PATH_SIZE];
  snprintf(name, sizeof name, pattern, angle);
  int notRegular;
  FILE *f = fileOpenRegular(name, "rb", &notRegular);
  if (!f) {
    drvError(DRV_MSG_CANNOT_OPEN, name, notRegular ? DRV_NOT_REGULAR : strerror(errno));
    return nullptr;
  }
  ImageBytes *img = imgReadBMPBytesStream(f);
  fclose(f);
  if (!img) {
    // The reader has said why.
    drvError(DRV_MSG_UNREADABLE, name);
    return nullptr;
  }
  // The cameras' intrinsics hold for their own picture size only: another size would
  // decode, and triangulate to points off the surface.
  if (img->width != size.width || img->height != size.height) {
    drvError(DRV_MSG_SIZE, name, img->width, img->height, size.width, size.height);
    imgDestroyBytes(img);
    return nullptr;
  }
  return img;
}

// The maps of one camera, of one byte per pixel each, in one block made at the camera's
// first pair of photographs (whose size all the others share).
enum { MAP_SLIDE1, MAP_VERTICAL, MAP_HORIZONTAL, MAP_COUNT };
struct CameraMaps {
  unsigned char *block;
  size_t size;  // width x height
};

static unsigned char *mapAt(const CameraMaps *maps, int which) {
  return maps->block + (size_t)which * maps->size;
}

// Reads the positive and the negative photograph of one slide; gives 1, or 0 after naming
// the file(s) with nothing left allocated.
static int readPair(const char *positivePattern, const char *negativePattern, int angle,
                    DrvPhotoSize size, ImageBytes **positive, ImageBytes **negative) {
  *positive = readPhoto(positivePattern, angle, size);
  if (!*positive) return 0;
  *negative = readPhoto(negativePattern, angle, size);
  if (!*negative) {
    imgDestroyBytes(*positive);
    *positive = nullptr;
    return 0;
  }
  return 1;
}

// One stripe direction (patterns: slide 1 positive, negative, slide 2 positive, negative)
// into the code map `codes`, decoded along rows or along columns. The photographs stay
// stored bytes and the differences are never made: slide 1's colour classes are taken
// from its two photographs before they are released, slide 2's only where slide 1
// changes colour, and they are the classes of the difference images all the same. Every
// photograph is released as soon as it is consumed. Gives 1, or 0 after naming the
// file(s).
// Slide 2 of one direction into the code map `codes`, along rows (vertical stripes) or
// along columns (horizontal ones), from slide 1's classes already in the maps.
static void decodeSlide2(CameraMaps *maps, const ImageBytes *positive, const ImageBytes *negative,
                         int alongRows, int codes) {
  if (alongRows)
    bcslDecodeRowsBytes(mapAt(maps, MAP_SLIDE1), positive, negative, positive->width,
                        positive->height, mapAt(maps, codes));
  else
    bcslDecodeColumnsBytes(mapAt(maps, MAP_SLIDE1), positive, negative, positive->width,
                           positive->height, mapAt(maps, codes));
}

static int decodeDirection(const char *const patterns[4], int angle, int alongRows,
                           DrvPhotoSize size, CameraMaps *maps, int codes) {
  ImageBytes *positive, *negative;
  if (!readPair(patterns[0], patterns[1], angle, size, &positive, &negative)) return 0;
  if (!maps->block) {
    maps->size = (size_t)size.width * size.height;
    maps->block = (unsigned char *)malloc(MAP_COUNT * maps->size + 1);
  }
  if (maps->block) bcslClassifyBytes(positive, negative, mapAt(maps, MAP_SLIDE1));
  imgDestroyBytes(positive);
  imgDestroyBytes(negative);
  if (!maps->block) {
    drvError(DRV_MSG_NO_MEMORY, angle);
    return 0;
  }
  if (!readPair(patterns[2], patterns[3], angle, size, &positive, &negative)) return 0;
  decodeSlide2(maps, positive, negative, alongRows, codes);
  imgDestroyBytes(positive);
  imgDestroyBytes(negative);
  return 1;
}

// Black except at every crossing pixel: red 1, green vertical code / 255, blue horizontal
// code / 255.
static Image *crossingPicture(const unsigned char *vertical, const unsigned char *horizontal,
                              int width, int height) {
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

// Writes one diagnostic image (released here); gives 0, or DRV_DIAGNOSTIC_FAILED.
static int writeDiagnostic(Image *img, const char *pattern, int angle) {
  char name[DRV_NAME_SIZE];
  snprintf(name, sizeof name, pattern, angle);
  // imgWriteBMP names the file itself.
  int ok = img && imgWriteBMP(img, name);
  if (!img) drvError(DRV_MSG_NO_MEMORY, angle);
  imgDestroy(img);
  return ok ? 0 : DRV_DIAGNOSTIC_FAILED;
}

int drvDecodeCamera(const char *const patterns[DRV_CAMERA_PHOTOS], int angle, DrvPhotoSize size,
                    CrossingTable *table, const char *const diagnostics[3]) {
  CameraMaps maps = {nullptr, 0};
  int result = 0;
  // Vertical stripes along rows, then horizontal stripes along columns.
  int ok = decodeDirection(patterns, angle, 1, size, &maps, MAP_VERTICAL);
  if (ok && diagnostics)
    result |= writeDiagnostic(
        bcslBoundaryImage(mapAt(&maps, MAP_VERTICAL), size.width, size.height), diagnostics[0],
        angle);
  ok = ok && decodeDirection(patterns + 4, angle, 0, size, &maps, MAP_HORIZONTAL);
  if (ok) {
    if (diagnostics)
      result |= writeDiagnostic(
          bcslBoundaryImage(mapAt(&maps, MAP_HORIZONTAL), size.width, size.height),
          diagnostics[1], angle);
    bcslCrossingsMap(mapAt(&maps, MAP_VERTICAL), mapAt(&maps, MAP_HORIZONTAL), size.width,
                     size.height, table);
    if (diagnostics)
      result |= writeDiagnostic(crossingPicture(mapAt(&maps, MAP_VERTICAL),
                                                mapAt(&maps, MAP_HORIZONTAL), size.width,
                                                size.height),
                                diagnostics[2], angle);
  } else {
    bcslTableClear(table);
    result |= DRV_INPUT_FAILED;
  }
  free(maps.block);
  return result;
}

// ---- Both cameras of a pass on two threads ----
//
// The calling thread reads the sixteen photographs in the order drvDecodeCamera reads them,
// stopping a camera at its first failure exactly as it does, so that every message comes
// in the same order and with the same words; a second thread decodes what has been read.
// The queue carries the photographs in read order, a null where a camera stops.

static const int DRV_QUEUE_PHOTOS = 1;  // read ahead of the decoder (2.4 MB each; every
                                        // photograph more costs 600 first-touch faults)

struct PhotoQueue {
  std::mutex lock;
  std::condition_variable changed;
  ImageBytes *slot[DRV_QUEUE_PHOTOS];
  int head, count;
};

static void queuePush(PhotoQueue *q, ImageBytes *photo) {
  std::unique_lock<std::mutex> hold(q->lock);
  q->changed.wait(hold, [q] { return q->count < DRV_QUEUE_PHOTOS; });
  q->slot[(q->head + q->count) % DRV_QUEUE_PHOTOS] = photo;
  q->count++;
  q->changed.notify_all();
}

static ImageBytes *queuePop(PhotoQueue *q) {
  std::unique_lock<std::mutex> hold(q->lock);
  q->changed.wait(hold, [q] { return q->count > 0; });
  ImageBytes *photo = q->slot[q->head];
  q->head = (q->head + 1) % DRV_QUEUE_PHOTOS;
  q->count--;
  q->changed.notify_all();
  return photo;
}

// One camera as the two threads share it: the maps are made by the reading thread (where
// drvDecodeCamera makes them, so that a failure is named at the same moment).
struct QueuedCamera {
  CameraMaps maps;
  CrossingTable *table;
  int result;
};

// The reading side of one camera; gives 1 when all eight photographs were queued.
static int readQueued(const char *const patterns[DRV_CAMERA_PHOTOS], int angle, DrvPhotoSize size,
                      PhotoQueue *q, QueuedCamera *cam) {
  for (int p = 0; p < DRV_CAMERA_PHOTOS; p++) {
    ImageBytes *photo = readPhoto(patterns[p], angle, size);
    if (photo && p == 1) {
      cam->maps.size = (size_t)size.width * size.height;
      cam->maps.block = (unsigned char *)malloc(MAP_COUNT * cam->maps.size + 1);
      if (!cam->maps.block) {
        imgDestroyBytes(photo);
        drvError(DRV_MSG_NO_MEMORY, angle);
        photo = nullptr;
      }
    }
    queuePush(q, photo);
    if (!photo) return 0;
  }
  return 1;
}

// The decoding side of one camera: drvDecodeCamera's steps on the queued photographs.
static void decodeQueued(PhotoQueue *q, QueuedCamera *cam) {
  int ok = 1;
  for (int direction = 0; direction < 2 && ok; direction++) {
    const int codes = direction == 0 ? MAP_VERTICAL : MAP_HORIZONTAL;
    ImageBytes *positive = queuePop(q), *negative = positive ? queuePop(q) : nullptr;
    ok = positive && negative;
    if (ok) bcslClassifyBytes(positive, negative, mapAt(&cam->maps, MAP_SLIDE1));
    imgDestroyBytes(positive);
    imgDestroyBytes(negative);
    if (!ok) break;
    positive = queuePop(q);
    negative = positive ? queuePop(q) : nullptr;
    ok = positive && negative;
    if (ok) decodeSlide2(&cam->maps, positive, negative, direction == 0, codes);
    if (ok && direction == 1)
      bcslCrossingsMap(mapAt(&cam->maps, MAP_VERTICAL), mapAt(&cam->maps, MAP_HORIZONTAL),
                       positive->width, positive->height, cam->table);
    imgDestroyBytes(positive);
    imgDestroyBytes(negative);
  }
  if (!ok) {
    bcslTableClear(cam->table);
    cam->result = DRV_INPUT_FAILED;
  }
  free(cam->maps.block);
  cam->maps.block = nullptr;
}

static void decodeQueuedCameras(PhotoQueue *q, QueuedCamera *cams) {
  decodeQueued(q, &cams[0]);
  decodeQueued(q, &cams[1]);
}

// Both cameras of a pass: read here, decoded on a second thread. Gives the two cameras'
// drvDecodeCamera results.
static void decodeBothCameras(const DrvNames *names, const DrvPhotoSize sizes[2], int angle,
                              CrossingTable *tables[2], int results[2]) {
  PhotoQueue q;
  q.head = q.count = 0;
  QueuedCamera cams[2];
  for (int c = 0; c < 2; c++) cams[c] = QueuedCamera{{nullptr, 0}, tables[c], 0};
  std::thread decoder(decodeQueuedCameras, &q, cams);
  for (int c = 0; c < 2; c++) readQueued(names->patterns[c], angle, sizes[c], &q, &cams[c]);
  decoder.join();
  for (int c = 0; c < 2; c++) results[c] = cams[c].result;
}

int drvDecodeCameraIn(const char *dir, int camera, int angle, CrossingTable *table,
                      Image **vertical, Image **horizontal) {
  *vertical = *horizontal = nullptr;
  // The folder goes in front of each pattern, its '%' doubled so that only the angle is
  // formatted.
  std::string prefix;
  for (const char *p = dir; *p; p++) prefix += *p == '%' ? std::string("%%") : std::string(1, *p);
  std::string names[DRV_CAMERA_PHOTOS];
  const char *patterns[DRV_CAMERA_PHOTOS];
  for (int p = 0; p < DRV_CAMERA_PHOTOS; p++) {
    names[p] = prefix + "/" + DRV_INPUT_PATTERNS[camera][p];
    patterns[p] = names[p].c_str();
  }
  const CamRig rig = camBuiltInRig();
  const DrvPhotoSize size = {rig.camera[camera].width, rig.camera[camera].height};
  CameraMaps maps = {nullptr, 0};
  int ok = decodeDirection(patterns, angle, 1, size, &maps, MAP_VERTICAL) &&
           decodeDirection(patterns + 4, angle, 0, size, &maps, MAP_HORIZONTAL);
  bcslTableClear(table);
  if (ok) {
    bcslCrossingsMap(mapAt(&maps, MAP_VERTICAL), mapAt(&maps, MAP_HORIZONTAL), size.width,
                     size.height, table);
    *vertical = bcslBoundaryImage(mapAt(&maps, MAP_VERTICAL), size.width, size.height);
    *horizontal = bcslBoundaryImage(mapAt(&maps, MAP_HORIZONTAL), size.width, size.height);
  }
  free(maps.block);
  if (ok && (!*vertical || !*horizontal)) {
    drvError(DRV_MSG_NO_MEMORY, angle);
    ok = 0;
  }
  return ok ? 0 : DRV_INPUT_FAILED;
}

// ---- Point lists ----

int drvListName(const DrvNames *names, int angle, char *name, size_t size) {
  int n = angle == DRV_ALL_ANGLES ? snprintf(name, size, "%s", names->combinedList)
                                  : snprintf(name, size, names->passList, angle);
  return n >= 0 && (size_t)n < size;
}

// The file that name leads to through symbolic links: name itself when it is no link or
// does not exist, and the missing file a dangling link names. Gives 1, or 0 with errno.
static int resolveTarget(const char *name, char *target, size_t size) {
  int n = snprintf(target, size, "%s", name);
  if (n < 0 || (size_t)n >= size) {
    errno = ENAMETOOLONG;
    return 0;
  }
  for (int hops = 0;; hops++) {
    struct stat st;
    // Any other failure to look is left to the opening, which names it.
    if (lstat(target, &st) != 0 || !S_ISLNK(st.st_mode)) return 1;
    if (hops == DRV_MAX_LINKS) {
      errno = ELOOP;
      return 0;
    }
    char link[DRV_PATH_SIZE];
    ssize_t len = readlink(target, link, sizeof link);
    if (len < 0) return 0;
    if ((size_t)len >= sizeof link) {
      errno = ENAMETOOLONG;
      return 0;
    }
    link[len] = '\0';
    // A relative link is read from the folder that holds it.
    const char *slash = strrchr(target, '/');
    size_t keep = link[0] == '/' || !slash ? 0 : (size_t)(slash - target) + 1;
    if (keep + (size_t)len >= size) {
      errno = ENAMETOOLONG;
      return 0;
    }
    memcpy(target + keep, link, (size_t)len + 1);
  }
}

// A special file (a device, a FIFO) is written in place; a FIFO without a reader is refused
// (ENXIO) rather than waited for. Gives the descriptor, or -1 with errno.
static int openInPlace(const char *target) {
  int fd = open(target, O_WRONLY | O_TRUNC | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

// A new file beside target with the permissions that a fresh file gets, or those of the
// file it replaces (mode, or -1 for none). Gives the descriptor, or -1 with errno.
static int openTemporary(const char *target, int mode, char *temp, size_t size) {
  const char *slash = strrchr(target, '/');
  int dirLen = slash ? (int)(slash - target) + 1 : 0;
  for (int attempt = 0; attempt < 100; attempt++) {
    int n = snprintf(temp, size, "%.*s.%s.%ld.%d", dirLen, target, target + dirLen,
                     (long)getpid(), attempt);
    if (n < 0 || (size_t)n >= size) {
      errno = ENAMETOOLONG;
      break;
    }
    int fd = open(temp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      if (mode >= 0) fchmod(fd, (mode_t)mode);
      return fd;
    }
    if (errno != EEXIST) break;
  }
  temp[0] = '\0';
  return -1;
}

// drvListOpen with list->name already formatted (named 0: it did not fit).
static int openNamed(int named, DrvList *list) {
  list->f = nullptr;
  list->temp[0] = '\0';
  list->target[0] = '\0';
  int fd = -1;
  if (!named) {
    errno = ENAMETOOLONG;
  } else if (resolveTarget(list->name, list->target, sizeof list->target)) {
    struct stat st;
    const int exists = stat(list->target, &st) == 0;
    if (exists && !S_ISREG(st.st_mode))
      fd = openInPlace(list->target);
    // A list that could not be written over is not replaced either.
    else if (!exists || access(list->target, W_OK) == 0)
      fd = openTemporary(list->target, exists ? (int)(st.st_mode & 07777) : -1, list->temp,
                         sizeof list->temp);
  }
  if (fd >= 0) {
    list->f = fdopen(fd, "w");
    if (!list->f) close(fd);
  }
  if (!list->f) {
    const char *why = strerror(errno);
    if (list->temp[0]) unlink(list->temp);
    list->temp[0] = '\0';
    drvError(DRV_MSG_CREATE, list->name, why);
    return 0;
  }
  return 1;
}

int drvListOpen(const DrvNames *names, int angle, DrvList *list) {
  return openNamed(drvListName(names, angle, list->name, sizeof list->name), list);
}

int drvListClose(DrvList *list) {
  if (!list->f) return 1;
  FILE *f = list->f;
  list->f = nullptr;
  errno = 0;
  int ok = fflush(f) == 0 && !ferror(f);
  int err = errno;
  if (fclose(f) != 0 && ok) {
    ok = 0;
    err = errno;
  }
  if (!ok) drvError(DRV_MSG_WRITE, list->name, reasonOf(err));
  return ok;
}

int drvListCommit(DrvList *list) {
  if (!drvListClose(list)) {
    drvListDiscard(list);
    return 0;
  }
  if (list->temp[0] && rename(list->temp, list->target) != 0) {
    drvError(DRV_MSG_REPLACE, list->name, strerror(errno));
    drvListDiscard(list);
    return 0;
  }
  list->temp[0] = '\0';
  return 1;
}

void drvListDiscard(DrvList *list) {
  if (list->f) fclose(list->f);
  list->f = nullptr;
  if (list->temp[0]) unlink(list->temp);
  list->temp[0] = '\0';
}

// ---- The run ----

static int sampleColours(const DrvNames *names, const CamRig *rig, int angle,
                         const CrossingTable *table1, PtsColour colours[BCSL_TABLE_SIZE]);

int drvRunPass(const DrvNames *names, const CamRig *rig, int angle, CrossingTable *table1,
               CrossingTable *table2, FILE *combined, DrvList *pass, int diagnostics,
               DrvPassResult *result, int threads, PtsScan *scan) {
  *result = DrvPassResult{0, 0, 0};
  if (!drvListOpen(names, angle, pass)) return 1;
  bcslTableClear(table1);
  bcslTableClear(table2);
  printf(DRV_PROCESSING_LINE, angle);
  CrossingTable *tables[2] = {table1, table2};
  const DrvPhotoSize sizes[2] = {{rig->camera[0].width, rig->camera[0].height},
                                  {rig->camera[1].width, rig->camera[1].height}};
  int results[2];
  if (threads > 1 && !diagnostics) {
    decodeBothCameras(names, sizes, angle, tables, results);
  } else {
    for (int c = 0; c < 2; c++)
      results[c] = drvDecodeCamera(names->patterns[c], angle, sizes[c], tables[c],
                                   diagnostics ? DRV_DIAGNOSTIC_PATTERNS[c] : nullptr);
  }
  for (int r : results) {
    if (r & DRV_INPUT_FAILED) result->inputFailed = 1;
    if (r & DRV_DIAGNOSTIC_FAILED) result->diagnosticFailed = 1;
  }
  PtsColour colours[BCSL_TABLE_SIZE];
  if (scan && !result->inputFailed && !sampleColours(names, rig, angle, table1, colours)) {
    result->inputFailed = 1;
    bcslTableClear(table1);
  }
  printf(DRV_POINTS_LINE, angle);
  int points = ptsGenerateColoured(table1, table2, angle, rig, combined, pass->f,
                                   scan ? colours : nullptr, scan);
  if (points < 0) {
    const char *why = strerror(errno);
    drvError(DRV_MSG_WRITE, ferror(pass->f) ? pass->name : names->combinedList, why);
    drvListDiscard(pass);
    return 1;
  }
  if (!drvListClose(pass)) {
    drvListDiscard(pass);
    return 1;
  }
  result->points = points;
  // A failed pass has already said why it has no points.
  if (points == 0 && !result->inputFailed) drvError(DRV_MSG_NO_POINTS, angle);
  return 0;
}

// ---- The dense pass ----

static const char *const DRV_MSG_DENSE =
    "angulo %d: %d pontos; rejeitados: %d em faixas estreitas, %d sem par, %d codigo horizontal diferente, "
    "%d ambiguos, %d raios separados, %d fora do plano da faixa, %d fora de ordem, "
    "%d isolados\n";

static void releaseCamera(ImageBytes *photos[DRV_CAMERA_PHOTOS]) {
  for (int p = 0; p < DRV_CAMERA_PHOTOS; p++) {
    imgDestroyBytes(photos[p]);
    photos[p] = nullptr;
  }
}

// Reads the eight photographs of one camera in order, checking them as drvDecodeCamera
// does; gives 1, or 0 after naming the file with nothing kept.
static int readCamera(const char *const patterns[DRV_CAMERA_PHOTOS], int angle, DrvPhotoSize size,
                      ImageBytes *photos[DRV_CAMERA_PHOTOS]) {
  for (int p = 0; p < DRV_CAMERA_PHOTOS; p++) photos[p] = nullptr;
  for (int p = 0; p < DRV_CAMERA_PHOTOS; p++) {
    photos[p] = readPhoto(patterns[p], angle, size);
    if (photos[p]) continue;
    releaseCamera(photos);
    return 0;
  }
  return 1;
}

struct DenseCamera {
  ImageBytes *photos[DRV_CAMERA_PHOTOS];
  int read;      // all eight photographs read
  EdgeSet *set;  // null after a failure
};

static void decodeDense(DenseCamera *cam, const EdgeParams *p) {
  cam->set = cam->read ? edgeDecodeCamera(cam->photos, p) : nullptr;
  releaseCamera(cam->photos);
}

// Writes the kept points, and keeps each in scan (when given) with its colour at its
// camera-1 sample in photos; gives their number, or -1 when a write fails.
static int writeDense(const MatchResult *r, const CamRig *rig, int angle, FILE *combined, FILE *pass,
                      PtsScan *scan, const DrvColourPhotos *photos) {
  const Matrix align = camRigAlignment(rig, angle);
  int count = 0;
  for (int i = 0; i < r->count; i++) {
    const MatchPoint &m = r->points[i];
    if (m.verdict != MATCH_KEPT) continue;
    if (!ptsWritePoint(m.p, &align, combined, pass)) return -1;
    if (scan) ptsScanAdd(scan, m.p, ptsPointColour(photos->positive, photos->negative, m.x1, m.y1));
    count++;
  }
  return count;
}

int drvRunDensePass(const DrvNames *names, const CamRig *rig, int angle, FILE *combined,
                    DrvList *pass, const DrvOptions *options, DrvPassResult *result, PtsScan *scan) {
  *result = DrvPassResult{0, 0, 0};
  if (!drvListOpen(names, angle, pass)) return 1;
  printf(DRV_PROCESSING_LINE, angle);
  // Photographs are read in the default run's order, so that its messages come in the
  // same order; camera 1 is decoded while camera 2's photographs are read.
  DenseCamera cams[2];
  std::thread worker;
  for (int c = 0; c < 2; c++) {
    const DrvPhotoSize size = {rig->camera[c].width, rig->camera[c].height};
    cams[c].set = nullptr;
    cams[c].read = readCamera(names->patterns[c], angle, size, cams[c].photos);
    if (c == 0 && options->threads > 1)
      worker = std::thread(decodeDense, &cams[0], &options->edge);
    else
      decodeDense(&cams[c], &options->edge);
  }
  if (worker.joinable()) worker.join();
  printf(DRV_POINTS_LINE, angle);
  int ok = cams[0].set && cams[1].set;
  if (!ok && cams[0].read && cams[1].read) drvError(DRV_MSG_NO_MEMORY, angle);
  if (!ok) result->inputFailed = 1;
  MatchResult r;
  memset(&r, 0, sizeof r);
  const CameraModel m1 = rig->camera[0], m2 = rig->camera[1];
  if (ok && !matchCameras(cams[0].set, cams[1].set, camView(m1, m2, 1), camView(m1, m2, 2),
                          &options->match, &r)) {
    drvError(DRV_MSG_NO_MEMORY, angle);
    result->inputFailed = 1;
  }
  edgeSetDestroy(cams[0].set);
  edgeSetDestroy(cams[1].set);
  // The colours' pair is read again (from the page cache) rather than kept through the
  // decoding; a pass whose pair cannot be read keeps no point, in the lists as in scan.
  DrvColourPhotos photos = {nullptr, nullptr};
  if (scan && !result->inputFailed && !drvReadColourPhotos(names, rig, angle, &photos)) {
    result->inputFailed = 1;
    r.count = 0;
  }
  const int written = writeDense(&r, rig, angle, combined, pass->f, result->inputFailed ? nullptr : scan, &photos);
  drvColourPhotosRelease(&photos);
  matchResultDestroy(&r);
  if (written < 0) {
    const char *why = strerror(errno);
    drvError(DRV_MSG_WRITE, ferror(pass->f) ? pass->name : names->combinedList, why);
    drvListDiscard(pass);
    return 1;
  }
  if (ok)
    drvError(DRV_MSG_DENSE, angle, written, r.verdicts[MATCH_CROWDED], r.verdicts[MATCH_NONE],
             r.verdicts[MATCH_LABEL], r.verdicts[MATCH_AMBIGUOUS], r.verdicts[MATCH_RAYS],
             r.verdicts[MATCH_PLANE], r.verdicts[MATCH_ORDER], r.verdicts[MATCH_ISOLATED]);
  if (!drvListClose(pass)) {
    drvListDiscard(pass);
    return 1;
  }
  result->points = written;
  if (written == 0 && !result->inputFailed) drvError(DRV_MSG_NO_POINTS, angle);
  return 0;
}

DrvOptions drvDefaultOptions() {
  DrvOptions o;
  o.inputFolder = DRV_INPUT_FOLDER;
  o.outputFolder = nullptr;
  o.rig = camBuiltInRig();
  o.dense = 0;
  o.threads = DRV_MAX_THREADS;
  o.edge = edgeDefaults();
  o.match = matchDefaults();
  o.ply = 0;
  return o;
}

// folder + "/" + name into out (size DRV_PATH_SIZE), the folder's '%' doubled when the
// result is a pattern; gives 0 when it does not fit.
static int joinName(char *out, const char *folder, const char *name, int pattern) {
  size_t n = 0;
  for (const char *p = folder; *p; p++) {
    if (n + 2 >= (size_t)DRV_PATH_SIZE) return 0;
    if (*p == '%' && pattern) out[n++] = '%';
    out[n++] = *p;
  }
  return snprintf(out + n, DRV_PATH_SIZE - n, "/%s", name) < (int)(DRV_PATH_SIZE - n);
}

int drvNames(const DrvOptions *options, DrvNames *names) {
  // The patterns name their file after the default folder and its separator.
  const size_t skip = strlen(DRV_INPUT_FOLDER) + 1;
  for (int c = 0; c < 2; c++) {
    for (int p = 0; p < DRV_CAMERA_PHOTOS; p++) {
      if (!joinName(names->photo[c][p], options->inputFolder, DRV_INPUT_PATTERNS[c][p] + skip, 1))
        return 0;
      names->patterns[c][p] = names->photo[c][p];
    }
  }
  if (!options->outputFolder) {
    snprintf(names->passList, sizeof names->passList, "%s", DRV_PASS_LIST);
    snprintf(names->combinedList, sizeof names->combinedList, "%s", DRV_COMBINED_LIST);
    snprintf(names->passPly, sizeof names->passPly, "%s", DRV_PASS_PLY);
    snprintf(names->combinedPly, sizeof names->combinedPly, "%s", DRV_COMBINED_PLY);
    return 1;
  }
  return joinName(names->passList, options->outputFolder, DRV_PASS_LIST, 1) &&
         joinName(names->combinedList, options->outputFolder, DRV_COMBINED_LIST, 0) &&
         joinName(names->passPly, options->outputFolder, DRV_PASS_PLY, 1) &&
         joinName(names->combinedPly, options->outputFolder, DRV_COMBINED_PLY, 0);
}

int drvMissingAngle(const DrvNames *names, const CamRig *rig) {
  char name[DRV_PATH_SIZE];
  struct stat st;
  for (int i = 0; i < rig->angleCount; i++) {
    const int angle = camRigAngle(rig, i);
    int found = 0;
    for (int c = 0; c < 2 && !found; c++) {
      for (int p = 0; p < DRV_CAMERA_PHOTOS && !found; p++) {
        snprintf(name, sizeof name, names->patterns[c][p], angle);
        found = stat(name, &st) == 0;
      }
    }
    if (!found) return angle;
  }
  return -1;
}

// Everything a run keeps from its first pass to its end: its names, the two tables
// (41 KB), and the lists waiting to be put in place, one per angle of the rig. With --ply
// also the scan's points, where each pass's begin (first[i], first[passCount] the count),
// and the PLY files (the passes', then the combined one); else these are null.
struct RunState {
  DrvNames names;
  CrossingTable tables[2];
  DrvList combined;
  DrvList *passes;
  int passCount;
  PtsScan *scan;
  size_t *first;
  DrvList *plys;
};

static void discardLists(RunState *run) {
  drvListDiscard(&run->combined);
  for (int i = 0; i < run->passCount; i++) drvListDiscard(&run->passes[i]);
  if (run->plys)
    for (int i = 0; i <= run->passCount; i++) drvListDiscard(&run->plys[i]);
}

static int runPasses(RunState *run, const DrvOptions *options, int diagnostics) {
  const CamRig *rig = &options->rig;
  const int passes = rig->angleCount;
  if (!drvListOpen(&run->names, DRV_ALL_ANGLES, &run->combined)) return 1;
  int failedPasses = 0, diagnosticPasses = 0;
  long points = 0;
  for (int i = 0; i < passes; i++) {
    DrvPassResult r;
    const int angle = camRigAngle(rig, i);
    const int stop =
        options->dense
            ? drvRunDensePass(&run->names, rig, angle, run->combined.f, &run->passes[i], options, &r,
                              run->scan)
            : drvRunPass(&run->names, rig, angle, &run->tables[0], &run->tables[1], run->combined.f,
                         &run->passes[i], diagnostics, &r, options->threads, run->scan);
    if (stop != 0) return 1;
    if (run->scan) {
      if (run->scan->failed) {
        drvError(DRV_MSG_NO_MEMORY, angle);
        return 1;
      }
      run->first[i + 1] = run->scan->count;
    }
    failedPasses += r.inputFailed;
    diagnosticPasses += r.diagnosticFailed;
    points += r.points;
  }
  if (!drvListClose(&run->combined)) return 1;
  if (failedPasses < passes) {
    if (run->scan && !drvPlyWrite(&run->names, rig, run->scan, run->first, run->plys)) return 1;
    // All or nothing: the pass lists in angle order, then the combined list, then the PLY
    // files in the same order.
    for (int i = 0; i < passes; i++)
      if (!drvListCommit(&run->passes[i])) return 1;
    if (!drvListCommit(&run->combined)) return 1;
    if (run->plys)
      for (int i = 0; i <= passes; i++)
        if (!drvListCommit(&run->plys[i])) return 1;
    if (points == 0) drvError("%s", DRV_MSG_NO_POINTS_AT_ALL);
  }
  if (failedPasses > 0) drvError(DRV_MSG_SUMMARY, failedPasses, passes);
  if (diagnosticPasses > 0) drvError(DRV_MSG_DIAGNOSTICS, diagnosticPasses, passes);
  if (failedPasses == passes) drvError("%s", DRV_MSG_NOTHING_REPLACED);
  if (failedPasses > 0 || diagnosticPasses > 0) return 1;
  fputs(DRV_SUCCESS_LINE, stdout);
  return 0;
}

static void plyRelease(RunState *run) {
  ptsScanDestroy(run->scan);
  free(run->first);
  free(run->plys);
}

// A console that could not be written to (a full disk, a closed pipe) fails the run.
static int checkConsole(int status) {
  errno = 0;
  int flushed = fflush(stdout) == 0;
  int err = errno;
  if (flushed && !ferror(stdout)) return status;
  fprintf(stderr, DRV_MSG_CONSOLE, flushed ? DRV_WRITE_ERROR : reasonOf(err));
  return 1;
}

int drvRun(const DrvOptions *options) {
  const CamRig *rig = &options->rig;
  // Nothing is created when there is nothing to read.
  if (!isFolder(options->inputFolder)) {
    drvError(DRV_MSG_NO_FOLDER, options->inputFolder);
    return checkConsole(1);
  }
  RunState *run = (RunState *)calloc(1, sizeof(RunState));
  DrvList *passes = (DrvList *)calloc((size_t)rig->angleCount, sizeof(DrvList));
  if (run && passes && options->ply) {
    run->scan = ptsScanCreate();
    run->first = (size_t *)calloc((size_t)rig->angleCount + 1, sizeof(size_t));
    run->plys = (DrvList *)calloc((size_t)rig->angleCount + 1, sizeof(DrvList));
  }
  if (!run || !passes || (options->ply && (!run->scan || !run->first || !run->plys))) {
    drvError(DRV_MSG_NO_MEMORY, rig->firstAngle);
    if (run) plyRelease(run);
    free(run);
    free(passes);
    return checkConsole(1);
  }
  run->passes = passes;
  run->passCount = rig->angleCount;
  const int diagnostics = isFolder(DRV_DIAGNOSTIC_FOLDER);
  std::error_code ec;
  int status = 1;
  if (!drvNames(options, &run->names)) {
    drvError(DRV_MSG_LONG_NAME, options->outputFolder ? options->outputFolder : options->inputFolder);
  } else if (options->outputFolder && !isFolder(options->outputFolder) &&
             !std::filesystem::create_directories(options->outputFolder, ec)) {
    drvError(DRV_MSG_CREATE_FOLDER, options->outputFolder, ec.message().c_str());
  } else {
    fputs(DRV_BANNER, stdout);
    status = runPasses(run, options, diagnostics);
  }
  // Whatever was not put in place goes (nothing, after a complete run).
  discardLists(run);
  plyRelease(run);
  free(run->passes);
  free(run);
  return checkConsole(status);
}

// ---- PLY files ----

int drvReadColourPhotos(const DrvNames *names, const CamRig *rig, int angle,
                        DrvColourPhotos *photos) {
  const DrvPhotoSize size = {rig->camera[0].width, rig->camera[0].height};
  *photos = DrvColourPhotos{nullptr, nullptr};
  return readPair(names->patterns[0][0], names->patterns[0][1], angle, size, &photos->positive,
                  &photos->negative);
}

// The colours of table1's crossings. The pair is read once more, after the decoding, rather
// than kept from it: kept, it made four photographs alive at once during camera 1's
// decoding (4.7 MB more heap, each page faulted in) and the run about 15 % slower; read
// again, from the page cache, it costs about 5 %. Gives 1, or 0 after naming the file.
static int sampleColours(const DrvNames *names, const CamRig *rig, int angle,
                         const CrossingTable *table1, PtsColour colours[BCSL_TABLE_SIZE]) {
  DrvColourPhotos photos;
  if (!drvReadColourPhotos(names, rig, angle, &photos)) return 0;
  ptsSampleColours(table1, photos.positive, photos.negative, colours);
  drvColourPhotosRelease(&photos);
  return 1;
}

void drvColourPhotosRelease(DrvColourPhotos *photos) {
  imgDestroyBytes(photos->positive);
  imgDestroyBytes(photos->negative);
  photos->positive = photos->negative = nullptr;
}

int drvPlyName(const DrvNames *names, int angle, char *name, size_t size) {
  int n = angle == DRV_ALL_ANGLES ? snprintf(name, size, "%s", names->combinedPly)
                                  : snprintf(name, size, names->passPly, angle);
  return n >= 0 && (size_t)n < size;
}

int drvPlyOpen(const DrvNames *names, int angle, DrvList *list) {
  return openNamed(drvPlyName(names, angle, list->name, sizeof list->name), list);
}

int drvPlyWrite(const DrvNames *names, const CamRig *rig, const PtsScan *scan,
                const size_t *first, DrvList *files) {
  const int passes = rig->angleCount;
  const float gain = ptsColourGain(scan->colours, scan->count);
  int ok = gain > 0;
  if (!ok) drvError(DRV_MSG_NO_MEMORY_FILE, names->combinedPly);
  int opened = 0;
  for (int i = 0; i <= passes && ok; i++) {
    // The combined file holds every pass's block, turned into the frame of pass 0.
    const int all = i == passes, from = all ? 0 : i, to = all ? passes : i + 1;
    DrvList *file = &files[i];
    ok = drvPlyOpen(names, all ? DRV_ALL_ANGLES : camRigAngle(rig, i), file);
    if (!ok) break;
    opened = i + 1;
    errno = 0;
    ok = plyWriteHeader(file->f, first[to] - first[from]);
    for (int j = from; j < to && ok; j++) {
      const Matrix align = camRigAlignment(rig, camRigAngle(rig, j));
      ok = ptsWritePlyPoints(file->f, scan->xyz + 3 * first[j], scan->colours + first[j],
                             first[j + 1] - first[j], gain, all ? &align : nullptr);
    }
    if (!ok)
      drvError(DRV_MSG_WRITE, file->name, reasonOf(errno));
    else
      ok = drvListClose(file);
  }
  if (!ok)
    for (int i = 0; i < opened; i++) drvListDiscard(&files[i]);
  return ok;
}
