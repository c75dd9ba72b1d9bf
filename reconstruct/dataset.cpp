/*
 * Builds the path names of a run's photographs and results, finds which turntable angles have
 * photographs, and words the error messages. dsNames comes first: it fills a DsNames with finished
 * names and with printf patterns that still await an angle, and the list, PLY and presence
 * functions then format those patterns. A photograph may be stored as BMP or as a PNG of the same
 * base name, and the presence checks accept either. Errors go to stderr through dsError.
 */
#include "reconstruct/dataset.h"
#include "reconstruct/rig.h"

#include <sys/stat.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "formats/quote.h"

const char *const DS_INPUT_FOLDER = "cavalo";
// Indexed by camera, then photograph: the four vertical pictures come first, then the four
// horizontal ones, each positive followed by its negative. The angle is padded to three digits, so
// 5 becomes 005. Each entry must begin with DS_INPUT_FOLDER and a slash, because dsNames cuts off
// that many characters.
const char *const DS_INPUT_PATTERNS[2][DS_CAMERA_PHOTOS] = {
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

const char *const DS_COMBINED_LIST = "pontos.txt";
// Unlike the photographs' names, the angle is not padded here: 5 gives pontos_5.txt.
const char *const DS_PASS_LIST = "pontos_%d.txt";
const char *const DS_COMBINED_PLY = "pontos.ply";
const char *const DS_PASS_PLY = "pontos_%d.ply";
const char *const DS_MESH_PLY = "malha.ply";
const char *const DS_MESH_STL = "malha.stl";
const char *const DS_JOURNAL = ".pontos.diario";

const char *const DS_DIAGNOSTIC_FOLDER = "output";
const char *const DS_DIAGNOSTIC_PATTERNS[2][3] = {
    {"output/cam1v_%d.bmp", "output/cam1h_%d.bmp", "output/cam1_points_%d.bmp"},
    {"output/cam2v_%d.bmp", "output/cam2h_%d.bmp", "output/cam2_points_%d.bmp"}};

const char *const DS_BANNER = "Lumistrip - Deptograph\nIlvane\n\n";
const char *const DS_PROCESSING_LINE = "Processando imagens (angulo %d)...\n";
const char *const DS_POINTS_LINE = "Gerando lista de pontos (angulo = %d)...\n";
const char *const DS_SUCCESS_LINE = "Programa finalizado com sucesso.\n";
const char *const DS_TOO_FAR_LINE = "ERRO:  RAIOS MUITO SEPARADOS\n";

namespace {

// Output files (the last %s is the reason).
const char *const DS_MSG_CREATE = "ERRO: nao foi possivel criar \"%s\": %s.\n";
const char *const DS_MSG_WRITE = "ERRO: falha ao gravar \"%s\": %s.\n";
const char *const DS_MSG_REPLACE = "ERRO: nao foi possivel substituir \"%s\": %s.\n";
const char *const DS_MSG_NO_MEMORY = "ERRO: memoria insuficiente (angulo %d).\n";
// When a failed write left no errno behind.
const char *const DS_WRITE_ERROR = "erro de escrita";

// folder + "/" + name into out (size DS_PATH_SIZE), the folder's '%' doubled when the
// result is a pattern; gives 0 when it does not fit.
int joinName(char *out, const char *folder, const char *name, int pattern) {
  size_t n = 0;
  for (const char *p = folder; *p; p++) {
    // One turn may store two bytes, a doubled '%'. Stopping here keeps n at most DS_PATH_SIZE - 1
    // afterwards, so snprintf below still has at least one byte to work with.
    if (n + 2 >= (size_t)DS_PATH_SIZE) return 0;
    // A folder named 50% is stored as 50%% and comes out as 50% when the angle is formatted;
    // undoubled, its '%' would be taken for a conversion.
    if (*p == '%' && pattern) out[n++] = '%';
    out[n++] = *p;
  }
  // The name goes in as an argument, so its own %d or %03d survives for the later formatting.
  // snprintf returns the length it needed, which exposes a truncated name.
  return snprintf(out + n, DS_PATH_SIZE - n, "/%s", name) < (int)(DS_PATH_SIZE - n);
}

// The combined name is copied through "%s" because its folder's '%' was not doubled; only the
// pattern may serve as a format. Gives 0 when the result does not fit.
int angleName(const char *combined, const char *pattern, int angle, char *name, size_t size) {
  int n = angle == DS_ALL_ANGLES ? snprintf(name, size, "%s", combined) : snprintf(name, size, pattern, angle);
  return n >= 0 && (size_t)n < size;
}

}  // namespace

int dsNames(const char *inputFolder, const char *outputFolder, DsNames *names) {
  // The patterns name their file after the default folder and its separator.
  const size_t skip = strlen(DS_INPUT_FOLDER) + 1;
  for (int c = 0; c < 2; c++) {
    for (int p = 0; p < DS_CAMERA_PHOTOS; p++) {
      // skip is 7 for "cavalo/", so the joined part starts at "Cavalo Positivo". On a return of 0
      // the names are only partly filled.
      if (!joinName(names->photo[c][p], inputFolder, DS_INPUT_PATTERNS[c][p] + skip, 1)) return 0;
      // Points into this same structure: a plain copy of a DsNames would still refer to the
      // original's photo buffers, which must then outlive it.
      names->patterns[c][p] = names->photo[c][p];
    }
  }
  // joinName puts a slash before every name, so results meant for the current directory are copied
  // as they stand.
  if (!outputFolder) {
    snprintf(names->passList, sizeof names->passList, "%s", DS_PASS_LIST);
    snprintf(names->combinedList, sizeof names->combinedList, "%s", DS_COMBINED_LIST);
    snprintf(names->passPly, sizeof names->passPly, "%s", DS_PASS_PLY);
    snprintf(names->combinedPly, sizeof names->combinedPly, "%s", DS_COMBINED_PLY);
    snprintf(names->meshPly, sizeof names->meshPly, "%s", DS_MESH_PLY);
    snprintf(names->meshStl, sizeof names->meshStl, "%s", DS_MESH_STL);
    snprintf(names->journal, sizeof names->journal, "%s", DS_JOURNAL);
    return 1;
  }
  // Only the two per-pass names are formatted again later, so only they have the folder's '%'
  // doubled.
  return joinName(names->passList, outputFolder, DS_PASS_LIST, 1) &&
         joinName(names->combinedList, outputFolder, DS_COMBINED_LIST, 0) &&
         joinName(names->passPly, outputFolder, DS_PASS_PLY, 1) &&
         joinName(names->combinedPly, outputFolder, DS_COMBINED_PLY, 0) &&
         joinName(names->meshPly, outputFolder, DS_MESH_PLY, 0) &&
         joinName(names->meshStl, outputFolder, DS_MESH_STL, 0) &&
         joinName(names->journal, outputFolder, DS_JOURNAL, 0);
}

int dsListName(const DsNames *names, int angle, char *name, size_t size) {
  return angleName(names->combinedList, names->passList, angle, name, size);
}

int dsPlyName(const DsNames *names, int angle, char *name, size_t size) {
  return angleName(names->combinedPly, names->passPly, angle, name, size);
}

int dsPngName(const char *name, char *png, size_t size) {
  static const char BMP[] = ".bmp", PNG[] = ".png";
  const size_t n = strlen(name), e = sizeof BMP - 1;
  // The match is case-sensitive and only at the end of the name. Both extensions have four
  // characters, so n < size also leaves room for the terminator; on 0, png is left untouched.
  if (n < e || strcmp(name + n - e, BMP) != 0 || n >= size) return 0;
  memcpy(png, name, n - e);
  memcpy(png + n - e, PNG, sizeof PNG);
  return 1;
}

// Whether any of the sixteen photographs of angle exists (as BMP or as its PNG).
static int anglePresent(const DsNames *names, int angle) {
  char name[DS_PATH_SIZE], png[DS_PATH_SIZE];
  struct stat st;
  for (int c = 0; c < 2; c++) {
    for (int p = 0; p < DS_CAMERA_PHOTOS; p++) {
      snprintf(name, sizeof name, names->patterns[c][p], angle);
      // One photograph is enough, so an angle with an incomplete set still counts as present. The
      // PNG is looked up only when the BMP is not found.
      if (stat(name, &st) == 0 || (dsPngName(name, png, sizeof png) && stat(png, &st) == 0)) return 1;
    }
  }
  return 0;
}

// Gives the first angle, in the rig's order, without a single photograph, or -1 when each has at
// least one.
int dsMissingAngle(const DsNames *names, const CamRig *rig) {
  for (int i = 0; i < rig->angleCount; i++) {
    const int angle = camRigAngle(rig, i);
    if (!anglePresent(names, angle)) return angle;
  }
  return -1;
}

// Fills angles in ascending order but returns the full count, which can exceed most: with 12
// present and most = 8, eight are stored and 12 is returned. An absent angle can cost 32 file
// lookups, two for each of sixteen photographs.
int dsAnglesPresent(const DsNames *names, int *angles, int most) {
  int n = 0;
  for (int angle = 0; angle <= RIG_MAX_ANGLE; angle++) {
    if (!anglePresent(names, angle)) continue;
    if (n < most) angles[n] = angle;
    n++;
  }
  return n;
}

void dsError(const char *format, ...) {
  // Output still buffered for stdout is written first, so that the message follows it when both
  // streams share a console.
  fflush(stdout);
  va_list ap;
  va_start(ap, format);
  vfprintf(stderr, format, ap);
  va_end(ap);
}

void dsNoMemory(int angle) { dsError(DS_MSG_NO_MEMORY, angle); }

// Does nothing for a file without a recorded failure. Each Quoted temporary lives until its
// dsError call ends, which keeps the c_str() pointer valid while the message is printed.
void dsFileError(const OutFile *file) {
  switch (file->failure) {
    case OUT_FAILED_CREATE:
      dsError(DS_MSG_CREATE, Quoted(file->name).c_str(), strerror(file->error));
      break;
    case OUT_FAILED_WRITE:
      // A write can fail with error at 0, for which strerror would describe no error at all, so a
      // fixed reason is printed instead.
      dsError(DS_MSG_WRITE, Quoted(file->name).c_str(), file->error ? strerror(file->error) : DS_WRITE_ERROR);
      break;
    case OUT_FAILED_REPLACE:
      dsError(DS_MSG_REPLACE, Quoted(file->name).c_str(), strerror(file->error));
      break;
    default:
      break;
  }
}
