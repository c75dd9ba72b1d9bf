// lumisim's command line, byte for byte: which argument wins, which text a bad one gets
// (both streams) and the status. The texts are those the program has always printed;
// the cases are the ones a standard option parser treats differently from them
// (abbreviations, "--name=value", clustered short options, "--", values that look like
// options), so that none of them changes meaning silently.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "scanner/rig.h"

struct Console {
  int status;
  std::string out, err;
};

static std::string slurp(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// lumisim with args (shell words), in the folder at (a temporary one by default).
static Console runLumisim(const std::string &args, const std::string &at = "") {
  char tmpl[] = "/tmp/lumisim-options-XXXXXX";
  Console c{-1, "", ""};
  if (!mkdtemp(tmpl)) return c;
  const std::string dir = tmpl;
  int status = std::system(("cd '" + (at.empty() ? dir : at) + "' && " + LUMISIM_BINARY + " " + args + " > " + dir +
                            "/out 2> " + dir + "/err").c_str());
  c.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  c.out = slurp(dir + "/out");
  c.err = slurp(dir + "/err");
  std::filesystem::remove_all(dir);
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
// their options; --poses 0 the last added).
static const unsigned long long HELP_TEXT = 0x0568722f3792a0c7ULL;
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

// Every refusal of the command line and of what it names, in one table: the status, and
// either the exact text on the error stream (usage faults and bad numbers: one line, with
// or without the pointer to --help, nothing on standard output) or a line that names the
// file or the value among the output. Run in a folder of the test's own, which holds a
// FIFO named like a rig file and a rig whose pictures would not fit in memory.
TEST(LumisimOptionsTest, RefusalsNameTheValueAndKeepTheirTexts) {
  enum Check { EXACT_HINT, EXACT, SOME };
  const std::string longOut = "--out " + std::string(4090, 'd') + " --scene cow";
  struct Row {
    const char *args;
    int status;
    const char *says;  // EXACT_HINT, EXACT: the line after "lumisim: "; SOME: text found in the output
    Check check;
  } rows[] = {
      {"--colour red --help", 2, "unknown option \"--colour\"", EXACT_HINT},
      {"--ev /tmp", 2, "unknown option \"--ev\"", EXACT_HINT},  // no abbreviations
      {"--d 1", 2, "unknown option \"--d\"", EXACT_HINT},
      {"--ide", 2, "--ide needs a value", EXACT_HINT},
      {"--out=/tmp", 2, "--out=/tmp needs a value", EXACT_HINT},  // no "=value"
      {"--out=/tmp --ideal", 2, "unknown option \"--out=/tmp\"", EXACT_HINT},
      {"--help=1 x", 2, "unknown option \"--help=1\"", EXACT_HINT},
      {"--truth=1", 2, "--truth=1 needs a value", EXACT_HINT},
      {"-hx", 2, "unexpected argument \"-hx\"", EXACT_HINT},  // no clustered short options
      {"-x", 2, "unexpected argument \"-x\"", EXACT_HINT},
      {"-", 2, "unexpected argument \"-\"", EXACT_HINT},
      {"''", 2, "unexpected argument \"\"", EXACT_HINT},
      {"--", 2, "-- needs a value", EXACT_HINT},  // not the end of the options
      {"-- x", 2, "unknown option \"--\"", EXACT_HINT},
      {"--threads", 2, "--threads needs a value", EXACT_HINT},
      {"--seed 5 --noise", 2, "--noise needs a value", EXACT_HINT},
      {"--bayer --ideal --dense --truth --scene", 2, "--scene needs a value", EXACT_HINT},
      {"--compare a", 2, "--compare needs two folders", EXACT_HINT},
      // A value is the next argument, whatever it looks like.
      {"--scene --ideal", 2, "unknown scene \"--ideal\" (horse or sphere)", EXACT_HINT},
      {"--compare --scene cow --scene bad", 2, "unknown scene \"bad\" (horse or sphere)", EXACT_HINT},
      // The first fault stops the reading.
      {"--scene cow --out", 2, "unknown scene \"cow\" (horse or sphere)", EXACT_HINT},
      {"--noise loud --colour", 2, "--noise needs a number from 0 to 100, not \"loud\"", EXACT},
      {"--out '' --scene cow", 2, "--out needs a folder name, not \"\"", EXACT_HINT},
      {"--angles 45 --scene sphere", 2, "--angles takes multiples of 30 from 0 to 330, not \"45\"", EXACT},
      {"--calibration --stand-tilt 95", 2, "--stand-tilt needs a number from 0 to 90, not \"95\"", EXACT},
      {"--scanned open.ply --truth", 2, "--scanned goes with --evaluate-mesh", EXACT_HINT},
      // Every number is read by one strict reader.
      {"--noise 0x10", 2, "--noise needs a number from 0 to 100, not \"0x10\"", EXACT},
      {"--noise inf", 2, "--noise needs a number from 0 to 100, not \"inf\"", EXACT},
      {"--blur 0.6x", 2, "--blur needs a number from 0 to 10, not \"0.6x\"", EXACT},
      {"--ambient ' 0.1'", 2, "--ambient needs a number from 0 to 10, not \" 0.1\"", EXACT},
      {"--threads 1.9", 2, "--threads needs a whole number from 1 to 256, not \"1.9\"", EXACT},
      {"--threads 2e0", 2, "--threads needs a whole number from 1 to 256, not \"2e0\"", EXACT},
      {"--seed 1.5", 2, "--seed needs a whole number from 0 to 4000000000, not \"1.5\"", EXACT},
      {"--seed -1", 2, "--seed needs a whole number from 0 to 4000000000, not \"-1\"", EXACT},
      {"--supersample 0", 2, "--supersample needs a whole number from 1 to 16, not \"0\"", EXACT},
      {"--supersample 2.5", 2, "--supersample needs a whole number from 1 to 16, not \"2.5\"", EXACT},
      {"--poses -1", 2, "--poses needs a whole number from 0 to 99, not \"-1\"", EXACT},
      {"--angles ' 30'", 2, "--angles takes multiples of 30 from 0 to 330, not \" 30\"", EXACT},
      {"--angles 0,30.0", 2, "--angles takes multiples of 30 from 0 to 330, not \"30.0\"", EXACT},
      {"--angles 0,", 2, "--angles takes multiples of 30 from 0 to 330, not \"\"", EXACT},
      // What the options name.
      {"--help", 0, "--evaluate DIR", SOME},
      {"--version", 0, "rendering model", SOME},
      {"--colour red", 2, "unknown option \"--colour\"", SOME},
      {"--scene cow", 2, "unknown scene \"cow\"", SOME},
      {"--angles 0,45", 2, "not \"45\"", SOME},
      {"--noise loud", 2, "--noise needs a number", SOME},
      {"--out", 2, "--out needs a value", SOME},
      {"cavalo", 2, "unexpected argument \"cavalo\"", SOME},
      {"--evaluate /nonexistent-lumisim", 1, "/nonexistent-lumisim/pontos_0.txt", SOME},
      {"--evaluate /tmp --log /nonexistent-lumisim.log", 1, "/nonexistent-lumisim.log", SOME},
      {"--analyse /nonexistent-lumisim", 1, "Cavalo Positivo 1 Camera 1 Rotacao 000", SOME},
      // A bad scene after the folder stops a regression from rendering into /cavalo.
      {"--out '' --scene cow", 2, "--out needs a folder name, not \"\"", SOME},
      {longOut.c_str(), 2, "--out is too long", SOME},
      {"--rig /nonexistent-lumisim.json", 2, "rig file \"/nonexistent-lumisim.json\": cannot be read", SOME},
      {"--rig /etc/passwd --evaluate /tmp", 2, "rig file \"/etc/passwd\": not valid JSON", SOME},
      // Never waited for: a device, a FIFO or a folder is refused at once.
      {"--rig /dev/zero --truth", 2, "rig file \"/dev/zero\": cannot be read (a device", SOME},
      {"--rig rig.fifo --truth", 2, "cannot be read (a FIFO, not a regular file)", SOME},
      {"--rig /tmp --truth", 2, "rig file \"/tmp\": cannot be read (a folder, not a file)", SOME},
      // A name cannot break the message's line or drive the terminal.
      {"--rig \"$(printf 'no\\nsuch\\033[31m.json')\" --truth", 2,
       "lumisim: rig file \"no\\nsuch\\x1b[31m.json\": cannot be read (No such file or directory)\n", SOME},
      {"--evaluate \"$(printf 'no\\nsuch')\"", 1,
       "lumisim: cannot read the point list \"no\\nsuch/pontos_0.txt\": No such file or directory\n", SOME},
      {"--out \"$(printf '/dev/null/no\\nsuch')\" --angles 0", 1,
       "lumisim: cannot create the folder \"/dev/null/no\\nsuch/cavalo\": Not a directory\n", SOME},
      // 65535 x 65535 pixels: some 500 GB a thread; refused before the folder is made.
      {"--rig huge.json --out huge", 2, "GB, more than the machine's", SOME},
      {"--compare /tmp", 2, "--compare needs two folders", SOME},
      {"--compare /nonexistent-lumisim /tmp", 1, "/nonexistent-lumisim/pontos_0.txt", SOME},
  };
  char tmpl[] = "/tmp/lumisim-options-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  ASSERT_EQ(mkfifo((dir + "/rig.fifo").c_str(), 0600), 0);
  CamRig huge = camBuiltInRig();
  for (CameraModel &cam : huge.camera) {
    cam.width = cam.height = RIG_MAX_IMAGE_SIDE;
    cam.cx = cam.cy = (RIG_MAX_IMAGE_SIDE - 1) / 2;
    cam.f = cam.fy = RIG_MAX_IMAGE_SIDE;
  }
  FILE *f = std::fopen((dir + "/huge.json").c_str(), "w");
  ASSERT_TRUE(f && rigWrite(f, &huge) && std::fclose(f) == 0);
  for (const Row &r : rows) {
    SCOPED_TRACE(r.args);
    Console c = runLumisim(r.args, dir);
    EXPECT_EQ(c.status, r.status) << c.out << c.err;
    if (r.check == SOME) {
      EXPECT_NE((c.out + c.err).find(r.says), std::string::npos) << c.out << c.err;
    } else {
      EXPECT_EQ(c.out, "");
      EXPECT_EQ(c.err, std::string("lumisim: ") + r.says + "\n" + (r.check == EXACT_HINT ? HINT : ""));
    }
  }
  EXPECT_FALSE(std::filesystem::exists(dir + "/huge"));
  std::filesystem::remove_all(dir);
}
