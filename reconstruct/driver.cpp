#include "driver.h"

#include <sys/stat.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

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
static const char *const DRV_MSG_CREATE_FOLDER = "ERRO: nao foi possivel criar a pasta \"%s\" (%s).\n";
static const char *const DRV_MSG_LONG_NAME = "ERRO: nome de pasta longo demais: \"%s\".\n";
static const char *const DRV_MSG_WRITE = "ERRO: falha ao gravar \"%s\".\n";
static const char *const DRV_MSG_SUMMARY = "ERRO: %d de %d passagens falharam.\n";

static const size_t DRV_NAME_SIZE = 256;  // diagnostic images, in the working folder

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
  char name[DRV_PATH_SIZE];
};

// Reads one photograph, kept as its stored bytes, and checks its size against the
// camera's first; null after naming the file (or both files).
static ImageBytes *readPhoto(const char *pattern, int angle, SizeReference *ref) {
  char name[DRV_PATH_SIZE];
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

// Closes a point list; gives 0, or 1 after naming it.
static int closeList(FILE *f, const char *name) {
  int bad = ferror(f);
  if (fclose(f) != 0 || bad) {
    drvError(DRV_MSG_WRITE, name);
    return 1;
  }
  return 0;
}

int drvRunPass(const DrvNames *names, const CamRig *rig, int angle, CrossingTable *table1,
               CrossingTable *table2, FILE *combined, int diagnostics, int *failed) {
  char passName[DRV_PATH_SIZE];
  snprintf(passName, sizeof passName, names->passList, angle);
  FILE *pass = fopen(passName, "w");
  if (!pass) {
    drvError(DRV_MSG_CREATE, passName);
    return 1;
  }
  bcslTableClear(table1);
  bcslTableClear(table2);
  printf(DRV_PROCESSING_LINE, angle);
  CrossingTable *tables[2] = {table1, table2};
  for (int c = 0; c < 2; c++) {
    int r = drvDecodeCamera(names->patterns[c], angle, tables[c],
                            diagnostics ? DRV_DIAGNOSTIC_PATTERNS[c] : nullptr);
    if (r != 0) *failed = 1;
  }
  printf(DRV_POINTS_LINE, angle);
  if (ptsGenerateRig(table1, table2, angle, rig, combined, pass) < 0) {
    drvError(DRV_MSG_WRITE, ferror(pass) ? passName : names->combinedList);
    fclose(pass);
    return 1;
  }
  return closeList(pass, passName);
}

DrvOptions drvDefaultOptions() {
  DrvOptions o;
  o.inputFolder = DRV_INPUT_FOLDER;
  o.outputFolder = nullptr;
  o.rig = camBuiltInRig();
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
    return 1;
  }
  return joinName(names->passList, options->outputFolder, DRV_PASS_LIST, 1) &&
         joinName(names->combinedList, options->outputFolder, DRV_COMBINED_LIST, 0);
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

int drvRun(const DrvOptions *options) {
  const CamRig *rig = &options->rig;
  // Nothing is created when there is nothing to read.
  if (!isFolder(options->inputFolder)) {
    drvError(DRV_MSG_NO_FOLDER, options->inputFolder);
    return 1;
  }
  // The names (130 KB) and the two tables (41 KB together) live for the whole run.
  DrvNames *names = (DrvNames *)malloc(sizeof(DrvNames));
  CrossingTable *tables = (CrossingTable *)malloc(2 * sizeof(CrossingTable));
  if (!names || !tables) {
    drvError(DRV_MSG_NO_MEMORY, rig->firstAngle);
    free(names);
    free(tables);
    return 1;
  }
  int status = 1;
  FILE *combined = nullptr;
  int failedPasses = 0;
  const int diagnostics = isFolder(DRV_DIAGNOSTIC_FOLDER);
  std::error_code ec;
  if (!drvNames(options, names)) {
    drvError(DRV_MSG_LONG_NAME, options->outputFolder ? options->outputFolder : options->inputFolder);
    goto done;
  }
  if (options->outputFolder && !isFolder(options->outputFolder) &&
      !std::filesystem::create_directories(options->outputFolder, ec)) {
    drvError(DRV_MSG_CREATE_FOLDER, options->outputFolder, ec.message().c_str());
    goto done;
  }
  fputs(DRV_BANNER, stdout);
  combined = fopen(names->combinedList, "w");
  if (!combined) {
    drvError(DRV_MSG_CREATE, names->combinedList);
    goto done;
  }
  for (int i = 0; i < rig->angleCount; i++) {
    int failed = 0;
    if (drvRunPass(names, rig, camRigAngle(rig, i), &tables[0], &tables[1], combined, diagnostics,
                   &failed) != 0) {
      fclose(combined);
      goto done;
    }
    failedPasses += failed;
  }
  if (closeList(combined, names->combinedList) != 0) goto done;
  if (failedPasses > 0) {
    drvError(DRV_MSG_SUMMARY, failedPasses, rig->angleCount);
    goto done;
  }
  fputs(DRV_SUCCESS_LINE, stdout);
  status = 0;
done:
  free(names);
  free(tables);
  return status;
}
