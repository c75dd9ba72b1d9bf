// orbiscope: interactive viewer of point lists and PLY files. Without arguments it starts
// with the test cube and the user loads a file through the window's open dialog; a file
// named on the command line is loaded at start.
#include <getopt.h>

#include <FL/Fl.H>

#include <cstdio>
#include <cstring>

#include "formats/quote.h"
#include "viewer/app.h"
#include "viewer/probe.h"

static const char *const USAGE =
    "Usage: orbiscope [options] [FILE]\n"
    "Shows a point list (three numbers a point, such as lumistrip's pontos.txt), a PLY\n"
    "file (ascii or binary, drawn in its colours if it has any, its faces as a shaded\n"
    "surface) or an STL file (binary or ascii, a shaded surface) in a window, with its\n"
    "principal axes printed on the console. Without FILE it starts with a test cube; the\n"
    "window's folder button opens a file.\n"
    "Options:\n"
    "  --help               this text\n";
static const char *const USAGE_HINT = "(orbiscope --help lists the options)\n";

// Exit statuses of the command line itself.
constexpr int EXIT_USAGE = 2;

enum { OPT_HELP = 'h' };

// Gives 1 to run, 0 to stop with *status (after --help, or a usage error); *file is the
// file to load at start, or null.
static int parseOptions(int argc, char **argv, const char **file, int *status) {
  static const struct option LONG_OPTIONS[] = {
      {"help", no_argument, nullptr, OPT_HELP},
      {nullptr, 0, nullptr, 0}};
  *file = nullptr;
  opterr = 0;
  optind = 1;
  int c;
  while ((c = getopt_long(argc, argv, "", LONG_OPTIONS, nullptr)) != -1) {
    switch (c) {
      case OPT_HELP:
        fputs(USAGE, stdout);
        printf("Keys and mouse on the canvas:\n");
        for (const char *line = APP_KEYS_HELP; *line;) {
          const char *end = strchr(line, '\n');
          int length = end ? (int)(end - line) : (int)strlen(line);
          printf("  %.*s\n", length, line);
          line += length + (end ? 1 : 0);
        }
        *status = 0;
        return 0;
      default:
        // getopt_long's own words are turned off: one line, naming the option.
        fprintf(stderr, "orbiscope: unknown or incomplete option \"%s\" %s", Quoted(argv[optind - 1]).c_str(), USAGE_HINT);
        *status = EXIT_USAGE;
        return 0;
    }
  }
  if (argc - optind > 1) {
    fprintf(stderr, "orbiscope: one file at most, not also \"%s\" %s", Quoted(argv[optind + 1]).c_str(), USAGE_HINT);
    *status = EXIT_USAGE;
    return 0;
  }
  if (optind < argc) *file = argv[optind];
  return 1;
}

int main(int argc, char **argv) {
  const char *file = nullptr;
  int status = 0;
  if (!parseOptions(argc, argv, &file, &status)) return status;
#ifdef ORBISCOPE_PROBE
  probeListen();
#endif
  if (!appCreateMainDialog()) {
    appDestroyMainDialog();
    return 1;
  }
  // A file that cannot be read leaves the usual start, after the reader's message.
  if (file) appLoadPath(file);
#ifdef ORBISCOPE_PROBE
  probeRun();
#else
  Fl::run();
#endif
  appDestroyMainDialog();
  return 0;
}
