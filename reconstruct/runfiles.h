// runfiles: the names and the console of a lumistrip run: its photographs in their folder
// (scanner/dataset.h names them), the point lists, PLY and mesh files, the journal, the
// diagnostic images, and the console lines that other programs read back (lumisim grades a
// run from them).
//
// Functions:
//   Names     runNames (a run's file names from its folders), runListName, runPlyName, dsPngName
//   Set       runIsSetName (a name that a run can write), runSetFiles (those in the lists' folder)
//   Angles    runMissingAngle (an angle of the rig without any photograph), runAnglesPresent
//   Console   runError (a message on the error stream, after everything printed before),
//             runFileError (why an output file failed, in the run's words), runNoMemory
//
// Contract: every name, pattern and folder of a run is a constant here and nowhere else;
// the patterns are the same strings for the default folders. Without options a run reads
// from and writes to the current working directory. The run's messages are Portuguese,
// like the rest of the program's console, and go to the error stream with the system's
// reason where there is one.
// Limits: a name, folders included, is at most RUN_PATH_SIZE - 1 bytes.
//
// Return convention of lumistrip's modules (dataset, photo, decode, outfile, pass,
// driver): a function that decides gives 1 for success and 0 for failure, and a count is
// a count; what went wrong is said by the caller, or, for a run's step whose message has
// to come at its moment among the progress lines, by the step itself through runError.
// Exit statuses are decided only by lumistrip's main-level run (drvRun and main).
#ifndef RECONSTRUCT_RUNFILES_H
#define RECONSTRUCT_RUNFILES_H

#include <cstddef>

#include "reconstruct/outfile.h"
#include "scanner/cam.h"
#include "scanner/dataset.h"

// Point lists and PLY files ("%d": the angle in plain decimal).
extern const char *const RUN_COMBINED_LIST;  // "pontos.txt"
extern const char *const RUN_PASS_LIST;      // "pontos_%d.txt"
extern const char *const RUN_COMBINED_PLY;   // "pontos.ply"
extern const char *const RUN_PASS_PLY;       // "pontos_%d.ply"
// The mesh of lumistrip --mesh (and --stl), beside the lists.
extern const char *const RUN_MESH_PLY;       // "malha.ply"
extern const char *const RUN_MESH_STL;       // "malha.stl"
// The journal beside the lists while they are put in place (outset.h).
extern const char *const RUN_JOURNAL;        // ".pontos.diario"

// Diagnostic images, written only when the folder RUN_DIAGNOSTIC_FOLDER exists: per
// camera the vertical and the horizontal boundary image and the crossing picture.
extern const char *const RUN_DIAGNOSTIC_FOLDER;  // "output"
extern const char *const RUN_DIAGNOSTIC_PATTERNS[2][3];

// Console lines (standard output).
extern const char *const RUN_BANNER;
extern const char *const RUN_PROCESSING_LINE;  // "Processando imagens (angulo %d)...\n"
extern const char *const RUN_POINTS_LINE;      // "Gerando lista de pontos (angulo = %d)...\n"
extern const char *const RUN_SUCCESS_LINE;
// A crossing whose two rays pass too far apart (its point is written all the same).
extern const char *const RUN_TOO_FAR_LINE;     // "ERRO:  RAIOS MUITO SEPARADOS\n"

constexpr int RUN_PATH_SIZE = OUT_PATH_SIZE;  // longest file name of a run, folders included
constexpr int RUN_ALL_ANGLES = -1;            // the angle that names the combined list

// The file names of a run: the photographs' patterns in the order of DS_INPUT_PATTERNS
// (the same strings for the default folder), the pass list's pattern and the combined
// list, with any '%' of a folder name doubled in the patterns, the mesh files and the
// lists' journal.
struct RunNames {
  char photo[2][DS_CAMERA_PHOTOS][RUN_PATH_SIZE];
  const char *patterns[2][DS_CAMERA_PHOTOS];  // into photo
  char passList[RUN_PATH_SIZE];
  char combinedList[RUN_PATH_SIZE];
  char passPly[RUN_PATH_SIZE];  // beside the lists: the same folder
  char combinedPly[RUN_PATH_SIZE];
  char meshPly[RUN_PATH_SIZE];
  char meshStl[RUN_PATH_SIZE];
  char journal[RUN_PATH_SIZE];
  char folder[RUN_PATH_SIZE];  // the lists' folder as given ("": the working folder)
};

// The names of a run reading from inputFolder and writing to outputFolder (null: the
// working folder). Gives 1, or 0 when a name would be longer than RUN_PATH_SIZE.
int runNames(const char *inputFolder, const char *outputFolder, RunNames *names);

// The list of angle (names->passList), or names->combinedList for RUN_ALL_ANGLES; gives
// 1, or 0 when it does not fit in size bytes. runPlyName: the same for the PLY files.
int runListName(const RunNames *names, int angle, char *name, size_t size);
int runPlyName(const RunNames *names, int angle, char *name, size_t size);

// ---- A run's set ----
// Every file that a run can write in its lists' folder, whatever its options and rig, is
// one set: the lists and PLY files of any angle (0 .. RIG_MAX_ANGLE, in plain decimal),
// the combined ones and the mesh files. runIsSetName: whether a name without its folder is
// one of them.
int runIsSetName(const char *name);
// The set's files of the lists' folder that are there, or whose temporary or kept file
// (outfile.h) is there, each once, named as the run names its own (the folder joined in
// front), in the order of their names; the journal is not among them. Gives their count with *list (release it with
// runSetFilesRelease), 0 for a folder that cannot be read, or -1 when memory runs out.
int runSetFiles(const RunNames *names, char ***list);
void runSetFilesRelease(char **list, int count);

// The first angle of the rig of which not one of the sixteen photographs exists (as BMP
// or as the PNG that stands in for it), or -1.
int runMissingAngle(const RunNames *names, const CamRig *rig);
// The angles 0 .. RIG_MAX_ANGLE of which at least one photograph exists, in order: the
// first most of them into angles, and their count.
int runAnglesPresent(const RunNames *names, int *angles, int most);

// Prints a message on the error stream after flushing standard output, so that messages
// come after every progress line printed before them.
void runError(const char *format, ...) __attribute__((format(printf, 1, 2)));
// The run's message for an output file that failed (outfile.h: file->failure).
void runFileError(const OutFile *file);
// The run's message for memory that ran out during the pass at angle.
void runNoMemory(int angle);

#endif
