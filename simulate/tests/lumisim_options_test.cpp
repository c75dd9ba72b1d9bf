// lumisim's command line, byte for byte: which argument wins, which text a bad one gets
// (both streams) and the status. The texts are those the program has always printed;
// the cases are the ones a standard option parser treats differently from them
// (abbreviations, "--name=value", clustered short options, "--", values that look like
// options), so that none of them changes meaning silently.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

struct Console {
  int status;
  std::string out, err;
};

static std::string slurp(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

static Console runLumisim(const std::string &args) {
  char tmpl[] = "/tmp/lumisim-options-XXXXXX";
  Console c{-1, "", ""};
  if (!mkdtemp(tmpl)) return c;
  const std::string dir = tmpl;
  int status = std::system((std::string(LUMISIM_BINARY) + " " + args + " > " + dir + "/out 2> " + dir + "/err").c_str());
  c.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  c.out = slurp(dir + "/out");
  c.err = slurp(dir + "/err");
  std::remove((dir + "/out").c_str());
  std::remove((dir + "/err").c_str());
  std::remove(dir.c_str());
  return c;
}

static unsigned long long fnv1a(const std::string &s) {
  unsigned long long h = 0xcbf29ce484222325ULL;
  for (char c : s) {
    h ^= (unsigned char)c;
    h *= 0x100000001b3ULL;
  }
  return h;
}

// FNV-1a of the whole help text (with --evaluate-mesh, --calibration, --compare-rig and
// their options, --scanned the last added).
static const unsigned long long HELP_TEXT = 0x1dad81b503202b6cULL;
static const char *const HINT = "(lumisim --help lists the options)\n";

TEST(LumisimOptionsTest, HelpAndVersionAnswerWhereverTheyStand) {
  struct Row {
    const char *args;
    int help;  // else the version line
  } rows[] = {
      {"--help", 1},
      {"-h", 1},
      {"--help --colour", 1},  // what follows is not looked at
      {"--ideal --seed 3 -h", 1},
      {"--version", 0},
      {"--out /tmp --angles 0 --rig /nonexistent-lumisim.json --version", 0},  // before the rig is read
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.args);
    Console c = runLumisim(r.args);
    EXPECT_EQ(c.status, 0);
    EXPECT_EQ(c.err, "");
    if (r.help) {
      EXPECT_EQ(fnv1a(c.out), HELP_TEXT) << c.out;
    } else {
      EXPECT_EQ(c.out, "lumisim, rendering model 1\n");
    }
  }
}

TEST(LumisimOptionsTest, UsageErrorsKeepTheirTexts) {
  struct Row {
    const char *args, *says;  // the first line on the error stream, after "lumisim: "
    int hint;                 // followed by the line pointing to --help
  } rows[] = {
      {"--colour red --help", "unknown option \"--colour\"", 1},
      {"--ev /tmp", "unknown option \"--ev\"", 1},  // no abbreviations
      {"--d 1", "unknown option \"--d\"", 1},
      {"--ide", "--ide needs a value", 1},
      {"--out=/tmp", "--out=/tmp needs a value", 1},  // no "=value"
      {"--out=/tmp --ideal", "unknown option \"--out=/tmp\"", 1},
      {"--help=1 x", "unknown option \"--help=1\"", 1},
      {"--truth=1", "--truth=1 needs a value", 1},
      {"-hx", "unexpected argument \"-hx\"", 1},  // no clustered short options
      {"-x", "unexpected argument \"-x\"", 1},
      {"-", "unexpected argument \"-\"", 1},
      {"''", "unexpected argument \"\"", 1},
      {"--", "-- needs a value", 1},  // not the end of the options
      {"-- x", "unknown option \"--\"", 1},
      {"--threads", "--threads needs a value", 1},
      {"--seed 5 --noise", "--noise needs a value", 1},
      {"--bayer --ideal --dense --truth --scene", "--scene needs a value", 1},
      {"--compare a", "--compare needs two folders", 1},
      // A value is the next argument, whatever it looks like.
      {"--scene --ideal", "unknown scene \"--ideal\" (horse or sphere)", 1},
      {"--compare --scene cow --scene bad", "unknown scene \"bad\" (horse or sphere)", 1},
      // The first fault stops the reading.
      {"--scene cow --out", "unknown scene \"cow\" (horse or sphere)", 1},
      {"--noise loud --colour", "--noise needs a number from 0 to 100, not \"loud\"", 0},
      {"--out '' --scene cow", "--out needs a folder name, not \"\"", 1},
      {"--angles 45 --scene sphere", "--angles takes multiples of 30 from 0 to 330, not \"45\"", 0},
      {"--calibration --stand-tilt 95", "--stand-tilt needs a number from 0 to 90, not \"95\"", 0},
      {"--scanned open.ply --truth", "--scanned goes with --evaluate-mesh", 1},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.args);
    Console c = runLumisim(r.args);
    EXPECT_EQ(c.status, 2);
    EXPECT_EQ(c.out, "");
    EXPECT_EQ(c.err, std::string("lumisim: ") + r.says + "\n" + (r.hint ? HINT : ""));
  }
}
