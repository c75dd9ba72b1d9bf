#include "driver.h"

#include <sys/stat.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>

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

// Positive minus negative of one slide; both photographs are released before it returns.
// The photographs stay stored bytes: the difference is the same as that of the two float
// images, without making them.
static Image *readDifference(const char *positivePattern, const char *negativePattern,
                             int angle, SizeReference *ref, int *reported) {
  ImageBytes *positive = readPhoto(positivePattern, angle, ref);
  if (!positive) {
    *reported = 1;
    return nullptr;
  }
  ImageBytes *negative = readPhoto(negativePattern, angle, ref);
  if (!negative) {
    imgDestroyBytes(positive);
    *reported = 1;
    return nullptr;
  }
  Image *difference = imgDifferenceBytes(positive, negative);
  imgDestroyBytes(positive);
  imgDestroyBytes(negative);
  if (!difference) {
    drvError(DRV_MSG_NO_MEMORY, angle);
    *reported = 1;
  }
  return difference;
}

// Black except at every crossing pixel: red 1, green vertical code / 255, blue horizontal
// code / 255 (the boundary images already hold code / 255 in their blue).
static Image *crossingPicture(const Image *vertical, const Image *horizontal) {
  Image *pic = imgCreate(vertical->width, vertical->height);
  if (!pic) return nullptr;
  size_t n = (size_t)vertical->width * vertical->height;
  for (size_t i = 0; i < n; i++) {
    const float *v = vertical->rgb + 3 * i, *h = horizontal->rgb + 3 * i;
    if (v[0] > BCSL_MARK_THRESHOLD && h[0] > BCSL_MARK_THRESHOLD) {
      pic->rgb[3 * i] = 1.0f;
      pic->rgb[3 * i + 1] = v[2];
      pic->rgb[3 * i + 2] = h[2];
    }
  }
  return pic;
}

// Writes one diagnostic image when names are given; gives 0, or DRV_DIAGNOSTIC_FAILED.
static int writeDiagnostic(const Image *img, const char *pattern, int angle) {
  if (!pattern) return 0;
  char name[DRV_NAME_SIZE];
  snprintf(name, sizeof name, pattern, angle);
  // imgWriteBMP names the file itself.
  return img && imgWriteBMP(img, name) ? 0 : DRV_DIAGNOSTIC_FAILED;
}

int drvDecodeCamera(const char *const patterns[DRV_CAMERA_PHOTOS], int angle,
                    CrossingTable *table, const char *const diagnostics[3]) {
  SizeReference ref = {0, 0, 0, {0}};
  int reported = 0, result = 0;
  Image *vertical = nullptr, *horizontal = nullptr;
  // Vertical stripes: slide 1 and slide 2 differences, decoded along rows.
  Image *slide1 = readDifference(patterns[0], patterns[1], angle, &ref, &reported);
  Image *slide2 = slide1 ? readDifference(patterns[2], patterns[3], angle, &ref, &reported)
                         : nullptr;
  if (slide1 && slide2) vertical = bcslDecodeRows(slide1, slide2);
  imgDestroy(slide1);
  imgDestroy(slide2);
  slide1 = slide2 = nullptr;
  if (vertical) {
    if (diagnostics) result |= writeDiagnostic(vertical, diagnostics[0], angle);
    // Horizontal stripes, decoded along columns.
    slide1 = readDifference(patterns[4], patterns[5], angle, &ref, &reported);
    slide2 = slide1 ? readDifference(patterns[6], patterns[7], angle, &ref, &reported)
                    : nullptr;
    if (slide1 && slide2) horizontal = bcslDecodeColumns(slide1, slide2);
    imgDestroy(slide1);
    imgDestroy(slide2);
  }
  if (vertical && horizontal) {
    if (diagnostics) result |= writeDiagnostic(horizontal, diagnostics[1], angle);
    bcslCrossings(vertical, horizontal, table);
    if (diagnostics) {
      Image *pic = crossingPicture(vertical, horizontal);
      result |= writeDiagnostic(pic, diagnostics[2], angle);
      imgDestroy(pic);
    }
  } else {
    // A decoder without memory has no message of its own.
    if (!reported) drvError(DRV_MSG_NO_MEMORY, angle);
    bcslTableClear(table);
    result |= DRV_INPUT_FAILED;
  }
  imgDestroy(vertical);
  imgDestroy(horizontal);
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

int drvRunPass(int angle, CrossingTable *table1, CrossingTable *table2, FILE *combined,
               int diagnostics, int *failed) {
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
  for (int c = 0; c < 2; c++) {
    int r = drvDecodeCamera(DRV_INPUT_PATTERNS[c], angle, tables[c],
                            diagnostics ? DRV_DIAGNOSTIC_PATTERNS[c] : nullptr);
    if (r != 0) *failed = 1;
  }
  printf(DRV_POINTS_LINE, angle);
  if (ptsGenerate(table1, table2, angle, combined, pass) < 0) {
    drvError(DRV_MSG_WRITE, ferror(pass) ? passName : DRV_COMBINED_LIST);
    fclose(pass);
    return 1;
  }
  return closeList(pass, passName);
}

int drvRun() {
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
    if (drvRunPass(angle, &tables[0], &tables[1], combined, diagnostics, &failed) != 0) {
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
