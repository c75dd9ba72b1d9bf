// lumistrip: reconstructs the point lists of the turntable data set in the working
// directory. Without options it runs exactly the fixed job it always has.
#include <getopt.h>

#include <cstdio>
#include <cstdlib>
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "driver.h"

static const char *const USAGE =
    "Usage: lumistrip [options]\n"
    "Reads the photographs in cavalo/ and writes pontos_%d.txt per angle and pontos.txt.\n"
    "Options:\n"
    "  --help               this text\n";
static const char *const USAGE_HINT = "(lumistrip --help lists the options)\n";

// Exit statuses of the command line itself.
constexpr int EXIT_USAGE = 2;

enum { OPT_HELP = 'h' };

// Gives 1 to run, 0 to stop with *status (after --help, or a usage error).
static int parseOptions(int argc, char **argv, DrvOptions *o, int *status) {
  static const struct option LONG_OPTIONS[] = {
      {"help", no_argument, nullptr, OPT_HELP},
      {nullptr, 0, nullptr, 0}};
  *o = drvDefaultOptions();
  opterr = 0;
  optind = 1;
  int c;
  while ((c = getopt_long(argc, argv, "", LONG_OPTIONS, nullptr)) != -1) {
    switch (c) {
      case OPT_HELP:
        fputs(USAGE, stdout);
        *status = 0;
        return 0;
      default:
        // getopt_long's own words are turned off: one line, naming the option.
        fprintf(stderr, "lumistrip: unknown or incomplete option \"%s\" %s",
                argv[optind - 1], USAGE_HINT);
        *status = EXIT_USAGE;
        return 0;
    }
  }
  if (optind < argc) {
    fprintf(stderr, "lumistrip: unexpected argument \"%s\" %s", argv[optind], USAGE_HINT);
    *status = EXIT_USAGE;
    return 0;
  }
  return 1;
}

int main(int argc, char **argv) {
  DrvOptions options;
  int status = 0;
  if (!parseOptions(argc, argv, &options, &status)) return status;
#ifdef __GLIBC__
  // Every pass allocates and releases sixteen photographs of 2.4 MB. Kept in the heap
  // (not mapped and unmapped one by one) the same pages serve every photograph, instead
  // of each faulting in 600 fresh zeroed pages; the heap stays the size of what is alive
  // at once.
  mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
  mallopt(M_TRIM_THRESHOLD, 128 * 1024 * 1024);
#endif
  return drvRun(&options);
}
