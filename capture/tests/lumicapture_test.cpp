// lumicapture as a user runs it, with simulated and emulated hardware: the sim road
// against lumisim's own rendering, the angles kept through Ctrl-C and --resume, a full
// disk, a turntable on a pseudo-terminal, the user's commands as cameras and turntables,
// and the refusals of the command line.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "capture/command.h"
#include "formats/png_write.h"
#include "scanner/rig.h"
#include "reconstruct/tests/testkit.h"

namespace fs = std::filesystem;

namespace {

struct Outcome {
  int status = -1;
  std::string output;  // standard output and error together
};

// Runs a shell command line, its output captured.
Outcome run(const std::string &line) {
  Outcome r;
  FILE *p = popen((line + " 2>&1").c_str(), "r");
  if (!p) return r;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.output.append(buf, n);
  const int status = pclose(p);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return r;
}

const std::string CAPTURE = LUMICAPTURE_BINARY;
const std::string STRIP = LUMISTRIP_BINARY;

// The built-in rig at a quarter of its size a side (the same view, 256 x 192 pixels) with
// three angles: a scan renders in a fraction of a second.
std::string tinyRig(const TempDir &tmp, int count = 3, int width = 256, int height = 192) {
  CamRig rig = camBuiltInRig();
  const double scale = (double)width / CAM_IMAGE_WIDTH;
  for (CameraModel &c : rig.camera) {
    c.f *= scale;
    c.fy *= scale;
    c.cx = (c.cx + 0.5) * scale - 0.5;
    c.cy = (c.cy + 0.5) * scale - 0.5;
    c.width = width;
    c.height = height;
  }
  rig.angleCount = count;
  const std::string path = tmp / "tiny.json";
  FILE *f = std::fopen(path.c_str(), "w");
  rigWrite(f, &rig);
  std::fclose(f);
  return path;
}

std::vector<std::string> listing(const std::string &dir) {
  std::vector<std::string> names;
  for (const auto &e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

int photosOfAngle(const std::string &cavalo, int angle) {
  int n = 0;
  char mark[32];
  std::snprintf(mark, sizeof mark, "Rotacao %03d ", angle);
  for (const std::string &name : listing(cavalo)) n += name.find(mark) != std::string::npos && name[0] != '.';
  return n;
}

int temporaries(const std::string &cavalo) {
  int n = 0;
  for (const std::string &name : listing(cavalo)) n += name[0] == '.';
  return n;
}

std::string sim(const std::string &rig, const std::string &out) {
  return CAPTURE + " --rig " + commandQuote(rig) + " --out " + commandQuote(out) +
         " --camera sim --camera sim --turntable sim";
}

// The whole road: lumicapture with sim hardware, then lumistrip --dense --mesh, against
// lumistrip on lumisim's own rendering of the same angle (the fixture data set). The sim
// cameras render with lumisim's settings and seeds, so the photographs are the same bytes
// and so are the points and the mesh.
TEST(LumicaptureE2E, SimScanReconstructsAsLumisimsRendering) {
  TempDir tmp;
  CamRig rig = camBuiltInRig();
  rig.angleCount = 1;
  const std::string rigFile = tmp / "one.json";
  FILE *f = std::fopen(rigFile.c_str(), "w");
  rigWrite(f, &rig);
  std::fclose(f);
  Outcome r = run(sim(rigFile, tmp / "scan"));
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("angle 0 (1 of 1): 16 photographs"), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("warning"), std::string::npos) << r.output;
  // The closing line is the command that reconstructs it; run it as printed.
  const size_t at = r.output.find("  lumistrip ");
  ASSERT_NE(at, std::string::npos) << r.output;
  const std::string printed = r.output.substr(at + 2, r.output.find('\n', at) - at - 2);
  Outcome mine = run(STRIP + printed.substr(9));
  ASSERT_EQ(mine.status, 0) << mine.output;

  ASSERT_EQ(linkDataSetAngles(DATASET_DEFAULT, tmp / "lumisim", {0}), 1);
  Outcome theirs = run(STRIP + " --in " + commandQuote(tmp / "lumisim/cavalo") + " --out " + commandQuote(tmp / "lumisim") +
                   " --rig " + commandQuote(rigFile) + " --dense --mesh");
  ASSERT_EQ(theirs.status, 0) << theirs.output;
  for (const char *name : {"pontos_0.txt", "pontos.txt", "malha.ply"}) {
    SCOPED_TRACE(name);
    const Bytes a = readFile(tmp / ("scan/" + std::string(name))), b = readFile(tmp / ("lumisim/" + std::string(name)));
    EXPECT_GT(a.size(), 1000u);
    EXPECT_TRUE(a == b);
  }
}

// The main road on the tiny rig: sixteen PNG photographs an angle under lumistrip's names,
// nothing else; then a folder that already holds them is refused without --resume.
TEST(LumicaptureE2E, TinyScanWritesEveryAngleAndGuardsTheFolder) {
  TempDir tmp;
  const std::string rig = tinyRig(tmp), out = tmp / "scan";
  Outcome r = run(sim(rig, out));
  ASSERT_EQ(r.status, 0) << r.output;
  const std::string cavalo = out + "/cavalo";
  EXPECT_EQ(listing(cavalo).size(), 48u);
  for (int angle : {0, 30, 60}) EXPECT_EQ(photosOfAngle(cavalo, angle), 16);
  EXPECT_TRUE(fs::exists(cavalo + "/Cavalo Negativo 2 Camera 2 Rotacao 060 Horizontal.png"));
  EXPECT_NE(r.output.find("quick decode: camera 2 found"), std::string::npos) << r.output;

  Outcome again = run(sim(rig, out));
  EXPECT_EQ(again.status, 2) << again.output;
  EXPECT_NE(again.output.find("--resume"), std::string::npos) << again.output;
  Outcome resumed = run(sim(rig, out) + " --resume");
  EXPECT_EQ(resumed.status, 0) << resumed.output;
  EXPECT_NE(resumed.output.find("angle 60 (3 of 3): already complete, kept"), std::string::npos) << resumed.output;
}

// Ctrl-C in the middle of an angle (the turntable's command sends it on the way to 60):
// the angles before it stay, nothing of it does; --resume takes it without touching the
// others.
TEST(LumicaptureE2E, InterruptKeepsCompleteAnglesAndResumeTakesTheRest) {
  TempDir tmp;
  const std::string rig = tinyRig(tmp), out = tmp / "scan", cavalo = out + "/cavalo";
  Outcome r = run(CAPTURE + " --rig " + rig + " --out " + out +
              " --camera sim --camera sim --turntable 'cmd:test {angle} -ne 60 || kill -INT $PPID'");
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_NE(r.output.find("2 of 3 angles complete"), std::string::npos) << r.output;
  EXPECT_EQ(photosOfAngle(cavalo, 0), 16);
  EXPECT_EQ(photosOfAngle(cavalo, 30), 16);
  EXPECT_EQ(photosOfAngle(cavalo, 60), 0);
  EXPECT_EQ(temporaries(cavalo), 0);

  struct stat before;
  ASSERT_EQ(stat((cavalo + "/Cavalo Positivo 1 Camera 1 Rotacao 030 Vertical.png").c_str(), &before), 0);
  Outcome resumed = run(sim(rig, out) + " --resume");
  ASSERT_EQ(resumed.status, 0) << resumed.output;
  EXPECT_NE(resumed.output.find("angle 0 (1 of 3): already complete, kept"), std::string::npos) << resumed.output;
  EXPECT_EQ(photosOfAngle(cavalo, 60), 16);
  struct stat after;
  ASSERT_EQ(stat((cavalo + "/Cavalo Positivo 1 Camera 1 Rotacao 030 Vertical.png").c_str(), &after), 0);
  EXPECT_EQ(before.st_ino, after.st_ino);
  EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
}

// A disk that fills up (a file size limit: writes past it fail with EFBIG) stops the scan
// with status 1, naming the file, and leaves no photograph of the angle under its name.
TEST(LumicaptureE2E, FullDiskStopsTheScanKeepingNothingHalfWritten) {
  TempDir tmp;
  const std::string rig = tinyRig(tmp), out = tmp / "scan", cavalo = out + "/cavalo";
  Outcome r = run("ulimit -f 40; " + sim(rig, out));
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_NE(r.output.find("cannot write \"" + cavalo + "/."), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("File too large"), std::string::npos) << r.output;
  EXPECT_EQ(listing(cavalo).size() % 16, 0u);
  EXPECT_EQ(temporaries(cavalo), 0);
}

// A photograph of the tiny rig's size, the same under every slide.
std::string stillPhotograph(const TempDir &tmp, int width = 256, int height = 192) {
  std::vector<unsigned char> rgb((size_t)width * height * 3);
  for (size_t i = 0; i < rgb.size(); i++) rgb[i] = (unsigned char)(60 + i % 7);
  const std::string path = tmp / ("still" + std::to_string(width) + ".png");
  EXPECT_TRUE(pngWriteFile(path.c_str(), rgb.data(), width, height, 1).ok);
  return path;
}

// Cameras that are the user's commands: {out} stays one word whatever the folder's name
// holds; a photograph that does not follow the slides is warned about, and --strict
// stops at it with status 3, keeping nothing of the angle; a command that hangs or fails
// is named.
TEST(LumicaptureE2E, CommandCamerasAndTheChecks) {
  TempDir tmp;
  const std::string rig = tinyRig(tmp, 1), still = stillPhotograph(tmp);
  const std::string hostile = tmp / "a b'c;$(touch PWNED)";
  const std::string camera = " --camera " + commandQuote("cmd:cp " + still + " {out}");
  Outcome r = run("cd " + commandQuote(tmp.path) + " && " + CAPTURE + " --rig " + rig + " --out " + commandQuote(hostile) +
              camera + camera + " --turntable sim --screen none --settle 0");
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_FALSE(fs::exists(tmp / "PWNED"));
  EXPECT_EQ(photosOfAngle(hostile + "/cavalo", 0), 16);
  EXPECT_NE(r.output.find("warning: angle 0: camera 1: its photographs barely change"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("the projector is off, on the wrong screen"), std::string::npos) << r.output;

  const std::string strictOut = tmp / "strict";
  Outcome strict = run(CAPTURE + " --rig " + rig + " --out " + strictOut + camera + " --camera sim --turntable sim " +
                   "--screen none --settle 0 --strict");
  EXPECT_EQ(strict.status, 3) << strict.output;
  EXPECT_EQ(photosOfAngle(strictOut + "/cavalo", 0), 0);
  EXPECT_EQ(temporaries(strictOut + "/cavalo"), 0);

  const std::string small = stillPhotograph(tmp, 64, 48);
  const struct {
    std::string name, command, expected;
  } failing[] = {
      {"hangs", "cmd:sleep 5", "did not finish within 0.3 s"},
      {"fails", "cmd:echo no camera found >&2; exit 4", "failed with status 4: no camera found"},
      {"leaves nothing", "cmd:true", "ended without leaving a photograph"},
      {"leaves no photograph", "cmd:echo text > {out}", "is not a photograph OpenCV can read"},
      {"wrong size", "cmd:cp " + small + " {out}", "gives photographs of 64 x 48 pixels; the rig's are 256 x 192"},
  };
  for (const auto &row : failing) {
    SCOPED_TRACE(row.name);
    const std::string o = tmp / ("fail " + row.name);
    Outcome bad = run(CAPTURE + " --rig " + rig + " --out " + commandQuote(o) + " --camera sim --camera " +
                  commandQuote(row.command) + " --turntable sim --screen none --settle 0 --camera-timeout 0.3");
    EXPECT_EQ(bad.status, 1) << bad.output;
    EXPECT_NE(bad.output.find(row.expected), std::string::npos) << bad.output;
    EXPECT_NE(bad.output.find("camera 2 (cmd:"), std::string::npos) << bad.output;
    EXPECT_EQ(listing(o + "/cavalo").size(), 0u);
  }
}

// A turntable on a serial line, played by this test on a pseudo-terminal: the commands it
// is sent, and each way it can fail to answer.
struct PlayedTable {
  int master = -1;
  std::string slave;
  std::string received;
  std::thread player;
  std::atomic<int> done{0};

  // reply: the line answered to each command; "" stays silent.
  explicit PlayedTable(const std::string &reply) {
    master = posix_openpt(O_RDWR | O_NOCTTY);
    grantpt(master);
    unlockpt(master);
    slave = ptsname(master);
    player = std::thread([this, reply] {
      std::string line;
      while (!done.load()) {
        pollfd p = {master, POLLIN, 0};
        if (poll(&p, 1, 20) <= 0 || !(p.revents & POLLIN)) continue;
        char c;
        if (read(master, &c, 1) != 1) continue;
        received += c;
        if (c != '\n') continue;
        if (!reply.empty()) {
          const std::string answer = reply + "\r\n";
          if (write(master, answer.data(), answer.size()) < 0) return;
        }
      }
    });
  }
  ~PlayedTable() {
    done.store(1);
    player.join();
    close(master);
  }
};

TEST(LumicaptureE2E, SerialTurntableOnAPseudoTerminal) {
  TempDir tmp;
  const std::string rig = tinyRig(tmp);
  {
    PlayedTable table("OK");
    Outcome r = run(sim(rig, tmp / "absolute") + " --turntable serial:" + table.slave + ":115200");
    EXPECT_EQ(r.status, 0) << r.output;
    usleep(50000);
    EXPECT_EQ(table.received, "G0\nG30\nG60\n");
  }
  {
    PlayedTable table("DONE");
    Outcome r = run(sim(rig, tmp / "relative") + " --turntable serial:" + table.slave +
                " --turn-command 'R{step}\\r\\n' --turn-reply DONE");
    EXPECT_EQ(r.status, 0) << r.output;
    usleep(50000);
    EXPECT_EQ(table.received, "R0\r\nR30\r\nR30\r\n");
  }
  const struct {
    const char *name, *reply, *expected;
  } failing[] = {
      {"silent", "", "did not answer \"OK\" within 0.3 s"},
      {"another reply", "ERR 3 limit switch", "answered \"ERR 3 limit switch\" instead of \"OK\""},
  };
  for (const auto &row : failing) {
    SCOPED_TRACE(row.name);
    PlayedTable table(row.reply);
    const std::string out = tmp / row.name;
    Outcome r = run(sim(rig, out) + " --turntable serial:" + table.slave + " --turn-timeout 0.3");
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find(row.expected), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("turning to 0 degrees"), std::string::npos) << r.output;
    EXPECT_EQ(listing(out + "/cavalo").size(), 0u);
  }
  Outcome missing = run(sim(rig, tmp / "missing") + " --turntable serial:/dev/no-such-tty:9600");
  EXPECT_EQ(missing.status, 2) << missing.output;
  EXPECT_NE(missing.output.find("cannot open the serial device \"/dev/no-such-tty\""), std::string::npos) << missing.output;
  Outcome notTty = run(sim(rig, tmp / "nottty") + " --turntable serial:/dev/null");
  EXPECT_EQ(notTty.status, 2) << notTty.output;
  EXPECT_NE(notTty.output.find("is not a serial device"), std::string::npos) << notTty.output;
}

// The manual turntable asks at every angle and waits for Enter; an input that ends is a
// failure during the scan.
TEST(LumicaptureE2E, ManualTurntableAsksAtEveryAngle) {
  TempDir tmp;
  const std::string rig = tinyRig(tmp);
  Outcome r = run("printf '\\n\\n\\n' | " + sim(rig, tmp / "manual") + " --turntable manual");
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("turn the table to 60 degrees and press Enter"), std::string::npos) << r.output;
  Outcome ended = run("printf '\\n' | " + sim(rig, tmp / "ended") + " --turntable manual");
  EXPECT_EQ(ended.status, 1) << ended.output;
  EXPECT_NE(ended.output.find("standard input ended"), std::string::npos) << ended.output;
  EXPECT_EQ(photosOfAngle(tmp / "ended/cavalo", 0), 16);
}

// The command line: every refusal is one line and status 2, nothing written.
TEST(LumicaptureE2E, CommandLineRefusals) {
  TempDir tmp;
  const std::string rig = tinyRig(tmp);
  const std::string gst = "'gst:videotestsrc ! video/x-raw,width=256,height=192,format=BGR ! appsink'";
  const struct {
    const char *name;
    std::string args, expected;
  } rows[] = {
      {"unknown option", "--frobnicate", "unknown or incomplete option \"--frobnicate\""},
      {"zero projector", "--write-slides " + tmp / "s" + " --projector 0x768", "a projector of 0 x 768 pixels"},
      {"huge projector", "--write-slides " + tmp / "s" + " --projector 100000x768", "a projector of 100000 x 768"},
      {"projector alone", "--projector 1024x768", "--write-slides and --projector go together"},
      {"one camera", "--out " + tmp / "o" + " --camera sim --turntable sim", "--camera must be given twice"},
      {"bad camera", "--out " + tmp / "o" + " --camera sim --camera usb:0 --turntable sim", "camera \"usb:0\" is not"},
      {"no such v4l2", "--rig " + rig + " --out " + tmp / "o" + " --camera v4l2:/dev/video99 --camera sim --turntable sim --screen none",
       "camera 1 (v4l2:/dev/video99): cannot be opened"},
      {"bad pipeline", "--rig " + rig + " --out " + tmp / "o" + " --camera 'gst:nosuchelement ! appsink' --camera sim --turntable sim --screen none",
       "camera 1 (gst:nosuchelement ! appsink): cannot be opened"},
      {"real camera, no screen", "--rig " + rig + " --out " + tmp / "o" + " --camera " + gst + " --camera sim --turntable sim",
       "--screen N: the projector's screen is needed"},
      {"no display", "--rig " + rig + " --out " + tmp / "o" + " --camera sim --camera sim --turntable sim --screen 1",
       "cannot open the display"},
      {"bad turntable", "--out " + tmp / "o" + " --camera sim --camera sim --turntable usb", "turntable \"usb\" is not"},
      {"bad speed", "--out " + tmp / "o" + " --camera sim --camera sim --turntable serial:/dev/ttyS0:1234", "serial speed \"1234\""},
      {"bad escape", "--out " + tmp / "o" + " --camera sim --camera sim --turntable serial:/dev/null --turn-command 'G\\q'",
       "a backslash must be followed"},
      {"bad rig", "--rig " + tmp / "none.json" + " --out " + tmp / "o" + " --camera sim --camera sim --turntable sim", "rig file"},
      {"bad settle", "--settle -3", "--settle: not 0 to 10000 ms"},
      {"bad screen", "--screen one", "--screen: not a screen number"},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.name);
    Outcome r = run("env -u DISPLAY " + CAPTURE + " " + row.args);
    EXPECT_EQ(r.status, 2) << r.output;
    EXPECT_NE(r.output.find(row.expected), std::string::npos) << r.output;
    EXPECT_FALSE(fs::exists(tmp / "o/cavalo/Cavalo Positivo 1 Camera 1 Rotacao 000 Vertical.png"));
  }
  Outcome help = run(CAPTURE + " --help");
  EXPECT_EQ(help.status, 0);
  for (const char *name : {"slide-2-negative-horizontal.png", "Cavalo Positivo 1 Camera 1 Rotacao 000 Vertical.png",
                           "--turn-reply", "--strict", "--preview", "--resume"})
    EXPECT_NE(help.output.find(name), std::string::npos) << name;
}

// A GStreamer camera (videotestsrc: a still grey picture) through OpenCV: its frames are
// taken, and the checks say it does not see the slides.
TEST(LumicaptureE2E, GstreamerCameraThroughOpenCV) {
  TempDir tmp;
  const std::string rig = tinyRig(tmp, 1);
  Outcome r = run(CAPTURE + " --rig " + rig + " --out " + tmp / "gst" +
              " --camera 'gst:videotestsrc pattern=solid-color foreground-color=0xff505050 ! video/x-raw,width=256,height=192,format=BGR ! appsink' "
              "--camera sim --turntable sim --screen none --settle 0");
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(photosOfAngle(tmp / "gst/cavalo", 0), 16);
  EXPECT_NE(r.output.find("camera 1: its photographs barely change"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("keeps its own exposure"), std::string::npos) << r.output;
}

}  // namespace
