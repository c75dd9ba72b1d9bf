// options: lumisim's command line: the usage text, the one table of options and its
// getopt_long parser, and the rig file an option or a data set's stamp names.
//
// Functions:
//   optionsParse    the command line into an Options record, or what is wrong with it
//   optionsUseRig   read a rig file into the record
//
// Contract: nothing is printed and nothing exits; a fault is returned as the complete
// text for the error stream (line ends included), which the program prints before it
// ends with status 2. The texts and the meaning of every argument are the program's
// of old: only whole option names count (no abbreviations, no "--name=value", no
// clusters after -h), a bare "--" is a stray argument, and a value is taken as it
// stands even when it looks like an option.
// Limits: an --out folder whose photographs' names would not fit OPTIONS_PATH_SIZE bytes
// is refused.
#ifndef SIMULATE_OPTIONS_H
#define SIMULATE_OPTIONS_H

#include <string>
#include <vector>

#include "scanner/cam.h"
#include "simulate/render.h"

// The data set's stamp under --out (printf format, the folder); --out must leave room for it.
constexpr const char *OPTIONS_STAMP_NAME = "%s/cavalo/lumisim.txt";
constexpr const char *OPTIONS_DEFAULT_SCENE = "horse";
// Buffers of the names made under --out.
constexpr int OPTIONS_PATH_SIZE = 4096;

extern const char *const OPTIONS_USAGE;  // the --help text

struct Options {
  std::string scene;
  int sceneGiven;
  std::string out;
  std::vector<int> angles;
  std::string anglesText;  // checked against the rig once it is known
  std::string rigFile;     // empty: the built-in rig
  CamRig rig;
  RenderSettings settings;
  int isDefault;  // settings untouched
  int threads;
  std::string evaluate, log, analyse, compare[2];
  std::string evaluateMesh;
  std::string scannedMesh;  // --scanned: the open mesh the grade also restricts to
  int truth;
  int dense;
  int calibration, poses, boardCols, boardRows;
  double square;     // 0: to suit the rig
  double standTilt;  // the turntable's board: 0 lying flat, else on a stand (degrees)
  std::string compareRig[2];
};

// What the command line asks for, once it has been read.
enum OptionsRequest { OPTIONS_FAILED, OPTIONS_RUN, OPTIONS_HELP, OPTIONS_VERSION };

// optionsParse: reads the command line into o, left to right, then the rig file and the
// angles; the first fault ends the reading (OPTIONS_FAILED, its text in *message), and
// --help or --version ends it at once.
OptionsRequest optionsParse(int argc, char **argv, Options *o, std::string *message);

// optionsUseRig: reads the rig file at path into o (and sets o->rigFile); gives 1, or 0
// with a text naming the file in *message. Refused with --analyse, which decodes with
// the built-in rig only.
int optionsUseRig(Options *o, const std::string &path, std::string *message);

#endif
