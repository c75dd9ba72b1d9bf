#include "driver.h"

#include <sys/stat.h>

#include <cstdarg>
#include <cstdlib>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "cam.h"
#include "pts.h"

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

const char *const DRV_DIAGNOSTIC_FOLDER = "output";
const char *const DRV_DIAGNOSTIC_PATTERNS[2][3] = {
    {"output/cam1v_%d.bmp", "output/cam1h_%d.bmp", "output/cam1_points_%d.bmp"},
    {"output/cam2v_%d.bmp", "output/cam2h_%d.bmp", "output/cam2_points_%d.bmp"}};

const char *const DRV_BANNER = "Lumistrip - Deptograph\nIlvane\n\n";
const char *const DRV_PROCESSING_LINE = "Processando imagens (angulo %d)...\n";
const char *const DRV_POINTS_LINE = "Gerando lista de pontos (angulo = %d)...\n";
const char *const DRV_SUCCESS_LINE = "Programa finalizado com sucesso.\n";

// The driver's own messages (error stream).
static const char *const DRV_MSG_NO_FOLDER = "ERRO: pasta \"%s\" nao encontrada.\n";
static const char *const DRV_MSG_UNREADABLE = "ERRO: nao foi possivel ler a imagem \"%s\".\n";
static const char *const DRV_MSG_SIZES =
    "ERRO: imagens de tamanhos diferentes: \"%s\" (%d x %d) e \"%s\" (%d x %d).\n";
static const char *const DRV_MSG_NO_MEMORY = "ERRO: memoria insuficiente (angulo %d).\n";
static const char *const DRV_MSG_CREATE = "ERRO: nao foi possivel criar \"%s\".\n";
static const char *const DRV_MSG_WRITE = "ERRO: falha ao gravar \"%s\".\n";
static const char *const DRV_MSG_SUMMARY = "ERRO: %d de %d passagens falharam.\n";

static const size_t DRV_NAME_SIZE = 256;

// Messages on the error stream come after everything already printed on standard output.
static void drvError(const char *format, ...) __attribute__((format(printf, 1, 2)));
static void drvError(const char *format, ...) {
  fflush(stdout);
  va_list ap;
  va_start(ap, format);
  vfprintf(stderr, format, ap);
  va_end(ap);
}

static int isFolder(const char *path) {
  struct stat st;
  return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// The first photograph read for a camera; all the others must have its size.
struct SizeReference {
  int known;
  int width, height;
  char name[DRV_NAME_SIZE];
};

// Reads one photograph, kept as its stored bytes, and checks its size against the
// camera's first; null after naming the file (or both files).
static ImageBytes *readPhoto(const char *pattern, int angle, SizeReference *ref) {
  char name[DRV_NAME_SIZE];
  snprintf(name, sizeof name, pattern, angle);
  ImageBytes *img = imgReadBMPBytes(name);
  if (!img) {
    drvError(DRV_MSG_UNREADABLE, name);
    return nullptr;
  }
  if (!ref->known) {
    ref->known = 1;
    ref->width = img->width;
    ref->height = img->height;
    snprintf(ref->name, sizeof ref->name, "%s", name);
  } else if (img->width != ref->width || img->height != ref->height) {
    drvError(DRV_MSG_SIZES, ref->name, ref->width, ref->height, name, img->width, img->height);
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
                    SizeReference *ref, ImageBytes **positive, ImageBytes **negative) {
  *positive = readPhoto(positivePattern, angle, ref);
  if (!*positive) return 0;
  *negative = readPhoto(negativePattern, angle, ref);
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
static int decodeDirection(const char *const patterns[4], int angle, int alongRows,
                           SizeReference *ref, CameraMaps *maps, int codes) {
  ImageBytes *positive, *negative;
  if (!readPair(patterns[0], patterns[1], angle, ref, &positive, &negative)) return 0;
  if (!maps->block) {
    maps->size = (size_t)ref->width * ref->height;
    maps->block = (unsigned char *)malloc(MAP_COUNT * maps->size + 1);
  }
  if (maps->block) bcslClassifyBytes(positive, negative, mapAt(maps, MAP_SLIDE1));
  imgDestroyBytes(positive);
  imgDestroyBytes(negative);
  if (!maps->block) {
    drvError(DRV_MSG_NO_MEMORY, angle);
    return 0;
  }
  if (!readPair(patterns[2], patterns[3], angle, ref, &positive, &negative)) return 0;
  if (alongRows)
    bcslDecodeRowsBytes(mapAt(maps, MAP_SLIDE1), positive, negative, ref->width, ref->height,
                        mapAt(maps, codes));
  else
    bcslDecodeColumnsBytes(mapAt(maps, MAP_SLIDE1), positive, negative, ref->width,
                           ref->height, mapAt(maps, codes));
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

int drvDecodeCamera(const char *const patterns[DRV_CAMERA_PHOTOS], int angle,
                    CrossingTable *table, const char *const diagnostics[3]) {
  SizeReference ref = {0, 0, 0, {0}};
  CameraMaps maps = {nullptr, 0};
  int result = 0;
  // Vertical stripes along rows, then horizontal stripes along columns.
  int ok = decodeDirection(patterns, angle, 1, &ref, &maps, MAP_VERTICAL);
  if (ok && diagnostics)
    result |= writeDiagnostic(
        bcslBoundaryImage(mapAt(&maps, MAP_VERTICAL), ref.width, ref.height), diagnostics[0],
        angle);
  ok = ok && decodeDirection(patterns + 4, angle, 0, &ref, &maps, MAP_HORIZONTAL);
  if (ok) {
    if (diagnostics)
      result |= writeDiagnostic(
          bcslBoundaryImage(mapAt(&maps, MAP_HORIZONTAL), ref.width, ref.height),
          diagnostics[1], angle);
    bcslCrossingsMap(mapAt(&maps, MAP_VERTICAL), mapAt(&maps, MAP_HORIZONTAL), ref.width,
                     ref.height, table);
    if (diagnostics)
      result |= writeDiagnostic(crossingPicture(mapAt(&maps, MAP_VERTICAL),
                                                mapAt(&maps, MAP_HORIZONTAL), ref.width,
                                                ref.height),
                                diagnostics[2], angle);
  } else {
    bcslTableClear(table);
    result |= DRV_INPUT_FAILED;
  }
  free(maps.block);
  return result;
}

// ---- both cameras of a pass on two threads ----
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
static int readQueued(const char *const patterns[DRV_CAMERA_PHOTOS], int angle, PhotoQueue *q,
                      QueuedCamera *cam) {
  SizeReference ref = {0, 0, 0, {0}};
  for (int p = 0; p < DRV_CAMERA_PHOTOS; p++) {
    ImageBytes *photo = readPhoto(patterns[p], angle, &ref);
    if (photo && p == 1) {
      cam->maps.size = (size_t)ref.width * ref.height;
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
    if (ok && direction == 0)
      bcslDecodeRowsBytes(mapAt(&cam->maps, MAP_SLIDE1), positive, negative, positive->width,
                          positive->height, mapAt(&cam->maps, codes));
    else if (ok)
      bcslDecodeColumnsBytes(mapAt(&cam->maps, MAP_SLIDE1), positive, negative, positive->width,
                             positive->height, mapAt(&cam->maps, codes));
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
static void decodeBothCameras(int angle, CrossingTable *tables[2], int results[2]) {
  PhotoQueue q;
  q.head = q.count = 0;
  QueuedCamera cams[2];
  for (int c = 0; c < 2; c++) cams[c] = QueuedCamera{{nullptr, 0}, tables[c], 0};
  std::thread decoder(decodeQueuedCameras, &q, cams);
  for (int c = 0; c < 2; c++) readQueued(DRV_INPUT_PATTERNS[c], angle, &q, &cams[c]);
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
  SizeReference ref = {0, 0, 0, {0}};
  CameraMaps maps = {nullptr, 0};
  int ok = decodeDirection(patterns, angle, 1, &ref, &maps, MAP_VERTICAL) &&
           decodeDirection(patterns + 4, angle, 0, &ref, &maps, MAP_HORIZONTAL);
  bcslTableClear(table);
  if (ok) {
    bcslCrossingsMap(mapAt(&maps, MAP_VERTICAL), mapAt(&maps, MAP_HORIZONTAL), ref.width,
                     ref.height, table);
    *vertical = bcslBoundaryImage(mapAt(&maps, MAP_VERTICAL), ref.width, ref.height);
    *horizontal = bcslBoundaryImage(mapAt(&maps, MAP_HORIZONTAL), ref.width, ref.height);
  }
  free(maps.block);
  if (ok && (!*vertical || !*horizontal)) {
    drvError(DRV_MSG_NO_MEMORY, angle);
    ok = 0;
  }
  return ok ? 0 : DRV_INPUT_FAILED;
}

// Closes a point list; gives 0, or 1 after naming it.
static int closeList(FILE *f, const char *name) {
  int bad = ferror(f);
  if (fclose(f) != 0 || bad) {
    drvError(DRV_MSG_WRITE, name);
    return 1;
  }
  return 0;
}

int drvRunPass(int angle, CrossingTable *table1, CrossingTable *table2, FILE *combined,
               int diagnostics, int *failed, int threads) {
  char passName[DRV_NAME_SIZE];
  snprintf(passName, sizeof passName, DRV_PASS_LIST, angle);
  FILE *pass = fopen(passName, "w");
  if (!pass) {
    drvError(DRV_MSG_CREATE, passName);
    return 1;
  }
  bcslTableClear(table1);
  bcslTableClear(table2);
  printf(DRV_PROCESSING_LINE, angle);
  CrossingTable *tables[2] = {table1, table2};
  if (threads > 1 && !diagnostics) {
    int results[2];
    decodeBothCameras(angle, tables, results);
    if (results[0] != 0 || results[1] != 0) *failed = 1;
  } else {
    for (int c = 0; c < 2; c++) {
      int r = drvDecodeCamera(DRV_INPUT_PATTERNS[c], angle, tables[c],
                              diagnostics ? DRV_DIAGNOSTIC_PATTERNS[c] : nullptr);
      if (r != 0) *failed = 1;
    }
  }
  printf(DRV_POINTS_LINE, angle);
  if (ptsGenerate(table1, table2, angle, combined, pass) < 0) {
    drvError(DRV_MSG_WRITE, ferror(pass) ? passName : DRV_COMBINED_LIST);
    fclose(pass);
    return 1;
  }
  return closeList(pass, passName);
}

// ---- the dense pass ----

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

// Reads the eight photographs of one camera in order, checking their sizes as
// drvDecodeCamera does; gives 1, or 0 after naming the file(s) with nothing kept.
static int readCamera(const char *const patterns[DRV_CAMERA_PHOTOS], int angle,
                      ImageBytes *photos[DRV_CAMERA_PHOTOS]) {
  SizeReference ref = {0, 0, 0, {0}};
  for (int p = 0; p < DRV_CAMERA_PHOTOS; p++) photos[p] = nullptr;
  for (int p = 0; p < DRV_CAMERA_PHOTOS; p++) {
    photos[p] = readPhoto(patterns[p], angle, &ref);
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

// Writes the kept points; gives their number, or -1 when a write fails.
static int writeDense(const MatchResult *r, int angle, FILE *combined, FILE *pass) {
  const Matrix align = camAlignment(angle);
  int count = 0;
  for (int i = 0; i < r->count; i++) {
    if (r->points[i].verdict != MATCH_KEPT) continue;
    if (!ptsWriteLine(pass, r->points[i].p)) return -1;
    if (!ptsWriteLine(combined, matTransform(align, r->points[i].p))) return -1;
    count++;
  }
  return count;
}

int drvRunDensePass(int angle, FILE *combined, const DrvOptions *options, int *failed) {
  char passName[DRV_NAME_SIZE];
  snprintf(passName, sizeof passName, DRV_PASS_LIST, angle);
  FILE *pass = fopen(passName, "w");
  if (!pass) {
    drvError(DRV_MSG_CREATE, passName);
    return 1;
  }
  printf(DRV_PROCESSING_LINE, angle);
  // Photographs are read in the default run's order, so that its messages come in the
  // same order; camera 1 is decoded while camera 2's photographs are read.
  DenseCamera cams[2];
  std::thread worker;
  for (int c = 0; c < 2; c++) {
    cams[c].set = nullptr;
    cams[c].read = readCamera(DRV_INPUT_PATTERNS[c], angle, cams[c].photos);
    if (c == 0 && options->threads > 1)
      worker = std::thread(decodeDense, &cams[0], &options->edge);
    else
      decodeDense(&cams[c], &options->edge);
  }
  if (worker.joinable()) worker.join();
  printf(DRV_POINTS_LINE, angle);
  int ok = cams[0].set && cams[1].set;
  if (!ok && cams[0].read && cams[1].read) drvError(DRV_MSG_NO_MEMORY, angle);
  if (!ok) *failed = 1;
  MatchResult r;
  memset(&r, 0, sizeof r);
  const CameraModel m1 = camModel1(), m2 = camModel2();
  if (ok && !matchCameras(cams[0].set, cams[1].set, camView(m1, m2, 1), camView(m1, m2, 2),
                          &options->match, &r)) {
    drvError(DRV_MSG_NO_MEMORY, angle);
    *failed = 1;
  }
  edgeSetDestroy(cams[0].set);
  edgeSetDestroy(cams[1].set);
  const int written = writeDense(&r, angle, combined, pass);
  matchResultDestroy(&r);
  if (written < 0) {
    drvError(DRV_MSG_WRITE, ferror(pass) ? passName : DRV_COMBINED_LIST);
    fclose(pass);
    return 1;
  }
  if (ok)
    drvError(DRV_MSG_DENSE, angle, written, r.verdicts[MATCH_CROWDED], r.verdicts[MATCH_NONE], r.verdicts[MATCH_LABEL],
             r.verdicts[MATCH_AMBIGUOUS], r.verdicts[MATCH_RAYS], r.verdicts[MATCH_PLANE],
             r.verdicts[MATCH_ORDER],
             r.verdicts[MATCH_ISOLATED]);
  return closeList(pass, passName);
}

DrvOptions drvDefaultOptions() {
  DrvOptions o;
  o.dense = 0;
  o.threads = DRV_MAX_THREADS;
  o.edge = edgeDefaults();
  o.match = matchDefaults();
  return o;
}

int drvRun(const DrvOptions *options) {
  // Nothing is created when there is nothing to read.
  if (!isFolder(DRV_INPUT_FOLDER)) {
    drvError(DRV_MSG_NO_FOLDER, DRV_INPUT_FOLDER);
    return 1;
  }
  const int diagnostics = isFolder(DRV_DIAGNOSTIC_FOLDER);
  fputs(DRV_BANNER, stdout);
  FILE *combined = fopen(DRV_COMBINED_LIST, "w");
  if (!combined) {
    drvError(DRV_MSG_CREATE, DRV_COMBINED_LIST);
    return 1;
  }
  // The two tables live for the whole run (41 KB together).
  CrossingTable *tables = (CrossingTable *)malloc(2 * sizeof(CrossingTable));
  if (!tables) {
    drvError(DRV_MSG_NO_MEMORY, DRV_FIRST_ANGLE);
    fclose(combined);
    return 1;
  }
  int failedPasses = 0;
  for (int angle = DRV_FIRST_ANGLE; angle <= DRV_LAST_ANGLE; angle += DRV_ANGLE_STEP) {
    int failed = 0;
    const int stop = options->dense
                         ? drvRunDensePass(angle, combined, options, &failed)
                         : drvRunPass(angle, &tables[0], &tables[1], combined, diagnostics, &failed,
                                      options->threads);
    if (stop != 0) {
      free(tables);
      fclose(combined);
      return 1;
    }
    failedPasses += failed;
  }
  free(tables);
  if (closeList(combined, DRV_COMBINED_LIST) != 0) return 1;
  if (failedPasses > 0) {
    drvError(DRV_MSG_SUMMARY, failedPasses, DRV_PASSES);
    return 1;
  }
  fputs(DRV_SUCCESS_LINE, stdout);
  return 0;
}
