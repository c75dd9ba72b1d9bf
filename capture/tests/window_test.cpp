// lumicapture's windows on a real X server: its own Xvfb with two screens joined by
// Xinerama, the second one the projector. (Xvfb lays both screens at the origin, one over
// the other; the projector's is grabbed where FLTK says screen 1 lies.) A slide shown on it is grabbed from the
// screen and compared with its PNG file pixel for pixel; the preview steps the slides
// with real key presses (xdotool). Every wait is bounded and waits on a condition.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "capture/command.h"
#include "capture/slides.h"
#include "formats/png.h"
#include "scanner/rig.h"
#include "reconstruct/tests/testkit.h"

namespace {

const int WAIT_MS = 20000;  // a window, a line, a program's end
const int PROJECTOR_W = 1024, PROJECTOR_H = 768;
const int SETTLE_MS = 5000;  // the screen to show what was asked
const std::string CAPTURE = LUMICAPTURE_BINARY;

void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

int shell(const std::string &line) {
  const int s = std::system((line + " >/dev/null 2>&1").c_str());
  return WIFEXITED(s) ? WEXITSTATUS(s) : -1;
}

pid_t xvfb = -1;

void startXvfb() {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  xvfb = fork();
  if (xvfb == 0) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    close(fds[0]);
    if (!freopen("/dev/null", "w", stdout) || !freopen("/dev/null", "w", stderr)) _exit(126);
    const std::string fd = std::to_string(fds[1]);
    execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24", "-screen", "1", "1024x768x24",
           "+xinerama", "-nolisten", "tcp", "-noreset", (char *)nullptr);
    _exit(127);
  }
  close(fds[1]);
  std::string number;
  pollfd p = {fds[0], POLLIN, 0};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(WAIT_MS);
  while (number.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    if (poll(&p, 1, 100) <= 0) continue;
    char c;
    if (read(fds[0], &c, 1) != 1) break;
    number += c;
  }
  close(fds[0]);
  ASSERT_NE(number.find('\n'), std::string::npos) << "Xvfb did not report a display (is it installed?)";
  setenv("DISPLAY", (":" + number.substr(0, number.find('\n'))).c_str(), 1);
  for (int waited = 0; shell("xdpyinfo") != 0; waited += 50) {
    ASSERT_LT(waited, WAIT_MS) << "Xvfb does not answer";
    sleepMs(50);
  }
}

// A program whose output lines are read as they come.
struct Program {
  pid_t pid = -1;
  int out = -1;
  std::string text;

  explicit Program(const std::vector<std::string> &args, const char *env = nullptr) {
    int fds[2];
    if (pipe(fds) != 0) return;
    pid = fork();
    if (pid == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      dup2(fds[1], 1);
      dup2(fds[1], 2);
      close(fds[0]);
      if (env) putenv((char *)env);
      std::vector<char *> argv;
      for (const std::string &a : args) argv.push_back((char *)a.c_str());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(fds[1]);
    out = fds[0];
    fcntl(out, F_SETFL, O_NONBLOCK);
  }
  ~Program() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    if (out >= 0) close(out);
  }
  // Waits until the output holds text (after from); gives its place or npos.
  size_t waitFor(const std::string &what, size_t from = 0) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(WAIT_MS);
    while (std::chrono::steady_clock::now() < deadline) {
      const size_t at = text.find(what, from);
      if (at != std::string::npos) return at;
      pollfd p = {out, POLLIN, 0};
      if (poll(&p, 1, 50) > 0) {
        char buf[4096];
        const ssize_t n = read(out, buf, sizeof buf);
        if (n > 0) text.append(buf, (size_t)n);
        if (n == 0) break;
      }
    }
    return text.find(what, from);
  }
  int wait() {
    int status = -1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(WAIT_MS);
    while (std::chrono::steady_clock::now() < deadline) {
      waitFor("\x01never", 0);  // drains the output meanwhile
      if (waitpid(pid, &status, WNOHANG) == pid) {
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
    }
    return -1;
  }
};

struct Picture {
  int width = 0, height = 0;
  std::vector<unsigned char> rgb;
};

Picture readPng(const std::string &path) {
  Picture p;
  FILE *f = std::fopen(path.c_str(), "rb");
  if (!f) return p;
  PngPicture png;
  char why[256];
  if (pngRead(f, &png, why, sizeof why)) {
    p.width = png.width;
    p.height = png.height;
    p.rgb.assign(png.rgb, png.rgb + (size_t)png.width * png.height * 3);
    pngRelease(&png);
  }
  std::fclose(f);
  return p;
}

// Where screen 1 lies on the desktop, as the program said.
int projectorX = 0, projectorY = 0;

// The projector's screen as it is now.
Picture grabProjector(const TempDir &tmp) {
  const std::string shot = tmp / "screen.png";
  std::remove(shot.c_str());
  shell("import -window root -crop " + std::to_string(PROJECTOR_W) + "x" + std::to_string(PROJECTOR_H) + "+" +
        std::to_string(projectorX) + "+" + std::to_string(projectorY) + " +repage -depth 8 PNG24:" + commandQuote(shot));
  return readPng(shot);
}

long long differing(const Picture &a, const Picture &b) {
  if (a.width != b.width || a.height != b.height) return -1;
  long long n = 0;
  for (size_t i = 0; i < a.rgb.size(); i += 3)
    n += a.rgb[i] != b.rgb[i] || a.rgb[i + 1] != b.rgb[i + 1] || a.rgb[i + 2] != b.rgb[i + 2];
  return n;
}

// The projector's screen until it shows want (the X server draws when it has taken the
// request; the grab may come a moment before).
long long settleOn(const TempDir &tmp, const Picture &want) {
  long long diff = -1;
  for (int waited = 0; waited < SETTLE_MS; waited += 100) {
    diff = differing(grabProjector(tmp), want);
    if (diff == 0) break;
    sleepMs(100);
  }
  return diff;
}

class CaptureWindow : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The font library under FLTK leaks by LeakSanitizer's count (the sanitizer build).
    setenv("LSAN_OPTIONS", "suppressions=" LSAN_SUPPRESSIONS, 1);
    startXvfb();
  }
  static void TearDownTestSuite() {
    if (xvfb > 0) {
      kill(xvfb, SIGTERM);
      waitpid(xvfb, nullptr, 0);
    }
  }
  TempDir tmp;
  std::string slides() {
    const std::string dir = tmp / "slides";
    EXPECT_EQ(shell(CAPTURE + " --write-slides " + dir + " --projector 1024x768"), 0);
    return dir;
  }
};

TEST_F(CaptureWindow, ShownSlideIsItsFilePixelForPixel) {
  const std::string dir = slides();
  for (int slide : {4, 7}) {
    SCOPED_TRACE(SLIDES_FILE_NAMES[slide - 1]);
    Program p({CAPTURE, "--show-slide", std::to_string(slide), "--screen", "1"});
    const size_t at = p.waitFor("on screen 1 (1024x768 at ");
    ASSERT_NE(at, std::string::npos) << p.text;
    ASSERT_EQ(std::sscanf(p.text.c_str() + at, "on screen 1 (1024x768 at %d,%d)", &projectorX, &projectorY), 2);
    const Picture file = readPng(slidesFileName(dir.c_str(), slide - 1));
    ASSERT_EQ(file.width, PROJECTOR_W);
    EXPECT_EQ(settleOn(tmp, file), 0);
    kill(p.pid, SIGTERM);
    EXPECT_EQ(p.wait(), 0) << p.text;
  }
  Program missing({CAPTURE, "--show-slide", "1", "--screen", "2"});
  EXPECT_EQ(missing.wait(), 2);
  EXPECT_NE(missing.text.find("screen 2 does not exist: the display has 2 screen(s), 0 to 1"), std::string::npos)
      << missing.text;
}

// The preview: Right steps to the next slide, Left back past the first, q ends it. (Its
// window lies over the projector's on Xvfb's stacked screens: the probe says what is cast.)
TEST_F(CaptureWindow, PreviewStepsTheSlidesWithTheKeys) {
  Program p({CAPTURE, "--preview", "--camera", "sim", "--camera", "sim", "--screen", "1"}, "LUMICAPTURE_PROBE=1");
  ASSERT_NE(p.waitFor("probe: slide 0"), std::string::npos) << p.text;
  ASSERT_NE(p.waitFor("probe: frames"), std::string::npos) << p.text;
  const std::string focus = "xdotool search --sync --name 'lumicapture preview' windowfocus --sync";
  ASSERT_EQ(shell(focus + " key Right"), 0);
  ASSERT_NE(p.waitFor("probe: slide 1"), std::string::npos) << p.text;
  ASSERT_EQ(shell(focus + " key Left Left"), 0);
  ASSERT_NE(p.waitFor("probe: slide 7"), std::string::npos) << p.text;
  ASSERT_EQ(shell(focus + " key b"), 0);
  ASSERT_NE(p.waitFor("probe: slide -1"), std::string::npos) << p.text;
  // The window may be gone before xdotool lets the key go: its status says nothing.
  shell(focus + " key q");
  EXPECT_EQ(p.wait(), 0) << p.text;
}

// A scan with the projector's window: sim cameras, the slides on screen 1, dark after.
TEST_F(CaptureWindow, ScanCastsOnTheProjector) {
  const std::string rig = tmp / "rig.json";
  CamRig r = camBuiltInRig();
  for (CameraModel &c : r.camera) {
    c.f /= 4;
    c.fy /= 4;
    c.cx = (c.cx + 0.5) / 4 - 0.5;
    c.cy = (c.cy + 0.5) / 4 - 0.5;
    c.width = 256;
    c.height = 192;
  }
  r.angleCount = 1;
  FILE *f = std::fopen(rig.c_str(), "w");
  rigWrite(f, &r);
  std::fclose(f);
  Program p({CAPTURE, "--rig", rig, "--out", tmp / "scan", "--camera", "sim", "--camera", "sim", "--turntable", "sim",
             "--screen", "1"});
  EXPECT_EQ(p.wait(), 0) << p.text;
  EXPECT_NE(p.text.find("projector screen 1"), std::string::npos) << p.text;
}

}  // namespace
