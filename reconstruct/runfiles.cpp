/*
 * Builds the names of a run's photographs and output files, finds which of them exist, and prints
 * the run's errors. runNames comes first: it fills the RunNames record that the name, folder and
 * angle functions read. Names holding an angle are kept as printf patterns and formatted when
 * needed, so a '%' in a folder's name has to be doubled in them and left alone in the fixed names.
 * runSetFiles goes the other way, from the entries of the output folder back to the names a run
 * could have written.
 */
#include "reconstruct/runfiles.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "formats/quote.h"
#include "scanner/rig.h"
#include "scanner/rig.h"

const char *const RUN_COMBINED_LIST = "pontos.txt";
// Must hold exactly one "%d": angleName formats through it and matchesAngle splits the pattern
// there.
const char *const RUN_PASS_LIST = "pontos_%d.txt";
const char *const RUN_COMBINED_PLY = "pontos.ply";
const char *const RUN_PASS_PLY = "pontos_%d.ply";
const char *const RUN_MESH_PLY = "malha.ply";
const char *const RUN_MESH_STL = "malha.stl";
const char *const RUN_JOURNAL = ".pontos.diario";

const char *const RUN_DIAGNOSTIC_FOLDER = "output";
// runNames does not join these to the output folder, so they stay relative to the current one.
const char *const RUN_DIAGNOSTIC_PATTERNS[2][3] = {
    {"output/cam1v_%d.bmp", "output/cam1h_%d.bmp", "output/cam1_points_%d.bmp"},
    {"output/cam2v_%d.bmp", "output/cam2h_%d.bmp", "output/cam2_points_%d.bmp"}};

const char *const RUN_BANNER = "Lumistrip - Deptograph\nIlvane\n\n";
const char *const RUN_PROCESSING_LINE = "Processando imagens (angulo %d)...\n";
const char *const RUN_POINTS_LINE = "Gerando lista de pontos (angulo = %d)...\n";
const char *const RUN_SUCCESS_LINE = "Programa finalizado com sucesso.\n";
const char *const RUN_TOO_FAR_LINE = "ERRO:  RAIOS MUITO SEPARADOS\n";

namespace {

// Output files (the last %s is the reason).
const char *const RUN_MSG_CREATE = "ERRO: nao foi possivel criar \"%s\": %s.\n";
const char *const RUN_MSG_WRITE = "ERRO: falha ao gravar \"%s\": %s.\n";
const char *const RUN_MSG_REPLACE = "ERRO: nao foi possivel substituir \"%s\": %s.\n";
const char *const RUN_MSG_NO_MEMORY = "ERRO: memoria insuficiente (angulo %d).\n";
// When a failed write left no errno behind.
const char *const RUN_WRITE_ERROR = "erro de escrita";

// folder + "/" + name into out (size RUN_PATH_SIZE), the folder's '%' doubled when the
// result is a pattern; gives 0 when it does not fit.
int joinName(char *out, const char *folder, const char *name, int pattern) {
  // The loop keeps room for two characters, as a '%' may take two, so n stays below RUN_PATH_SIZE
  // and the size given to snprintf is at least 1. As a pattern, folder "50%" gives
  // "50%%/pontos_%d.txt", which formats at angle 30 to "50%/pontos_30.txt".
  size_t n = 0;
  for (const char *p = folder; *p; p++) {
    if (n + 2 >= (size_t)RUN_PATH_SIZE) return 0;
    if (*p == '%' && pattern) out[n++] = '%';
    out[n++] = *p;
  }
  return snprintf(out + n, RUN_PATH_SIZE - n, "/%s", name) < (int)(RUN_PATH_SIZE - n);
}

// Whether name is pattern (one "%d") with an angle in plain decimal in place of "%d".
int matchesAngle(const char *name, const char *pattern) {
  // For "pontos_%d.txt" head is 7 and tail 4, so "pontos_120.txt", 14 long, leaves 3 digits.
  const char *at = strstr(pattern, "%d");
  const size_t head = (size_t)(at - pattern), tail = strlen(at + 2), len = strlen(name);
  // The length test comes first: it ensures at least one digit and keeps name + len - tail inside
  // the name.
  if (len <= head + tail || strncmp(name, pattern, head) != 0 || strcmp(name + len - tail, at + 2) != 0) return 0;
  const char *digits = name + head;
  const size_t count = len - head - tail;
  // Refusing leading zeros leaves one name per angle: "pontos_0.txt" passes, "pontos_030.txt" does
  // not. Three digits at most also keep atoi from overflowing.
  if (count > 3 || (digits[0] == '0' && count > 1)) return 0;
  for (size_t i = 0; i < count; i++)
    if (!isdigit((unsigned char)digits[i])) return 0;
  return atoi(digits) <= RIG_MAX_ANGLE;
}

// combined is copied through "%s" because its '%' signs are not doubled. A name that would be cut
// short gives 0.
int angleName(const char *combined, const char *pattern, int angle, char *name, size_t size) {
  int n = angle == RUN_ALL_ANGLES ? snprintf(name, size, "%s", combined) : snprintf(name, size, pattern, angle);
  return n >= 0 && (size_t)n < size;
}

}  // namespace

// A 0 means some name did not fit and leaves the record partly filled, not to be used. A null
// outputFolder gives bare names in the current folder.
int runNames(const char *inputFolder, const char *outputFolder, RunNames *names) {
  // The patterns name their file after the default folder and its separator.
  const size_t skip = strlen(DS_INPUT_FOLDER) + 1;
  for (int c = 0; c < 2; c++) {
    for (int p = 0; p < DS_CAMERA_PHOTOS; p++) {
      if (!joinName(names->photo[c][p], inputFolder, DS_INPUT_PATTERNS[c][p] + skip, 1)) return 0;
      // Points into the same record, so a RunNames copied by assignment would still refer to the
      // first one's text.
      names->patterns[c][p] = names->photo[c][p];
    }
  }
  snprintf(names->folder, sizeof names->folder, "%s", outputFolder ? outputFolder : "");
  if (!outputFolder) {
    snprintf(names->passList, sizeof names->passList, "%s", RUN_PASS_LIST);
    snprintf(names->combinedList, sizeof names->combinedList, "%s", RUN_COMBINED_LIST);
    snprintf(names->passPly, sizeof names->passPly, "%s", RUN_PASS_PLY);
    snprintf(names->combinedPly, sizeof names->combinedPly, "%s", RUN_COMBINED_PLY);
    snprintf(names->meshPly, sizeof names->meshPly, "%s", RUN_MESH_PLY);
    snprintf(names->meshStl, sizeof names->meshStl, "%s", RUN_MESH_STL);
    snprintf(names->journal, sizeof names->journal, "%s", RUN_JOURNAL);
    return 1;
  }
  // The last argument is 1 for the two names formatted later with an angle and 0 for those used as
  // they stand, where a doubled '%' would end up in the file name.
  return joinName(names->passList, outputFolder, RUN_PASS_LIST, 1) &&
         joinName(names->combinedList, outputFolder, RUN_COMBINED_LIST, 0) &&
         joinName(names->passPly, outputFolder, RUN_PASS_PLY, 1) &&
         joinName(names->combinedPly, outputFolder, RUN_COMBINED_PLY, 0) &&
         joinName(names->meshPly, outputFolder, RUN_MESH_PLY, 0) &&
         joinName(names->meshStl, outputFolder, RUN_MESH_STL, 0) &&
         joinName(names->journal, outputFolder, RUN_JOURNAL, 0);
}

int runListName(const RunNames *names, int angle, char *name, size_t size) {
  return angleName(names->combinedList, names->passList, angle, name, size);
}

int runPlyName(const RunNames *names, int angle, char *name, size_t size) {
  return angleName(names->combinedPly, names->passPly, angle, name, size);
}

// The journal is not counted as part of the set, so runSetFiles never lists it.
int runIsSetName(const char *name) {
  const char *const fixed[] = {RUN_COMBINED_LIST, RUN_COMBINED_PLY, RUN_MESH_PLY, RUN_MESH_STL};
  for (const char *f : fixed)
    if (strcmp(name, f) == 0) return 1;
  return matchesAngle(name, RUN_PASS_LIST) || matchesAngle(name, RUN_PASS_PLY);
}

// A null list is accepted, which is what runSetFiles leaves when it finds nothing.
void runSetFilesRelease(char **list, int count) {
  for (int i = 0; i < count && list; i++) free(list[i]);
  free(list);
}

// Gives the number of names, 0 also when the folder cannot be opened, or -1 when memory runs out.
// The caller owns the list and frees it with runSetFilesRelease. The order is strcmp's, so
// "pontos_120.txt" comes before "pontos_30.txt".
int runSetFiles(const RunNames *names, char ***list) {
  *list = nullptr;
  DIR *d = opendir(names->folder[0] ? names->folder : ".");
  if (!d) return 0;
  int count = 0, capacity = 0, ok = 1;
  char base[RUN_PATH_SIZE], name[RUN_PATH_SIZE];
  while (const dirent *e = readdir(d)) {
    // The name itself, or the one whose temporary or kept file this is.
    const char *of = outStaleOf(e->d_name, base, sizeof base) ? base : e->d_name;
    if (!runIsSetName(of)) continue;
    // With no folder the joined name would begin with "/", so its result is ignored and the bare
    // name used.
    if (!joinName(name, names->folder, of, 0) && names->folder[0]) continue;
    const char *full = names->folder[0] ? name : of;
    // A file and its temporary lead to the same name, which must be listed once.
    int seen = 0;
    for (int i = 0; i < count && !seen; i++) seen = strcmp((*list)[i], full) == 0;
    if (seen) continue;
    if (count == capacity) {
      capacity = capacity ? 2 * capacity : 32;
      char **grown = (char **)realloc(*list, (size_t)capacity * sizeof(char *));
      // On failure the old block is still in *list with count valid strings, and the release after
      // the loop frees them.
      if (!grown) {
        ok = 0;
        break;
      }
      *list = grown;
    }
    // Copied because base, name and the directory entry are reused on the next turn.
    if (!((*list)[count] = strdup(full))) {
      ok = 0;
      break;
    }
    count++;
  }
  closedir(d);
  // In the order of their names, whatever order the folder keeps.
  if (ok && count > 1)
    qsort(*list, (size_t)count, sizeof(char *),
          [](const void *a, const void *b) { return strcmp(*(char *const *)a, *(char *const *)b); });
  if (ok) return count;
  runSetFilesRelease(*list, count);
  *list = nullptr;
  return -1;
}

// Whether any of the sixteen photographs of angle exists (as BMP or as its PNG).
static int anglePresent(const RunNames *names, int angle) {
  // One photograph is enough, so an angle with only part of its sixteen counts as present;
  // photoRead names the missing one later. stat tests existence, not whether the file can be read.
  char name[RUN_PATH_SIZE], png[RUN_PATH_SIZE];
  struct stat st;
  for (int c = 0; c < 2; c++) {
    for (int p = 0; p < DS_CAMERA_PHOTOS; p++) {
      snprintf(name, sizeof name, names->patterns[c][p], angle);
      if (stat(name, &st) == 0 || (dsPngName(name, png, sizeof png) && stat(png, &st) == 0)) return 1;
    }
  }
  return 0;
}

// Gives the first angle, in the rig's order, without a single photograph. -1 stands for none
// because 0 is a real angle.
int runMissingAngle(const RunNames *names, const CamRig *rig) {
  for (int i = 0; i < rig->angleCount; i++) {
    const int angle = camRigAngle(rig, i);
    if (!anglePresent(names, angle)) return angle;
  }
  return -1;
}

int runAnglesPresent(const RunNames *names, int *angles, int most) {
  int n = 0;
  for (int angle = 0; angle <= RIG_MAX_ANGLE; angle++) {
    if (!anglePresent(names, angle)) continue;
    // Counting goes on once angles is full, so the result may exceed most: five angles with most =
    // 3 store the first three and give 5. The caller must not read past most.
    if (n < most) angles[n] = angle;
    n++;
  }
  return n;
}

void runError(const char *format, ...) {
  // Flushing first puts the progress lines already printed ahead of the error when both streams go
  // to the same place.
  fflush(stdout);
  va_list ap;
  va_start(ap, format);
  vfprintf(stderr, format, ap);
  va_end(ap);
}

void runNoMemory(int angle) { runError(RUN_MSG_NO_MEMORY, angle); }

void runFileError(const OutFile *file) {
  switch (file->failure) {
    case OUT_FAILED_CREATE:
      runError(RUN_MSG_CREATE, Quoted(file->name).c_str(), strerror(file->error));
      break;
    case OUT_FAILED_WRITE:
      // error may be 0 here, and strerror(0) would describe no failure, so a fixed text takes its
      // place.
      runError(RUN_MSG_WRITE, Quoted(file->name).c_str(), file->error ? strerror(file->error) : RUN_WRITE_ERROR);
      break;
    case OUT_FAILED_REPLACE:
      runError(RUN_MSG_REPLACE, Quoted(file->name).c_str(), strerror(file->error));
      break;
    // A file without a recorded failure prints nothing.
    default:
      break;
  }
}
