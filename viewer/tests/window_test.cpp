// Window tests: orbiscope on a real X server (its own Xvfb), driven with real input
// events (XTEST), checked from screenshots of the canvas and from the console. The test
// talks to the server itself: input, screenshots (MIT-SHM) and window look-ups are
// requests on its own connection, a fraction of a millisecond each, where a helper
// program per call took a tenth of a second.
//
// Waits are on conditions: the probe build answers a sync message once the input sent
// before it is handled and drawn (probe.h); windows, sizes and console lines are looked
// at again whenever the server or the program's output says something changed. Only the
// product build, which has no sync, waits for its picture to hold still while neither it
// nor the server works. Every wait is bounded; the server and the program die with this
// process.
//
// GoogleTest's sharding (GTEST_TOTAL_SHARDS, GTEST_SHARD_INDEX) splits the cases between
// processes, each with its own Xvfb on a display it picks itself and its own folders.
//
// Set ORBISCOPE_KEEP_SHOTS=1 to keep the screenshots and consoles of every test.
#include <gtest/gtest.h>
#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/XTest.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/ipc.h>
#include <sys/prctl.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "viewer/app.h"
#include "viewer/probe.h"

namespace {

// ---- Limits and names ----
const int COMMAND_TIMEOUT_S = 10;     // any one helper program (wm_close, convert)
// Bounds only: a wait ends as soon as its condition holds. A sanitized build on a busy
// machine is slow: its first frame of a large set (three of them, to time the ways to
// draw it) takes seconds, and Esc waits behind it.
const int WINDOW_WAIT_MS = 30000;     // a window to appear, go or take a size
const int EXIT_WAIT_MS = 60000;       // the program to end
const int PROBE_WAIT_MS = 60000;      // a probe line, such as a sync's answer
const int TICK_MS = 10;               // longest pause of a wait between two looks
// The product build has no sync: its picture counts as settled once it has held still
// for twice this long while neither the program nor the X server took any processor time.
const int SETTLE_INTERVAL_MS = 20;
const int SETTLE_WAIT_MS = 30000;  // the picture to settle, or to become ready
const char *const MAIN_TITLE = "Orbiscope";
const char *const DIALOG_TITLE = "Abertura de arquivo";

// ---- Pictures ----

struct Image {
  int width = 0, height = 0;
  std::vector<unsigned char> rgb;
  const unsigned char *at(int x, int y) const { return &rgb[3 * ((size_t)y * width + x)]; }
  bool operator==(const Image &o) const { return width == o.width && height == o.height && rgb == o.rgb; }
};

struct Rgb {
  int r, g, b;
};

Rgb pixel(const Image &im, int x, int y) {
  const unsigned char *p = im.at(x, y);
  return {p[0], p[1], p[2]};
}

bool isWhite(Rgb p) { return p.r > 240 && p.g > 240 && p.b > 240; }
bool isBlack(Rgb p) { return p.r < 25 && p.g < 25 && p.b < 25; }
bool isGrey(Rgb p, int level) {
  return std::abs(p.r - level) <= 12 && std::abs(p.g - level) <= 12 && std::abs(p.b - level) <= 12;
}
bool isColoured(Rgb p) {
  int hi = std::max(p.r, std::max(p.g, p.b)), lo = std::min(p.r, std::min(p.g, p.b));
  return hi - lo > 60;
}
bool isPure(Rgb p, int channel) {  // 0 red, 1 green, 2 blue
  int v[3] = {p.r, p.g, p.b};
  for (int c = 0; c < 3; c++)
    if ((c == channel) != (v[c] > 200) || (c != channel && v[c] > 60)) return false;
  return true;
}

template <typename Pred>
int countPixels(const Image &im, Pred pred, int x0 = 0, int y0 = 0, int x1 = -1, int y1 = -1) {
  if (x1 < 0) x1 = im.width;
  if (y1 < 0) y1 = im.height;
  int n = 0;
  for (int y = y0; y < y1; y++)
    for (int x = x0; x < x1; x++)
      if (pred(pixel(im, x, y))) n++;
  return n;
}

int differingPixels(const Image &a, const Image &b) {
  if (a.width != b.width || a.height != b.height) return -1;
  int n = 0;
  for (size_t i = 0; i < a.rgb.size(); i += 3)
    if (a.rgb[i] != b.rgb[i] || a.rgb[i + 1] != b.rgb[i + 1] || a.rgb[i + 2] != b.rgb[i + 2]) n++;
  return n;
}

Image crop(const Image &im, int x, int y, int w, int h) {
  Image out;
  out.width = w;
  out.height = h;
  for (int r = y; r < y + h; r++)
    out.rgb.insert(out.rgb.end(), im.at(x, r), im.at(x, r) + 3 * w);
  return out;
}

// Binary PPM (P6, maxval 255) as ImageMagick writes it.
bool readPpm(const std::string &path, Image *im) {
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  int maxval = 0;
  int width = 0, height = 0;
  *im = Image();
  if (!(in >> magic >> width >> height >> maxval) || magic != "P6" || maxval != 255 || width <= 0 || height <= 0)
    return false;
  in.get();
  std::vector<unsigned char> rgb((size_t)width * height * 3);
  if (!in.read((char *)rgb.data(), (std::streamsize)rgb.size())) return false;
  im->width = width;
  im->height = height;
  im->rgb.swap(rgb);
  return true;
}

// ---- Processes ----

std::string readFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Runs a shell command with a time limit; returns its exit status and output.
int run(const std::string &command, std::string *out = nullptr) {
  std::string full = "timeout " + std::to_string(COMMAND_TIMEOUT_S) + " " + command + " 2>/dev/null";
  FILE *p = popen(full.c_str(), "r");
  if (!p) return -1;
  std::string text;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
  int status = pclose(p);
  if (out) *out = text;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Starts argv in dir with stdout and stderr to files and extra environment entries; the
// child is killed if this process dies first.
pid_t spawn(const std::vector<std::string> &argv, const std::string &dir, const std::string &outPath,
            const std::string &errPath, const std::vector<std::string> &env) {
  pid_t pid = fork();
  if (pid != 0) return pid;
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (chdir(dir.c_str()) != 0) _exit(126);
  if (!freopen(outPath.c_str(), "w", stdout) || !freopen(errPath.c_str(), "w", stderr)) _exit(126);
  for (const std::string &e : env) putenv(strdup(e.c_str()));
  std::vector<char *> args;
  for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
  args.push_back(nullptr);
  execv(args[0], args.data());
  _exit(127);
}

// Exit status of pid, or -1 if it did not end within ms (it is then left running), or
// 128 + signal if a signal ended it. Woken by the process's end itself (a pidfd).
int waitExit(pid_t pid, int ms) {
  int fd = (int)syscall(SYS_pidfd_open, pid, 0);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    int status = 0;
    pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) {
      if (fd >= 0) close(fd);
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (r < 0 || left <= 0) {
      if (fd >= 0) close(fd);
      return -1;
    }
    if (fd >= 0) {
      pollfd p = {fd, POLLIN, 0};
      poll(&p, 1, (int)std::min<long long>(left, 1000));
    } else {
      sleepMs(TICK_MS);
    }
  }
}

void killAndReap(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGKILL);
  waitExit(pid, 5000);
}

// Processor time (ns) that a process's threads have taken, and whether one of them is
// running or ready to run.
struct Activity {
  unsigned long long ns = 0;
  bool running = false;
};

void addActivity(pid_t pid, Activity *a) {
  std::error_code ec;
  for (const auto &task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::ifstream schedstat(task.path() / "schedstat");
    unsigned long long ns = 0;
    if (schedstat >> ns) a->ns += ns;
    std::string stat = readFile(task.path() / "stat");
    size_t name = stat.rfind(')');  // the state follows the name, which may hold anything
    if (name != std::string::npos && name + 2 < stat.size() && stat[name + 2] == 'R') a->running = true;
  }
}

// ---- The X server of the whole suite, and this process's connection to it ----

pid_t xvfbPid = -1;
std::string xvfbError;
Display *display = nullptr;
Window root = 0;
int lastXError = 0;  // the last error the server reported (a window that went away, say)
XShmSegmentInfo shm = {};
size_t shmBytes = 0;  // 0: no shared memory, screenshots come over the socket

int recordXError(Display *, XErrorEvent *e) {
  lastXError = e->error_code;
  return 0;
}

// Screenshots through shared memory: the server writes the pixels straight into this
// process, 0.2 ms for the canvas where XGetImage takes 15 (and ImageMagick's import 170).
void attachSharedMemory() {
  if (!XShmQueryExtension(display)) return;
  size_t bytes = (size_t)DisplayWidth(display, DefaultScreen(display)) * DisplayHeight(display, DefaultScreen(display)) * 4;
  shm.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
  if (shm.shmid < 0) return;
  shm.shmaddr = (char *)shmat(shm.shmid, nullptr, 0);
  // Removed now, freed when both sides let go, however this process ends.
  shmctl(shm.shmid, IPC_RMID, nullptr);
  if (shm.shmaddr == (char *)-1) return;
  shm.readOnly = False;
  lastXError = 0;
  if (XShmAttach(display, &shm) && (XSync(display, False), lastXError == 0)) shmBytes = bytes;
}

// Starts Xvfb on a free display (it picks the number and writes it on a pipe when
// ready), then connects.
void startXvfb() {
  int fds[2];
  if (pipe(fds) != 0) {
    xvfbError = "pipe failed";
    return;
  }
  xvfbPid = fork();
  if (xvfbPid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    close(fds[0]);
    if (!freopen("/dev/null", "w", stdout) || !freopen("/dev/null", "w", stderr)) _exit(126);
    std::string fd = std::to_string(fds[1]);
    execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
           "-noreset", (char *)nullptr);
    _exit(127);
  }
  close(fds[1]);
  std::string number;
  pollfd p = {fds[0], POLLIN, 0};
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(WINDOW_WAIT_MS);
  while (number.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    if (poll(&p, 1, 100) <= 0) continue;
    char c;
    if (read(fds[0], &c, 1) != 1) break;
    number += c;
  }
  close(fds[0]);
  if (number.find('\n') == std::string::npos) {
    xvfbError = "Xvfb did not report a display (is it installed?)";
    return;
  }
  setenv("DISPLAY", (":" + number.substr(0, number.find('\n'))).c_str(), 1);
  // Ready means it answers a client.
  for (int waited = 0; !(display = XOpenDisplay(nullptr)); waited += TICK_MS) {
    if (waited >= WINDOW_WAIT_MS) {
      xvfbError = std::string("Xvfb on ") + getenv("DISPLAY") + " does not answer";
      return;
    }
    sleepMs(TICK_MS);
  }
  int event, error, major, minor;
  if (!XTestQueryExtension(display, &event, &error, &major, &minor)) {
    xvfbError = "the X server has no XTEST";
    return;
  }
  XSetErrorHandler(recordXError);
  root = DefaultRootWindow(display);
  // Top-level windows coming and going wake the waits.
  XSelectInput(display, root, SubstructureNotifyMask);
  attachSharedMemory();
}

void stopXvfb() {
  if (display) {
    if (shmBytes) XShmDetach(display, &shm);
    XCloseDisplay(display);
    display = nullptr;
  }
  if (shm.shmaddr && shm.shmaddr != (char *)-1) shmdt(shm.shmaddr);
  shm = {};
  shmBytes = 0;
  if (xvfbPid <= 0) return;
  kill(xvfbPid, SIGTERM);
  if (waitExit(xvfbPid, 5000) < 0) killAndReap(xvfbPid);
  xvfbPid = -1;
}

// ---- Windows ----

struct WindowState {
  bool exists = false, viewable = false;
  int width = -1, height = -1;
};

WindowState windowState(Window w) {
  XWindowAttributes a;
  lastXError = 0;
  WindowState s;
  if (!w || !XGetWindowAttributes(display, w, &a) || lastXError) return s;
  s.exists = true;
  s.viewable = a.map_state == IsViewable;
  s.width = a.width;
  s.height = a.height;
  return s;
}

// A property of 32-bit items (a CARDINAL, a WINDOW) or of bytes (a name), as bytes.
std::string property(Window w, const char *name, Atom type, int *items = nullptr) {
  Atom actualType;
  int format;
  unsigned long count, after;
  unsigned char *data = nullptr;
  std::string value;
  if (XGetWindowProperty(display, w, XInternAtom(display, name, False), 0, 1024, False, type, &actualType, &format,
                         &count, &after, &data) == Success && data && actualType == type) {
    size_t size = format == 32 ? count * sizeof(long) : format == 16 ? count * 2 : count;
    value.assign((const char *)data, size);
    if (items) *items = (int)count;
  }
  if (data) XFree(data);
  return value;
}

std::string windowTitle(Window w) {
  std::string title = property(w, "_NET_WM_NAME", XInternAtom(display, "UTF8_STRING", False));
  return title.empty() ? property(w, "WM_NAME", XA_STRING) : title;
}

// The process that made the window (_NET_WM_PID, which FLTK sets), or -1.
long windowPid(Window w) {
  int items = 0;
  std::string pid = property(w, "_NET_WM_PID", XA_CARDINAL, &items);
  return items == 1 ? *(const long *)pid.data() : -1;
}

std::vector<Window> children(Window w) {
  Window rootReturn, parent, *list = nullptr;
  unsigned count = 0;
  std::vector<Window> out;
  if (XQueryTree(display, w, &rootReturn, &parent, &list, &count)) out.assign(list, list + count);
  if (list) XFree(list);
  return out;
}

// The viewable top-level window with this exact title (of process pid, unless -1), or 0.
// With no window manager the top-level windows are the root's own children.
Window viewableWindow(const std::string &title, long pid = -1) {
  for (Window w : children(root))
    if (windowState(w).viewable && windowTitle(w) == title && (pid < 0 || windowPid(w) == pid)) return w;
  return 0;
}

// A viewable override-redirect top-level window, as FLTK's tooltips are, or 0.
Window viewablePopup() {
  for (Window w : children(root)) {
    XWindowAttributes a;
    lastXError = 0;
    if (XGetWindowAttributes(display, w, &a) && !lastXError && a.map_state == IsViewable && a.override_redirect)
      return w;
  }
  return 0;
}

// ---- Screenshots ----

// A window's pixels as the server sends them: enough to tell two pictures apart, and
// turned into an Image only when one is wanted.
struct Capture {
  int width = 0, height = 0, bytesPerLine = 0, bitsPerPixel = 0, byteOrder = LSBFirst;
  unsigned long masks[3] = {0, 0, 0};  // red, green, blue
  std::vector<unsigned char> data;
  bool operator==(const Capture &o) const { return width == o.width && height == o.height && data == o.data; }
};

// The window's pixels into c, whose memory is reused (undefined where another window
// covers it); empty if the window is not viewable.
void capture(Window w, Capture *c) {
  c->width = c->height = 0;
  c->data.clear();
  XWindowAttributes a;
  lastXError = 0;
  if (!XGetWindowAttributes(display, w, &a) || lastXError || a.map_state != IsViewable) return;
  XImage *xi = nullptr;
  bool shared = false;
  if (shmBytes >= (size_t)a.width * a.height * 4) {
    xi = XShmCreateImage(display, a.visual, a.depth, ZPixmap, shm.shmaddr, &shm, a.width, a.height);
    if (xi && (size_t)xi->bytes_per_line * xi->height <= shmBytes && XShmGetImage(display, w, xi, 0, 0, AllPlanes)) {
      shared = true;
    } else if (xi) {
      xi->data = nullptr;
      XDestroyImage(xi);
      xi = nullptr;
    }
  }
  if (!xi) xi = XGetImage(display, w, 0, 0, a.width, a.height, AllPlanes, ZPixmap);
  if (!xi) return;
  c->width = a.width;
  c->height = a.height;
  c->bytesPerLine = xi->bytes_per_line;
  c->bitsPerPixel = xi->bits_per_pixel;
  c->byteOrder = xi->byte_order;
  c->masks[0] = a.visual->red_mask;
  c->masks[1] = a.visual->green_mask;
  c->masks[2] = a.visual->blue_mask;
  c->data.resize((size_t)xi->bytes_per_line * xi->height);
  memcpy(c->data.data(), xi->data, c->data.size());
  if (shared) xi->data = nullptr;  // the segment is not Xlib's to free
  XDestroyImage(xi);
}

// Screenshots' memory, kept from one to the next: fresh megabytes for each would cost
// more than the screenshot.
Capture captures[2];

// Eight bits of the channel that mask selects.
int channel(unsigned long pixel, unsigned long mask) {
  if (!mask) return 0;
  int shift = 0;
  while (!((mask >> shift) & 1)) shift++;
  unsigned long value = (pixel & mask) >> shift, top = mask >> shift;
  return (int)(value * 255 / top);
}

Image toImage(const Capture &c) {
  Image im;
  im.width = c.width;
  im.height = c.height;
  im.rgb.resize((size_t)c.width * c.height * 3);
  const int bytes = c.bitsPerPixel / 8;
  // The server's usual layout: blue, green, red and a spare byte.
  const bool bgrx = c.bitsPerPixel == 32 && c.byteOrder == LSBFirst && c.masks[0] == 0xff0000 &&
                    c.masks[1] == 0xff00 && c.masks[2] == 0xff;
  unsigned char *out = im.rgb.data();
  for (int y = 0; y < c.height; y++) {
    const unsigned char *row = c.data.data() + (size_t)y * c.bytesPerLine;
    for (int x = 0; x < c.width; x++, out += 3) {
      const unsigned char *p = row + (size_t)x * bytes;
      if (bgrx) {
        out[0] = p[2];
        out[1] = p[1];
        out[2] = p[0];
        continue;
      }
      unsigned long value = 0;
      for (int b = 0; b < bytes; b++)
        value |= (unsigned long)p[b] << (c.byteOrder == LSBFirst ? 8 * b : 8 * (bytes - 1 - b));
      for (int k = 0; k < 3; k++) out[k] = (unsigned char)channel(value, c.masks[k]);
    }
  }
  return im;
}

Image grab(Window w) {
  capture(w, &captures[0]);
  return toImage(captures[0]);
}

// ---- Input through XTEST, in xdotool's key names ----

struct Key {
  KeyCode code;
  bool shift;  // the keysym is on the key's shifted level
};

// "shift", "ctrl", an X keysym name ("Return", "plus", "c") or one character.
Key keyOf(const std::string &name) {
  std::string x = name == "shift" ? "Shift_L" : name == "ctrl" ? "Control_L" : name;
  KeySym sym = XStringToKeysym(x.c_str());
  if (sym == NoSymbol && x.size() == 1) sym = (unsigned char)x[0];  // Latin-1 keysyms are their codes
  KeyCode code = sym == NoSymbol ? 0 : XKeysymToKeycode(display, sym);
  bool shift = code && XkbKeycodeToKeysym(display, code, 0, 0) != sym && XkbKeycodeToKeysym(display, code, 0, 1) == sym;
  return {code, shift};
}

void pressKey(const Key &k, bool down) {
  static const KeyCode shift = XKeysymToKeycode(display, XK_Shift_L);
  if (down && k.shift) XTestFakeKeyEvent(display, shift, True, CurrentTime);
  XTestFakeKeyEvent(display, k.code, down, CurrentTime);
  if (!down && k.shift) XTestFakeKeyEvent(display, shift, False, CurrentTime);
}

// ---- Point files in lumistrip's format ----

void writePoints(const std::string &path, const std::vector<std::array<double, 3>> &points) {
  FILE *f = fopen(path.c_str(), "w");
  ASSERT_NE(f, nullptr) << path;
  for (const auto &p : points) fprintf(f, "%f %f %f\n", p[0], p[1], p[2]);
  fclose(f);
}

// A flat grid, long along x, its plane tilted 30 degrees about x and then turned 40
// degrees about y: the principal axes then point in three different directions on the
// screen, none of them towards the eye, and the first one is horizontal.
std::vector<std::array<double, 3>> tiltedGrid() {
  std::vector<std::array<double, 3>> points;
  const double c = std::cos(ALG_PI / 6), s = std::sin(ALG_PI / 6);
  const double cy = std::cos(ALG_PI * 40 / 180), sy = std::sin(ALG_PI * 40 / 180);
  for (int i = -20; i <= 20; i++)
    for (int j = -10; j <= 10; j++) {
      double u = 0.1 * i, v = 0.1 * j, w = ((i + j) % 2 == 0) ? 0.08 : -0.08;
      double x = u, y = c * v - s * w, z = s * v + c * w;
      points.push_back({cy * x + sy * z, y, -sy * x + cy * z});
    }
  return points;
}

// ---- The fixture: one program run per test ----

class OrbiscopeWindow : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { startXvfb(); }
  static void TearDownTestSuite() { stopXvfb(); }

  void SetUp() override {
    ASSERT_TRUE(xvfbError.empty()) << xvfbError;
    char dir[] = "/tmp/orbiscope-window-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    tmp = dir;
    // The program's console changing wakes the waits.
    watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, tmp.c_str(), IN_MODIFY | IN_CLOSE_WRITE | IN_CREATE), 0);
  }

  void TearDown() override {
    if (pid > 0) {
      killAndReap(pid);
      pid = -1;
    }
    releaseInput();
    if (watch >= 0) close(watch);
    // Debug builds report OpenGL errors; sanitizers report on stderr too.
    std::string err = readFile(tmp + "/stderr.txt");
    EXPECT_EQ(err.find("GL error"), std::string::npos) << err;
    EXPECT_EQ(err.find("runtime error"), std::string::npos) << err;
    const char *keep = getenv("ORBISCOPE_KEEP_SHOTS");
    if (HasFailure() || (keep && *keep)) {
      printf("screenshots and console kept in %s\n", tmp.c_str());
    } else {
      std::error_code ignored;
      std::filesystem::remove_all(tmp, ignored);
    }
  }

  // Until done holds or ms pass; looks again whenever the server sends an event or a
  // file in the test's folder changes, and at least every TICK_MS.
  bool waitUntil(const std::function<bool()> &done, int ms) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
      if (done()) return true;
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
      if (left <= 0) return false;
      while (XPending(display)) {
        XEvent e;
        XNextEvent(display, &e);
      }
      pollfd fds[2] = {{ConnectionNumber(display), POLLIN, 0}, {watch, POLLIN, 0}};
      if (poll(fds, 2, (int)std::min<long long>(left, TICK_MS)) > 0 && (fds[1].revents & POLLIN)) {
        char events[4096];
        while (read(watch, events, sizeof events) > 0) {
        }
      }
    }
  }

  // Starts the program (the probe build prints internal state on stderr and answers
  // syncs) and waits for its first settled picture.
  void start(bool probe = false, const std::vector<std::string> &args = {}) {
    // An earlier run's windows are gone first: a lingering one would cover this one's.
    ASSERT_TRUE(waitUntil([] { return !viewableWindow(MAIN_TITLE) && !viewableWindow(DIALOG_TITLE); }, WINDOW_WAIT_MS))
        << "an earlier run's window stayed";
    // The pointer waits in the screen's corner, off the window to come: resting on its
    // canvas, it would bring up the canvas's tooltip during a slow (sanitized) start.
    XTestFakeMotionEvent(display, DefaultScreen(display), DisplayWidth(display, DefaultScreen(display)) - 1,
                         DisplayHeight(display, DefaultScreen(display)) - 1, CurrentTime);
    XSync(display, False);
    probeBuild = probe;
    pid = launch(probe, args);
    ASSERT_GT(pid, 0);
    window = waitWindow(MAIN_TITLE);
    ASSERT_NE(window, 0u) << "no window titled " << MAIN_TITLE << "; stderr: " << readFile(tmp + "/stderr.txt");
    // Its children's sizes changing wakes the waits.
    XSelectInput(display, window, StructureNotifyMask | SubstructureNotifyMask);
    ASSERT_NO_FATAL_FAILURE(findCanvas());
    focus(window);
    startShot = settledShot([args](const Image &im) {
      return !args.empty() || countPixels(im, isColoured) > 1000;  // the cube is there
    });
    save(startShot, "start");
  }

  // The program with arguments, its console into the test's folder.
  pid_t launch(bool probe, const std::vector<std::string> &args) {
    std::vector<std::string> env = {"HOME=" + tmp, "LSAN_OPTIONS=suppressions=" LSAN_SUPPRESSIONS
                                                   ":print_suppressions=0"};
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    std::vector<std::string> argv = {probe ? PROBE_BIN : ORBISCOPE_BIN};
    argv.insert(argv.end(), args.begin(), args.end());
    // The console is read on from where it was: an earlier run's is emptied here, before
    // a look could find it still there.
    std::ofstream(tmp + "/stdout.txt", std::ios::trunc);
    std::ofstream(tmp + "/stderr.txt", std::ios::trunc);
    probeText.clear();
    syncSeen = 0;
    return spawn(argv, tmp, tmp + "/stdout.txt", tmp + "/stderr.txt", env);
  }

  // Sets the main window's size as a window manager would; the server takes it at once.
  void resizeTo(int width, int height) {
    XResizeWindow(display, window, width, height);
    XSync(display, False);
  }

  // Resizes the main window, moved to the screen's corner so that all of it shows on
  // the screenshots, and waits for the canvas to take its new size.
  void resizeWindow(int width, int height) {
    XMoveResizeWindow(display, window, 0, 0, width, height);
    XSync(display, False);
    bool sized = waitUntil([&] {
      WindowState c = windowState(canvas);
      return c.width == width && c.height == height - APP_TOOLBAR_HEIGHT - APP_STATUS_HEIGHT;
    }, WINDOW_WAIT_MS);
    if (!sized) ADD_FAILURE() << "the canvas did not take the size " << width << "x" << height;
  }

  // Size of a window as X has it.
  std::pair<int, int> windowSize(Window w) {
    WindowState s = windowState(w);
    return {s.width, s.height};
  }

  // The program's viewable window with this exact title, once there; 0 on timeout.
  Window waitWindow(const std::string &title) {
    Window found = 0;
    waitUntil([&] { return (found = viewableWindow(title, pid)) != 0; }, WINDOW_WAIT_MS);
    return found;
  }

  bool waitWindowGone(const std::string &title) {
    return waitUntil([&] { return !viewableWindow(title, pid); }, WINDOW_WAIT_MS);
  }

  // The canvas is the child window of the canvas's size.
  // The canvas is the child window of the canvas's size, once FLTK has shown it (after
  // the window itself).
  void findCanvas() {
    canvas = 0;
    waitUntil([&] {
      for (Window c : children(window)) {
        WindowState s = windowState(c);
        if (s.viewable && s.width == APP_CANVAS_SIZE && s.height == APP_CANVAS_SIZE) canvas = c;
      }
      return canvas != 0;
    }, WINDOW_WAIT_MS);
    ASSERT_NE(canvas, 0u) << "no child of " << APP_CANVAS_SIZE << "x" << APP_CANVAS_SIZE;
  }

  // The keyboard to this window, once the server has it there.
  void focus(Window w) {
    XSetInputFocus(display, w, RevertToParent, CurrentTime);
    bool focused = waitUntil([&] {
      Window now;
      int revert;
      XGetInputFocus(display, &now, &revert);
      return now == w;
    }, WINDOW_WAIT_MS);
    EXPECT_TRUE(focused) << "window " << w << " did not take the focus";
  }

  // ---- Syncs with the probe build, settling for the product build ----

  // Everything the probe build printed on stderr so far (read on from where it was).
  const std::string &probes() {
    std::ifstream in(tmp + "/stderr.txt", std::ios::binary);
    in.seekg((std::streamoff)probeText.size());
    std::stringstream s;
    s << in.rdbuf();
    probeText += s.str();
    return probeText;
  }

  void sendProbe(long serial, long what) {
    XEvent e = {};
    e.xclient.type = ClientMessage;
    e.xclient.window = window;
    e.xclient.message_type = XInternAtom(display, PROBE_SYNC_ATOM, False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = serial;
    e.xclient.data.l[1] = what;
    XSendEvent(display, window, False, NoEventMask, &e);
    XFlush(display);
  }

  // Returns once the probe build has handled every input sent so far and its frames are
  // on the server. The message goes on this connection after the input, so the program
  // reads it after the input.
  bool sync() {
    long serial = ++syncSerial;
    sendProbe(serial, PROBE_SYNC);
    const std::string answer = "probe: sync " + std::to_string(serial) + "\n";
    size_t at = std::string::npos;
    waitUntil([&] { return (at = probes().find(answer, syncSeen)) != std::string::npos || programEnded(); },
              PROBE_WAIT_MS);
    if (at == std::string::npos) {
      ADD_FAILURE() << "no answer to sync " << serial << (programEnded() ? " (the program ended)" : "");
      return false;
    }
    syncSeen = at + answer.size();
    return true;
  }

  // The held load goes on (ORBISCOPE_PROBE_HOLD_MS).
  void releaseHold() { sendProbe(0, PROBE_RELEASE); }

  // The program has ended (it is left for waitExit to reap).
  bool programEnded() {
    siginfo_t info = {};
    return pid > 0 && waitid(P_PID, pid, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
  }

  // The program and the X server both idle over SETTLE_INTERVAL_MS: no input is being
  // handled and no frame is on its way. The server has sent the program its input by
  // the time it answers this process, and the program then wakes.
  bool quietOver() {
    Activity before, after;
    addActivity(pid, &before);
    addActivity(xvfbPid, &before);
    sleepMs(SETTLE_INTERVAL_MS);
    addActivity(pid, &after);
    addActivity(xvfbPid, &after);
    return !before.running && !after.running && before.ns == after.ns;
  }

  // The window w's picture once the program has handled the input so far and ready
  // holds: after a sync in the probe build; in the product build once it holds still
  // while all is quiet.
  template <typename Ready>
  Image settled(Window w, Ready ready) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(SETTLE_WAIT_MS);
    if (probeBuild) {
      Image im;
      do {
        if (!sync()) return im;
        im = grab(w);
        if (im.width > 0 && ready(im)) return im;
        sleepMs(SETTLE_INTERVAL_MS);  // not ready: the program is still busy at something
      } while (std::chrono::steady_clock::now() < deadline);
      ADD_FAILURE() << "the picture did not become ready";
      return im;
    }
    // Twice in a row: on a machine busy with other work, one quiet spell was once
    // seen to end before the program took its input.
    XSync(display, False);
    int last = 0, quietSpells = 0;
    capture(w, &captures[last]);
    do {
      bool quiet = quietOver();
      const Capture &next = captures[1 - last];
      capture(w, &captures[1 - last]);
      quietSpells = quiet && next.width > 0 && next == captures[last] ? quietSpells + 1 : 0;
      if (quietSpells >= 2) {
        Image im = toImage(next);
        if (ready(im)) return im;
      }
      last = 1 - last;
    } while (std::chrono::steady_clock::now() < deadline);
    ADD_FAILURE() << "the picture did not settle";
    return toImage(captures[last]);
  }

  // The canvas once settled (and, if given, ready holds). The pointer leaves the canvas
  // first: resting there it would bring up the canvas's tooltip.
  template <typename Ready>
  Image settledShot(Ready ready) {
    parkPointer();
    return settled(canvas, ready);
  }
  Image shot() {
    return settledShot([](const Image &) { return true; });
  }

  // Between two inputs that the program must take one at a time: FLTK merges the
  // pointer motions it reads in one go into one, the last.
  void pace() {
    if (probeBuild) sync();
    else settled(canvas, [](const Image &) { return true; });
  }

  void save(const Image &im, const std::string &name) {
    FILE *f = fopen((tmp + "/" + name + ".ppm").c_str(), "wb");
    if (!f) return;
    fprintf(f, "P6\n%d %d\n255\n", im.width, im.height);
    fwrite(im.rgb.data(), 1, im.rgb.size(), f);
    fclose(f);
  }

  // ---- Input ----

  // Space-separated chords of '+'-joined key names, as xdotool's key command takes them
  // ("shift+c", "ctrl+a BackSpace", "plus plus").
  void key(const std::string &names) {
    std::istringstream chords(names);
    std::string chord;
    while (chords >> chord) {
      std::vector<Key> keys;
      for (size_t from = 0; from <= chord.size();) {
        size_t plus = chord.find('+', from + 1);  // "plus" is a name, "+" would be one too
        if (plus == std::string::npos) plus = chord.size();
        keys.push_back(keyOf(chord.substr(from, plus - from)));
        EXPECT_NE(keys.back().code, 0) << "no key for \"" << chord.substr(from, plus - from) << "\"";
        from = plus + 1;
      }
      for (const Key &k : keys) pressKey(k, true);
      for (auto k = keys.rbegin(); k != keys.rend(); ++k) pressKey(*k, false);
    }
    XFlush(display);
  }
  void keyDown(const std::string &name) {
    pressKey(keyOf(name), true);
    XFlush(display);
  }
  void keyUp(const std::string &name) {
    pressKey(keyOf(name), false);
    XFlush(display);
  }

  // Types text character by character.
  void type(const std::string &text) {
    for (char c : text) {
      Key k = keyOf(std::string(1, c));
      EXPECT_NE(k.code, 0) << "no key for '" << c << "'";
      pressKey(k, true);
      pressKey(k, false);
    }
    XFlush(display);
  }

  void buttonDown(int button) {
    XTestFakeButtonEvent(display, button, True, CurrentTime);
    XFlush(display);
  }
  void buttonUp(int button) {
    XTestFakeButtonEvent(display, button, False, CurrentTime);
    XFlush(display);
  }
  void clickButton(int button) {
    buttonDown(button);
    buttonUp(button);
  }

  // The pointer to (x, y) of window w.
  void pointerTo(Window w, int x, int y) {
    int rx = 0, ry = 0;
    Window child;
    XTranslateCoordinates(display, w, root, x, y, &rx, &ry, &child);
    XTestFakeMotionEvent(display, DefaultScreen(display), rx, ry, CurrentTime);
    XFlush(display);
  }

  // Buttons and keys that a failed test left down would stay down for the next one.
  void releaseInput() {
    if (!display) return;
    for (int b = 1; b <= 3; b++) XTestFakeButtonEvent(display, b, False, CurrentTime);
    for (const char *k : {"shift", "ctrl"}) pressKey(keyOf(k), false);
    XSync(display, False);
  }

  // Position in the main window's coordinates.
  void click(int x, int y) {
    pointerTo(window, x, y);
    pace();
    clickButton(1);
  }
  void moveInCanvas(int x, int y) {
    pointerTo(canvas, x, y);
    pace();
  }
  // A drag with one button across the canvas, in steps.
  void drag(int button, std::vector<std::pair<int, int>> path) {
    moveInCanvas(path[0].first, path[0].second);
    buttonDown(button);
    for (size_t i = 1; i < path.size(); i++) moveInCanvas(path[i].first, path[i].second);
    buttonUp(button);
  }

  // The toggles keep their distance from the window's right edge.
  void clickToggle(int x) { click(x + 12 + windowSize(window).first - APP_WIDTH, APP_LOAD_Y + APP_TOGGLE_HEIGHT / 2); }
  void clickOrtho() { clickToggle(APP_ORTHO_X); }
  void clickAxis() { clickToggle(APP_AXIS_X); }
  void clickColours() { clickToggle(APP_CORES_X); }

  // Off the window, to its right: a tooltip over the canvas would spoil its screenshot
  // (an X screenshot of a covered part is undefined). Resting on the canvas the pointer
  // brings up the canvas's tooltip; anywhere on the window, FLTK given the focus back
  // after the dialog takes the pointer for where it last saw it, on the load button, and
  // brings up that button's tooltip below it, over the canvas.
  void parkPointer() { pointerTo(window, windowSize(window).first + 40, APP_HEIGHT - APP_STATUS_HEIGHT / 2); }

  // Opens the dialog with the load button and waits for it.
  Window openDialog() {
    click(APP_LOAD_X + APP_LOAD_SIZE / 2, APP_LOAD_Y + APP_LOAD_SIZE / 2);
    Window dialog = waitWindow(DIALOG_TITLE);
    EXPECT_NE(dialog, 0u) << "no file dialog";
    if (dialog) focus(dialog);
    return dialog;
  }

  // The whole user path: load button, dialog, typed name, Enter; returns once the
  // program has loaded the file (it does so after the dialog has gone).
  void load(const std::string &name) {
    Window dialog = openDialog();
    if (!dialog) return;
    type(name);
    key("Return");
    EXPECT_TRUE(waitWindowGone(DIALOG_TITLE)) << "the dialog stayed open";
    parkPointer();
    focus(window);
    pace();
  }

  Image statusShot() {
    Image whole = settled(window, [](const Image &) { return true; });
    if (whole.height < APP_HEIGHT) return whole;
    return crop(whole, 0, APP_TOOLBAR_HEIGHT + APP_CANVAS_SIZE, APP_WIDTH, APP_STATUS_HEIGHT);
  }

  // Esc on the canvas; the program's exit status.
  int quit() {
    focus(window);
    key("Escape");
    int status = waitExit(pid, EXIT_WAIT_MS);
    if (status >= 0) pid = -1;
    return status;
  }

  std::string console() { return readFile(tmp + "/stdout.txt"); }

  // Offset just after text in the probe reports at or after from, once it is there
  // (bounded wait); npos if it never came.
  size_t waitProbe(const std::string &text, size_t from) {
    size_t at = std::string::npos;
    waitUntil([&] {
      const std::string &all = probes();
      at = from <= all.size() ? all.find(text, from) : std::string::npos;
      return at != std::string::npos;
    }, PROBE_WAIT_MS);
    return at == std::string::npos ? at : at + text.size();
  }

  std::string tmp;
  std::vector<std::string> extraEnv;  // for the program, beside HOME and the sanitizers'
  pid_t pid = -1;
  bool probeBuild = false;
  Window window = 0, canvas = 0;
  Image startShot;
  int watch = -1;          // inotify on tmp
  std::string probeText;   // stderr as read so far
  long syncSerial = 0;
  size_t syncSeen = 0;     // probeText before this has had its sync answers read
};

// The last status report of the probe build.
std::string lastStatus(const std::string &probes) {
  size_t last = probes.rfind("probe: status \"");
  if (last == std::string::npos) return "";
  size_t from = last + strlen("probe: status \"");
  return probes.substr(from, probes.find("\"\n", from) - from);
}

// Canvas pixel with OpenGL's y (upwards from the bottom edge).
Rgb glPixel(const Image &im, int x, int y) { return pixel(im, x, im.height - 1 - y); }

// Any pixel of the given grey within one pixel of (x, y) (OpenGL's y).
bool greyNear(const Image &im, double x, double y, int level) {
  for (int dy = -1; dy <= 1; dy++)
    for (int dx = -1; dx <= 1; dx++) {
      int px = (int)std::lround(x) + dx, py = (int)std::lround(y) + dy;
      if (px >= 0 && py >= 0 && px < im.width && py < im.height && isGrey(glPixel(im, px, py), level))
        return true;
    }
  return false;
}

// Grey outline through the ball's loop vertices (32 of them, 0.19635 rad apart): the
// circle inscribed in the canvas's largest centred square.
void expectBallOutline(const Image &im) {
  double cx = im.width / 2, cy = im.height / 2, r = std::min(im.width, im.height) / 2;
  for (int k = 0; k < 32; k += 3) {
    double a = 0.19635 * k;
    double x = cx + r * std::cos(a), y = cy + r * std::sin(a);
    if (x < 1 || y < 1 || x > im.width - 2 || y > im.height - 2) continue;  // on the edge of the canvas
    EXPECT_TRUE(greyNear(im, x, y, 128)) << "outline vertex " << k;
  }
}

// Only the centre mark (3 x 3, grey 0.6) and the outline on white.
void expectMarkAndOutlineOnly(const Image &im) {
  expectBallOutline(im);
  EXPECT_EQ(countPixels(im, isColoured), 0);
  EXPECT_EQ(countPixels(im, [](Rgb p) { return isGrey(p, 153); }, 297, 297, 303, 303), 9);
  EXPECT_LT(countPixels(im, [](Rgb p) { return !isWhite(p); }), 2500);
}

// ---- Start ----

TEST_F(OrbiscopeWindow, StartShowsTexturedCubeInsideBallOutline) {
  ASSERT_NO_FATAL_FAILURE(start());
  const Image &im = startShot;
  ASSERT_EQ(im.width, APP_CANVAS_SIZE);
  expectBallOutline(im);
  // The front face, seen straight on from 3.46 with a 60 degree field, spans about
  // 211 pixels either side of the centre; outside it and the outline all is white.
  EXPECT_TRUE(isWhite(glPixel(im, 20, 300)));
  EXPECT_TRUE(isWhite(glPixel(im, 300, 560)));
  EXPECT_TRUE(isWhite(glPixel(im, 540, 40)));
  // Checker squares are about 53 pixels wide; sample the middle of each.
  const double face = 211.0, square = 2 * face / 8;
  int black = 0, coloured = 0;
  for (int i = 0; i < 8; i++)
    for (int j = 0; j < 8; j++) {
      Rgb p = glPixel(im, (int)(300 - face + (j + 0.5) * square), (int)(300 - face + (i + 0.5) * square));
      bool shouldBeBlack = (i + j) % 2 == 0;  // the square at the red corner is black
      SCOPED_TRACE("square " + std::to_string(i) + "," + std::to_string(j));
      EXPECT_EQ(isBlack(p), shouldBeBlack);
      black += isBlack(p);
      coloured += isColoured(p);
    }
  EXPECT_EQ(black, 32);
  EXPECT_EQ(coloured, 32);
  // White squares take the corner colours: red bottom left, green bottom right, yellow
  // top right, cyan top left.
  struct Corner {
    const char *name;
    int x, y;
    Rgb expected;
  } corners[] = {
      {"red", 1, 0, {255, 0, 0}},
      {"green", 7, 0, {0, 255, 0}},
      {"yellow", 7, 6, {255, 255, 0}},
      {"cyan", 0, 7, {0, 255, 255}},
  };
  for (const Corner &c : corners) {
    SCOPED_TRACE(c.name);
    Rgb p = glPixel(im, (int)(300 - face + (c.x + 0.5) * square), (int)(300 - face + (c.y + 0.5) * square));
    EXPECT_LT(std::abs(p.r - c.expected.r), 80) << p.r << "," << p.g << "," << p.b;
    EXPECT_LT(std::abs(p.g - c.expected.g), 80) << p.r << "," << p.g << "," << p.b;
    EXPECT_LT(std::abs(p.b - c.expected.b), 80) << p.r << "," << p.g << "," << p.b;
  }
  EXPECT_EQ(quit(), 0);
}

// ---- Mouse ----

TEST_F(OrbiscopeWindow, FirstButtonDragTurnsAndSpaceRestoresTheView) {
  ASSERT_NO_FATAL_FAILURE(start());
  const std::vector<std::pair<int, int>> path = {{300, 300}, {340, 310}, {380, 330}, {420, 340}};
  // The third button starts nothing (the middle one pans: KeysAndMouseActions).
  drag(3, path);
  EXPECT_EQ(differingPixels(shot(), startShot), 0);
  drag(1, path);
  Image turned = shot();
  save(turned, "turned");
  EXPECT_GT(differingPixels(turned, startShot), 5000);
  // After the release, moving the pointer turns nothing.
  moveInCanvas(150, 450);
  moveInCanvas(100, 500);
  EXPECT_EQ(differingPixels(shot(), turned), 0);

  key("space");
  EXPECT_EQ(differingPixels(shot(), startShot), 0);
  EXPECT_EQ(quit(), 0);
}

// ---- Keys ----

TEST_F(OrbiscopeWindow, KeysToggleTheCubeAndOthersOnlyRedraw) {
  ASSERT_NO_FATAL_FAILURE(start());
  struct Row {
    const char *name;
    const char *key;
    bool cubeShown;
  } rows[] = {
      {"upper-case C only redraws", "shift+c", true},
      {"another key only redraws", "x", true},
      {"c hides the cube", "c", false},
      {"C keeps it hidden", "shift+c", false},
      {"c shows it again with its camera", "c", true},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    key(row.key);
    Image im = shot();
    if (row.cubeShown) {
      EXPECT_EQ(differingPixels(im, startShot), 0);
    } else {
      save(im, "no-cube");
      expectMarkAndOutlineOnly(im);
    }
  }
  EXPECT_EQ(quit(), 0);
}

// ---- Loading ----

TEST_F(OrbiscopeWindow, LoadShowsThePointsPrintsTheAxesAndNamesTheFile) {
  ASSERT_NO_FATAL_FAILURE(writePoints(tmp + "/nuvem.txt", tiltedGrid()));
  ASSERT_NO_FATAL_FAILURE(start(true));
  Image statusBefore = statusShot();
  load("nuvem.txt");
  Image points = shot();
  save(points, "points");
  auto dark = [](Rgb p) { return isGrey(p, 77); };
  EXPECT_GT(countPixels(points, dark), 400);
  EXPECT_EQ(countPixels(points, isColoured), 0);
  expectBallOutline(points);
  EXPECT_NE(differingPixels(statusShot(), statusBefore), 0);
  EXPECT_NE(probes().find("probe: status \"nuvem.txt \"\n"), std::string::npos) << probes();

  EXPECT_EQ(quit(), 0);
  std::string out = console();
  EXPECT_EQ(out.rfind("861 pontos lidos\n", 0), 0u) << out;
  EXPECT_NE(out.find("\n\nEixos principais:\ne1=("), std::string::npos) << out;
  double e[3] = {0, 0, 0};
  const char *line = strstr(out.c_str(), "e1=(");
  ASSERT_NE(line, nullptr);
  ASSERT_EQ(sscanf(line, "e1=(%lf,%lf,%lf)", &e[0], &e[1], &e[2]), 3);
  // The long side of the grid, turned 40 degrees about y.
  EXPECT_NEAR(std::fabs(e[0]), std::cos(ALG_PI * 40 / 180), 2e-6);
  EXPECT_NEAR(e[1], 0.0, 2e-6);
  EXPECT_NEAR(std::fabs(e[2]), std::sin(ALG_PI * 40 / 180), 2e-6);
}

// The chooser's own completion used to garble a name typed over its preselected folder
// when several entries share the name's first letter.
TEST_F(OrbiscopeWindow, TypedNameAmongSimilarNamesLoadsThatFile) {
  ASSERT_NO_FATAL_FAILURE(writePoints(tmp + "/aXb.txt", {{0, 0, 0}}));
  ASSERT_NO_FATAL_FAILURE(writePoints(tmp + "/aYb.txt", tiltedGrid()));
  ASSERT_NO_FATAL_FAILURE(start(true));
  load("aYb.txt");
  EXPECT_NE(probes().find("probe: status \"aYb.txt \"\n"), std::string::npos) << probes();
  EXPECT_EQ(quit(), 0);
  EXPECT_EQ(console().rfind("861 pontos lidos\n", 0), 0u) << console();
}

TEST_F(OrbiscopeWindow, AxisToggleDrawsRedGreenBlueFromTheMean) {
  ASSERT_NO_FATAL_FAILURE(writePoints(tmp + "/nuvem.txt", tiltedGrid()));
  ASSERT_NO_FATAL_FAILURE(start());
  load("nuvem.txt");
  Image plain = shot();
  clickAxis();
  Image axes = shot();
  save(axes, "axes");
  const char *names[3] = {"red", "green", "blue"};
  for (int c = 0; c < 3; c++) {
    SCOPED_TRACE(names[c]);
    EXPECT_GT(countPixels(axes, [c](Rgb p) { return isPure(p, c); }), 40);
  }
  // The first axis is x: the red line is horizontal, through the mean (the centre here).
  int minY = 600, maxY = -1, minX = 600, maxX = -1;
  for (int y = 0; y < 600; y++)
    for (int x = 0; x < 600; x++)
      if (isPure(glPixel(axes, x, y), 0)) {
        minY = std::min(minY, y), maxY = std::max(maxY, y);
        minX = std::min(minX, x), maxX = std::max(maxX, x);
      }
  EXPECT_LE(maxY - minY, 2);
  EXPECT_NEAR((minY + maxY) / 2.0, 299.5, 2.0);
  EXPECT_GT(maxX - minX, 150);
  EXPECT_TRUE(minX >= 298 || maxX <= 302) << "the line starts at the mean: " << minX << ".." << maxX;

  clickAxis();
  EXPECT_EQ(differingPixels(shot(), plain), 0);
  EXPECT_EQ(quit(), 0);
}

TEST_F(OrbiscopeWindow, OrthoToggleSwitchesTheProjectionAndBack) {
  ASSERT_NO_FATAL_FAILURE(start());
  clickOrtho();
  Image ortho = shot();
  save(ortho, "ortho");
  EXPECT_GT(differingPixels(ortho, startShot), 5000);
  // The orthographic box is +-1.73 wide: the face spans 600 / 1.73 / 2 = 173 pixels each side.
  EXPECT_TRUE(isWhite(glPixel(ortho, 300 + 190, 300)));
  EXPECT_FALSE(isWhite(glPixel(ortho, 300 + 160, 300 + 160)));
  clickOrtho();
  EXPECT_EQ(differingPixels(shot(), startShot), 0);
  // The toggles leave the keys with the canvas.
  key("c");
  expectMarkAndOutlineOnly(shot());
  EXPECT_EQ(quit(), 0);
}

TEST_F(OrbiscopeWindow, CancelledDialogChangesNothing) {
  ASSERT_NO_FATAL_FAILURE(start());
  Image statusBefore = statusShot();
  Window dialog = openDialog();
  ASSERT_NE(dialog, 0u);
  key("Escape");
  EXPECT_TRUE(waitWindowGone(DIALOG_TITLE));
  parkPointer();
  EXPECT_EQ(differingPixels(shot(), startShot), 0);
  EXPECT_EQ(differingPixels(statusShot(), statusBefore), 0);
  EXPECT_EQ(quit(), 0);
  EXPECT_EQ(console(), "");
}

// A set whose points all coincide has radius 0; it is framed with radius 1, so the axes
// (x, y, z for a zero covariance) are drawn one unit long: 300 / tan 30 / 2 = 260 pixels.
TEST_F(OrbiscopeWindow, CoincidingPointsAreFramedWithUnitRadius) {
  ASSERT_NO_FATAL_FAILURE(writePoints(tmp + "/ponto.txt", {{2, 1, -1}, {2, 1, -1}, {2, 1, -1}}));
  ASSERT_NO_FATAL_FAILURE(start(true));
  load("ponto.txt");
  clickAxis();
  Image im = shot();
  save(im, "coinciding");
  int red = countPixels(im, [](Rgb p) { return isPure(p, 0); });
  int green = countPixels(im, [](Rgb p) { return isPure(p, 1); });
  EXPECT_NEAR(red, 260, 15);
  EXPECT_NEAR(green, 260, 15);
  bool redAcross = false;  // along x, either way from the centre
  for (int y = 297; y <= 303; y++) redAcross |= isPure(glPixel(im, 500, y), 0) || isPure(glPixel(im, 100, y), 0);
  EXPECT_TRUE(redAcross);
  EXPECT_NE(probes().find("radius 1\n"), std::string::npos) << probes();
  EXPECT_EQ(quit(), 0);
  EXPECT_EQ(console().rfind("3 pontos lidos\n", 0), 0u);
}

// Rightmost column of the status text (dark pixels inside the frame), or -1.
int statusTextEnd(const Image &status) {
  int end = -1;
  for (int y = APP_MARGIN + 3; y < status.height - APP_MARGIN - 3; y++)
    for (int x = APP_MARGIN + 3; x < status.width - APP_MARGIN - 3; x++)
      if (pixel(status, x, y).r < 100) end = std::max(end, x);
  return end;
}

// The status line shows the name as it is, '@' included (FLTK would read "@b" as a
// symbol): in the monospaced font "r@s.txt " is as long as "pXq.txt ".
TEST_F(OrbiscopeWindow, StatusLineShowsAtSignsAsTyped) {
  ASSERT_NO_FATAL_FAILURE(writePoints(tmp + "/pXq.txt", {{0, 0, 0}, {1, 1, 1}}));
  ASSERT_NO_FATAL_FAILURE(writePoints(tmp + "/r@s.txt", {{0, 0, 0}, {1, 1, 1}}));
  ASSERT_NO_FATAL_FAILURE(start());
  load("pXq.txt");
  shot();
  int plainEnd = statusTextEnd(statusShot());
  load("r@s.txt");
  shot();
  Image status = statusShot();
  save(status, "status-at");
  EXPECT_GT(plainEnd, 20);
  EXPECT_EQ(statusTextEnd(status), plainEnd);
  EXPECT_EQ(quit(), 0);
}

// A canvas without height (a minimised window) must not leave a broken perspective
// behind: reloading the projection then, and restoring the size, gives the start picture.
TEST_F(OrbiscopeWindow, ZeroHeightCanvasKeepsAFinitePerspective) {
  ASSERT_NO_FATAL_FAILURE(start());
  resizeTo(APP_WIDTH, APP_TOOLBAR_HEIGHT + APP_STATUS_HEIGHT);
  // The program has taken the canvas without height once it gives the window its
  // minimum back.
  EXPECT_TRUE(waitUntil([&] { return windowSize(window).second == APP_MIN_HEIGHT; }, WINDOW_WAIT_MS));
  clickOrtho();
  clickOrtho();  // back to perspective, loaded after the canvas had no height
  resizeTo(APP_WIDTH, APP_HEIGHT);
  EXPECT_TRUE(waitUntil([&] { return windowSize(canvas) == std::make_pair(APP_CANVAS_SIZE, APP_CANVAS_SIZE); },
                        WINDOW_WAIT_MS));
  Image im = shot();
  save(im, "restored");
  EXPECT_EQ(differingPixels(im, startShot), 0);
  EXPECT_EQ(quit(), 0);
}

// ---- Ending ----

TEST_F(OrbiscopeWindow, EscAndTheCloseButtonEndWithStatusZero) {
  struct Row {
    const char *name;
    int howToEnd;  // 0 Esc, 1 Esc during a drag, 2 close button
  } rows[] = {{"Esc", 0}, {"Esc during a first-button drag", 1}, {"close button", 2}};
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_NO_FATAL_FAILURE(start());
    if (row.howToEnd == 1) {
      moveInCanvas(300, 300);
      buttonDown(1);
      moveInCanvas(360, 320);
    }
    if (row.howToEnd == 2) {
      EXPECT_EQ(run(std::string(WM_CLOSE_BIN) + " " + std::to_string(window)), 0);
    } else {
      key("Escape");
    }
    int status = waitExit(pid, EXIT_WAIT_MS);
    if (row.howToEnd == 1) buttonUp(1);
    EXPECT_EQ(status, 0) << readFile(tmp + "/stderr.txt");
    if (status >= 0) pid = -1;
    killAndReap(pid);
    pid = -1;
  }
}

// Every load sets up its own camera: after a hundred loads the picture is the last
// file's, from its own camera, as after the first load of that file.
TEST_F(OrbiscopeWindow, HundredLoadsShowTheLastFileFromItsOwnCamera) {
  ASSERT_NO_FATAL_FAILURE(writePoints(tmp + "/a.txt", tiltedGrid()));
  ASSERT_NO_FATAL_FAILURE(writePoints(tmp + "/b.txt", {{0, 0, 0}, {4, 0, 0}, {0, 2, 0}, {1, 1, 3}}));
  ASSERT_NO_FATAL_FAILURE(start(true));
  Image afterFirstB;
  for (int i = 0; i < 100 && !HasFailure(); i++) {
    load(i % 2 == 0 ? "a.txt" : "b.txt");
    if (i == 1) afterFirstB = shot();
  }
  Image last = shot();
  EXPECT_EQ(differingPixels(last, afterFirstB), 0);
  EXPECT_EQ(quit(), 0);

  std::istringstream lines(probes());
  std::string line;
  int setups = 0;
  while (std::getline(lines, line)) setups += line.rfind("probe: camera radius", 0) == 0;
  EXPECT_EQ(setups, 101);  // the start, then one per load
}

// ---- Point size, height colours, zoom, help ----

// A 4 x 4 grid of points far apart on the screen, in the plane z = 0, none of them at
// the view centre (the centre mark would cover it).
const int SPARSE_POINTS = 16;
std::vector<std::array<double, 3>> sparseGrid() {
  std::vector<std::array<double, 3>> points;
  for (int i = 0; i < 4; i++)
    for (int j = 0; j < 4; j++) points.push_back({i - 1.5, j - 1.5, 0.0});
  return points;
}

bool isPointGrey(Rgb p) { return isGrey(p, 77); }

TEST_F(OrbiscopeWindow, PlusAndMinusChangeThePointSizeFromOneToTen) {
  ASSERT_NO_FATAL_FAILURE(writePoints(tmp + "/pontos5.txt", sparseGrid()));
  ASSERT_NO_FATAL_FAILURE(start(true));
  load("pontos5.txt");
  Image base = shot();
  ASSERT_EQ(countPixels(base, isPointGrey), SPARSE_POINTS);
  struct Row {
    const char *keys;
    int size;
  } rows[] = {
      {"minus", 1},  // already the smallest
      {"plus", 2},
      {"plus", 3},
      {"minus", 2},
      {"plus plus plus plus plus plus plus plus plus plus plus", 10},  // stops at the largest
      {"minus minus minus minus minus minus minus minus minus", 1},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.keys);
    key(row.keys);
    Image im = shot();
    int want = SPARSE_POINTS * row.size * row.size;
    EXPECT_NEAR(countPixels(im, isPointGrey), want, want / 20) << "points of " << row.size << " px";
    std::string status = row.size == 1 ? "pontos5.txt " : "pontos5.txt [pontos de " + std::to_string(row.size) + " px]";
    std::string all = probes();
    size_t last = all.rfind("probe: status \"");
    ASSERT_NE(last, std::string::npos);
    EXPECT_EQ(all.substr(last, all.find('\n', last) - last), "probe: status \"" + status + "\"");
    if (row.size == 1) {
      EXPECT_EQ(differingPixels(im, base), 0);
    }
  }
  EXPECT_EQ(quit(), 0);
}

// Points spread over y: low ones dark violet, high ones yellow; off again, the seed's grey.
TEST_F(OrbiscopeWindow, HeightColoursByKeyAndByToggle) {
  ASSERT_NO_FATAL_FAILURE(writePoints(tmp + "/pontos5.txt", sparseGrid()));
  ASSERT_NO_FATAL_FAILURE(start());
  load("pontos5.txt");
  key("plus plus");  // 3 x 3 points: their colour is easy to sample
  Image plain = shot();
  key("h");
  Image coloured = shot();
  save(coloured, "height-colours");
  EXPECT_EQ(countPixels(coloured, isPointGrey), 0);
  EXPECT_EQ(countPixels(coloured, isColoured), SPARSE_POINTS * 9);
  // The colours of the lowest and the highest points on the screen.
  Rgb low = {-1, -1, -1}, high = {-1, -1, -1};
  for (int y = 0; y < coloured.height; y++)
    for (int x = 0; x < coloured.width; x++) {
      Rgb p = glPixel(coloured, x, y);
      if (!isColoured(p)) continue;
      if (low.r < 0) low = p;
      high = p;
    }
  EXPECT_TRUE(low.b > low.g && low.r < 120 && low.g < 60) << "low " << low.r << "," << low.g << "," << low.b;
  EXPECT_TRUE(high.r > 200 && high.g > 200 && high.b < 100) << "high " << high.r << "," << high.g << "," << high.b;
  key("h");
  EXPECT_EQ(differingPixels(shot(), plain), 0);
  // The toggle does the same and follows the key.
  clickColours();
  EXPECT_EQ(differingPixels(shot(), coloured), 0);
  clickColours();
  EXPECT_EQ(differingPixels(shot(), plain), 0);
  key("h");
  clickColours();  // h turned the toggle on: this click turns both off
  EXPECT_EQ(differingPixels(shot(), plain), 0);
  EXPECT_EQ(quit(), 0);
}

// Left and right ends of the non-white, non-grey picture on the canvas's middle row.
std::pair<int, int> rowExtent(const Image &im) {
  int y = im.height / 2 + 20, lo = -1, hi = -1;
  for (int x = 2; x < im.width - 2; x++) {
    Rgb p = glPixel(im, x, y);
    if (isColoured(p) || isBlack(p)) {
      if (lo < 0) lo = x;
      hi = x;
    }
  }
  return {lo, hi};
}

TEST_F(OrbiscopeWindow, WheelZoomsAboutTheViewCentreAndSpaceUndoesIt) {
  ASSERT_NO_FATAL_FAILURE(start());
  auto before = rowExtent(startShot);
  double half = (before.second - before.first) / 2.0;
  struct Row {
    const char *name;
    int button, notches;
    double scale;
  } rows[] = {
      {"two notches towards the user", 5, 2, 1 / 1.5625},
      {"one notch away from the user", 4, 1, 1.25},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    moveInCanvas(300, 320);
    for (int i = 0; i < row.notches; i++) clickButton(row.button);
    Image zoomed = shot();
    save(zoomed, "zoomed");
    auto extent = rowExtent(zoomed);
    EXPECT_NEAR((extent.second - extent.first) / 2.0, half * row.scale, 4.0);
    EXPECT_NEAR((extent.first + extent.second) / 2.0, (before.first + before.second) / 2.0, 2.0) << "still centred";
    key("space");
    EXPECT_EQ(differingPixels(shot(), startShot), 0);
  }
  EXPECT_EQ(quit(), 0);
}

// FLTK's tooltips are pale yellow boxes.
bool isTooltip(Rgb p) { return p.r > 240 && p.g > 240 && p.b > 150 && p.b < 235; }

TEST_F(OrbiscopeWindow, RestingOnTheCanvasShowsTheKeysAndMouseActionsOnce) {
  ASSERT_NO_FATAL_FAILURE(start());
  moveInCanvas(200, 150);
  // The tooltip is a window of its own, shown after FLTK's delay; the screen once it is
  // painted.
  Window tip = 0;
  EXPECT_TRUE(waitUntil([&] { return (tip = viewablePopup()) != 0; }, WINDOW_WAIT_MS)) << "no tooltip";
  Image screen = settled(root, [](const Image &im) { return countPixels(im, isTooltip) > 0; });
  int box = countPixels(screen, isTooltip);
  save(screen, "tooltip");
  // Seven lines of help: a box well taller than one line of text.
  int top = screen.height, bottom = -1;
  for (int y = 0; y < screen.height; y++)
    for (int x = 0; x < screen.width; x += 4)
      if (isTooltip(pixel(screen, x, y))) {
        top = std::min(top, y);
        bottom = std::max(bottom, y);
      }
  EXPECT_GT(box, 5000);
  EXPECT_GT(bottom - top, 100);
  // Once shown, it covers the canvas no more: leaving the canvas hides it, and coming
  // back brings it up no more. It would come APP_TOOLTIP_DELAY after the pointer came to
  // rest (sooner after a tooltip just hidden); that long and half a second for a late
  // timer must pass without it.
  parkPointer();
  EXPECT_TRUE(waitUntil([&] { return !windowState(tip).viewable; }, WINDOW_WAIT_MS)) << "the tooltip stayed";
  moveInCanvas(220, 170);
  sleepMs((int)(1000 * APP_TOOLTIP_DELAY) + 500);
  EXPECT_EQ(countPixels(grab(root), isTooltip), 0);
  EXPECT_EQ(quit(), 0);
}

// ---- Resizing ----

// A cross of points: one arm along x, one along y, both from -1 to 1.
std::vector<std::array<double, 3>> cross() {
  std::vector<std::array<double, 3>> points;
  for (int i = -100; i <= 100; i++) {
    points.push_back({i / 100.0, 0.0, 0.0});
    if (i != 0) points.push_back({0.0, i / 100.0, 0.0});
  }
  return points;
}

struct CrossShape {
  int left, right, bottom, top;  // arm ends, pixels from the canvas centre (OpenGL's y)
  int offAxis;                   // dark pixels away from the centre row and column
};

CrossShape crossShape(const Image &im) {
  int cx = im.width / 2, cy = im.height / 2;
  CrossShape c = {0, 0, 0, 0, 0};
  for (int y = 0; y < im.height; y++)
    for (int x = 0; x < im.width; x++) {
      if (!isPointGrey(glPixel(im, x, y))) continue;
      int dx = x - cx, dy = y - cy;
      if (std::abs(dy) <= 2) {
        c.left = std::min(c.left, dx);
        c.right = std::max(c.right, dx);
      } else if (std::abs(dx) <= 2) {
        c.bottom = std::min(c.bottom, dy);
        c.top = std::max(c.top, dy);
      } else {
        c.offAxis++;
      }
    }
  return c;
}

// On a wide and on a tall canvas, in both projections: the ball's outline is round and
// centred, the picture keeps its aspect (the cross's arms are equally long), and a drag
// across the centre turns the scene about the screen's vertical axis, as the outline
// shows: the vertical arm stays, the horizontal one shortens, nothing leaves the axes.
TEST_F(OrbiscopeWindow, WideAndTallCanvasesKeepTheAspectAndTheDragsTrue) {
  ASSERT_NO_FATAL_FAILURE(writePoints(tmp + "/cruz.txt", cross()));
  ASSERT_NO_FATAL_FAILURE(start(true));
  load("cruz.txt");
  struct Row {
    const char *name;
    int width, height;  // of the window
    bool ortho;
  } rows[] = {
      {"wide, perspective", 1000, APP_TOOLBAR_HEIGHT + 400 + APP_STATUS_HEIGHT, false},
      {"wide, orthographic", 1000, APP_TOOLBAR_HEIGHT + 400 + APP_STATUS_HEIGHT, true},
      {"tall, orthographic", 560, APP_TOOLBAR_HEIGHT + 900 + APP_STATUS_HEIGHT, true},
      {"tall, perspective", 560, APP_TOOLBAR_HEIGHT + 900 + APP_STATUS_HEIGHT, false},
  };
  bool ortho = false;
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    resizeWindow(row.width, row.height);
    if (row.ortho != ortho) {
      clickOrtho();
      ortho = row.ortho;
    }
    Image im = shot();
    save(im, std::string("resized-") + (row.width > 600 ? "wide" : "tall") + (row.ortho ? "-ortho" : "-persp"));
    ASSERT_EQ(im.width, row.width);
    ASSERT_EQ(im.height, row.height - APP_TOOLBAR_HEIGHT - APP_STATUS_HEIGHT);
    expectBallOutline(im);
    CrossShape c = crossShape(im);
    EXPECT_EQ(c.offAxis, 0);
    EXPECT_NEAR(c.right - c.left, c.top - c.bottom, 4) << "aspect";
    EXPECT_NEAR(c.right + c.left, 0, 3) << "centred";
    // The framed square is the shorter side: the arms (the bounding box's sides, the
    // radius its half-diagonal) span 1/sqrt 2 of it in orthographic projection.
    int side = std::min(im.width, im.height);
    if (row.ortho) {
      EXPECT_NEAR(c.right - c.left, side / std::sqrt(2.0), 4);
    }

    int cx = im.width / 2, cy = im.height / 2, r = side / 2;
    drag(1, {{cx, cy}, {cx + 20, cy}, {cx + 40, cy}, {cx + 60, cy}});
    Image turned = shot();
    save(turned, "turned");
    CrossShape t = crossShape(turned);
    EXPECT_EQ(t.offAxis, 0) << "the turn is about the vertical axis";
    EXPECT_NEAR(t.top - t.bottom, c.top - c.bottom, 3);
    // Twice the angle between the sphere points of the drag's ends.
    double angle = 2 * std::asin(60.0 / r);
    if (row.ortho) {
      EXPECT_NEAR(t.right - t.left, (c.right - c.left) * std::cos(angle), 5);
    } else {
      EXPECT_LT(t.right - t.left, (c.right - c.left) * (1 + std::cos(angle)) / 2);
    }
    key("space");
    EXPECT_EQ(differingPixels(shot(), im), 0);
  }
  EXPECT_EQ(quit(), 0);  // TearDown: no GL error on stderr
}

// A window squeezed below its minimum gets the minimum back, with the canvas, the
// toolbar and the status line apart, and no size gives a GL error.
TEST_F(OrbiscopeWindow, TinyWindowReturnsToItsMinimumWithoutGLErrors) {
  ASSERT_NO_FATAL_FAILURE(start(true));
  const std::pair<int, int> sizes[] = {{120, 40}, {APP_WIDTH, APP_TOOLBAR_HEIGHT + 10}, {200, APP_HEIGHT}};
  for (const auto &size : sizes) {
    SCOPED_TRACE(std::to_string(size.first) + "x" + std::to_string(size.second));
    resizeTo(size.first, size.second);
    std::pair<int, int> now;
    waitUntil([&] {
      now = windowSize(window);
      return now.first >= APP_MIN_WIDTH && now.second >= APP_MIN_HEIGHT;
    }, WINDOW_WAIT_MS);
    EXPECT_GE(now.first, APP_MIN_WIDTH);
    EXPECT_GE(now.second, APP_MIN_HEIGHT);
    // The canvas follows once the program has its new size.
    std::pair<int, int> canvasSize;
    waitUntil([&] {
      canvasSize = windowSize(canvas);
      return canvasSize.second == now.second - APP_TOOLBAR_HEIGHT - APP_STATUS_HEIGHT;
    }, WINDOW_WAIT_MS);
    EXPECT_EQ(canvasSize.second, now.second - APP_TOOLBAR_HEIGHT - APP_STATUS_HEIGHT);
    EXPECT_GE(canvasSize.second, APP_MIN_CANVAS_HEIGHT);
  }
  resizeWindow(APP_WIDTH, APP_HEIGHT);
  EXPECT_EQ(differingPixels(shot(), startShot), 0);
  EXPECT_EQ(quit(), 0);
  EXPECT_EQ(probes().find("GL error"), std::string::npos) << probes();
}

// ---- Large sets ----

// While the ball is dragged a set of 300,000 points is drawn a third at a time; when
// the drag ends every point is drawn again, the same picture as any later full frame.
// A burst of wheel notches is thinned likewise.
TEST_F(OrbiscopeWindow, DragDrawsASubsetAndTheEndOfTheDragEveryPoint) {
  {
    FILE *f = fopen((tmp + "/grande.txt").c_str(), "w");
    ASSERT_NE(f, nullptr);
    for (int i = 0; i < 300000; i++) fprintf(f, "%f %f %f\n", (i % 600) / 300.0 - 1, (i / 600) / 250.0 - 1, 0.0);
    fclose(f);
  }
  ASSERT_NO_FATAL_FAILURE(start(true));
  load("grande.txt");
  // A sanitizer build reads and draws slowly: wait for the frames themselves.
  const std::string full = "probe: frame 300000 points\n", subset = "probe: frame 100000 points\n";
  size_t at = waitProbe(full, 0);
  ASSERT_NE(at, std::string::npos) << probes();
  moveInCanvas(300, 300);
  buttonDown(1);
  moveInCanvas(330, 310);
  moveInCanvas(360, 320);
  at = waitProbe(subset, at);
  buttonUp(1);
  EXPECT_NE(at, std::string::npos) << probes();
  EXPECT_NE(waitProbe(full, at == std::string::npos ? 0 : at), std::string::npos) << probes();
  Image released = shot();
  key("x");  // only redraws
  EXPECT_EQ(differingPixels(shot(), released), 0);
  // Uncovered by the dialog, the canvas is painted from its last frame, not drawn again.
  size_t shown = probes().size();
  Window dialog = openDialog();
  ASSERT_NE(dialog, 0u);
  key("Escape");
  EXPECT_TRUE(waitWindowGone(DIALOG_TITLE));
  EXPECT_NE(waitProbe("probe: frame restored\n", shown), std::string::npos) << probes().substr(shown);
  EXPECT_EQ(differingPixels(shot(), released), 0);
  EXPECT_EQ(probes().find("probe: frame 300000 points", shown), std::string::npos) << "drawn again";
  // A wheel notch is thinned as a drag is; every point again once the wheel rests.
  at = waitProbe(full, 0);
  size_t before = probes().size();
  moveInCanvas(300, 300);
  clickButton(4);
  at = waitProbe(subset, before);
  EXPECT_NE(at, std::string::npos) << probes().substr(before);
  EXPECT_NE(waitProbe(full, at == std::string::npos ? before : at), std::string::npos) << probes().substr(before);
  EXPECT_EQ(quit(), 0);
}

// ---- PLY files ----

// Two clusters of 10 x 10 points side by side, the left one red, the right one blue,
// as a binary little-endian PLY file with uchar colours (lumistrip's layout).
const int CLUSTER_POINTS = 100;
void writeColouredPly(const std::string &path) {
  FILE *f = fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr) << path;
  fprintf(f, "ply\nformat binary_little_endian 1.0\nelement vertex %d\n", 2 * CLUSTER_POINTS);
  fputs("property float x\nproperty float y\nproperty float z\n"
        "property uchar red\nproperty uchar green\nproperty uchar blue\nend_header\n", f);
  for (int side = 0; side < 2; side++)
    for (int i = 0; i < 10; i++)
      for (int j = 0; j < 10; j++) {
        float xyz[3] = {(side ? 1.0f : -2.0f) + i / 9.0f, j / 9.0f - 0.5f, 0.0f};
        unsigned char rgb[3] = {(unsigned char)(side ? 0 : 255), 0, (unsigned char)(side ? 255 : 0)};
        fwrite(xyz, sizeof xyz, 1, f);
        fwrite(rgb, sizeof rgb, 1, f);
      }
  fclose(f);
}

// Pure red (0) or blue (2) pixels left and right of the canvas's middle.
int pureIn(const Image &im, int channel, bool left) {
  return countPixels(im, [channel](Rgb p) { return isPure(p, channel); }, left ? 0 : im.width / 2, 0,
                     left ? im.width / 2 : im.width, im.height);
}

// A coloured PLY file named on the command line is drawn in its colours; the height
// colours replace them while on and give them back when off.
TEST_F(OrbiscopeWindow, PlyFileIsDrawnInItsColoursUntilHeightColoursOverrideThem) {
  ASSERT_NO_FATAL_FAILURE(writeColouredPly(tmp + "/cores.ply"));
  ASSERT_NO_FATAL_FAILURE(start(true, {"cores.ply"}));
  Image own = startShot;
  save(own, "ply-colours");
  EXPECT_NE(probes().find("probe: status \"cores.ply \"\n"), std::string::npos) << probes();
  EXPECT_EQ(pureIn(own, 0, true), CLUSTER_POINTS);
  EXPECT_EQ(pureIn(own, 2, false), CLUSTER_POINTS);
  EXPECT_EQ(pureIn(own, 0, false) + pureIn(own, 2, true), 0);
  EXPECT_EQ(countPixels(own, isPointGrey), 0);

  key("h");
  Image height = shot();
  save(height, "ply-height-colours");
  EXPECT_EQ(pureIn(height, 0, true) + pureIn(height, 2, false), 0);
  EXPECT_EQ(countPixels(height, isColoured), 2 * CLUSTER_POINTS);
  key("h");
  EXPECT_EQ(differingPixels(shot(), own), 0);
  EXPECT_EQ(quit(), 0);
  EXPECT_EQ(console().rfind("200 pontos lidos\n\nM\n", 0), 0u) << console();
}

// ---- Navigation, picking, screenshots, backgrounds ----

// The 3 x 3 centre mark (grey 0.6) on the canvas, as OpenGL's (x, y) of its middle, or
// (-1, -1).
std::pair<int, int> centreMark(const Image &im) {
  for (int y = 1; y + 1 < im.height; y++)
    for (int x = 1; x + 1 < im.width; x++) {
      bool all = true;
      for (int dy = -1; dy <= 1 && all; dy++)
        for (int dx = -1; dx <= 1 && all; dx++) all = isGrey(glPixel(im, x + dx, y + dy), 153);
      if (all) return {x, y};
    }
  return {-1, -1};
}

// One row per key or mouse action on the sparse grid (points 1 apart, none at the
// centre; 25 copies of it, so that the percentiles have points to leave out) with two
// strays far out: what the picture, the status line, the console or the files show.
TEST_F(OrbiscopeWindow, KeysAndMouseActions) {
  std::vector<std::array<double, 3>> points;
  for (int copy = 0; copy < 25; copy++)
    for (const auto &p : sparseGrid()) points.push_back(p);
  points.push_back({300, 300, 300});
  points.push_back({-300, -300, -300});
  ASSERT_NO_FATAL_FAILURE(writePoints(tmp + "/pontos.txt", points));
  ASSERT_NO_FATAL_FAILURE(start(true, {"pontos.txt"}));
  // The strays frame the grid tiny; f frames the box of the 1st to 99th percentiles.
  Image before = startShot;
  key("f");
  Image fitted = shot();
  save(fitted, "fitted");
  EXPECT_NE(probes().find("fit radius 2.12132\n"), std::string::npos) << probes();
  EXPECT_EQ(countPixels(fitted, isPointGrey), SPARSE_POINTS);
  // The grid's corners (+-1.5) at least 120 pixels from the centre: it fills the view.
  int spread = 0;
  for (int y = 0; y < 600; y++)
    for (int x = 0; x < 600; x++)
      if (isPointGrey(glPixel(fitted, x, y))) spread = std::max(spread, std::abs(x - 300));
  EXPECT_GT(spread, 120);
  EXPECT_GT(differingPixels(fitted, before), 0);

  struct Row {
    const char *name;
    std::function<void()> act;
    std::function<void(const Image &)> check;
  };
  Image last = fitted;
  std::vector<Row> rows = {
      {"right then left arrow come back", [&] { key("Right"); EXPECT_GT(differingPixels(shot(), last), 0); key("Left"); },
       [&](const Image &im) { EXPECT_LE(differingPixels(im, last), 4); }},
      {"up arrow turns about the horizontal axis: the grid's rows come closer", [&] { key("Up"); },
       [&](const Image &im) {
         int lo = 600, hi = -1;
         for (int y = 0; y < 600; y++)
           for (int x = 0; x < 600; x++)
             if (isPointGrey(glPixel(im, x, y))) lo = std::min(lo, y), hi = std::max(hi, y);
         int loBefore = 600, hiBefore = -1;
         for (int y = 0; y < 600; y++)
           for (int x = 0; x < 600; x++)
             if (isPointGrey(glPixel(fitted, x, y))) loBefore = std::min(loBefore, y), hiBefore = std::max(hiBefore, y);
         EXPECT_LT(hi - lo, hiBefore - loBefore);
         key("Down");
       }},
      {"middle drag pans: the centre mark follows the pointer", [&] { drag(2, {{300, 300}, {330, 280}, {360, 260}}); },
       [&](const Image &im) {
         auto mark = centreMark(im);
         EXPECT_NEAR(mark.first, 360, 2);
         EXPECT_NEAR(mark.second, 299 + 40, 2);
         key("space");
       }},
      {"shift + first-button drag pans too", [&] {
         moveInCanvas(300, 300);
         keyDown("shift");
         buttonDown(1);
         moveInCanvas(280, 320);
         moveInCanvas(250, 350);
         buttonUp(1);
         keyUp("shift");
       },
       [&](const Image &im) {
         auto mark = centreMark(im);
         EXPECT_NEAR(mark.first, 250, 2);
         EXPECT_NEAR(mark.second, 299 - 50, 2);
         key("space");
       }},
      {"= enlarges the points as + does", [&] { key("equal"); },
       [&](const Image &im) {
         EXPECT_EQ(lastStatus(probes()), "pontos.txt [pontos de 2 px]");
         EXPECT_NEAR(countPixels(im, isPointGrey), 4 * SPARSE_POINTS, 8);
         key("minus");
       }},
      {"b: black background, light points", [&] { key("b"); },
       [&](const Image &im) {
         EXPECT_TRUE(isBlack(glPixel(im, 5, 5)));
         EXPECT_EQ(countPixels(im, [](Rgb p) { return isGrey(p, 191); }), SPARSE_POINTS);
       }},
      {"b: mid grey", [&] { key("b"); }, [&](const Image &im) { EXPECT_TRUE(isGrey(glPixel(im, 5, 5), 102)); }},
      {"b: white again, the start's picture", [&] { key("b"); },
       [&](const Image &im) { EXPECT_EQ(differingPixels(im, fitted), 0); }},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    row.act();
    Image im = shot();
    row.check(im);
    last = shot();
  }

  // p: the canvas as orbiscope-001.png, then orbiscope-002.png, pixel for pixel.
  Image canvas = shot();
  key("p");
  key("p");
  EXPECT_NE(waitProbe("probe: status \"salvo orbiscope-002.png\"\n", 0), std::string::npos);
  EXPECT_EQ(lastStatus(probes()), "salvo orbiscope-002.png");
  for (const char *name : {"orbiscope-001.png", "orbiscope-002.png"}) {
    SCOPED_TRACE(name);
    Image png;
    ASSERT_EQ(run("convert " + tmp + "/" + name + " -depth 8 ppm:" + tmp + "/png.ppm"), 0);
    ASSERT_TRUE(readPpm(tmp + "/png.ppm", &png));
    EXPECT_EQ(differingPixels(png, canvas), 0);
  }

  // Ctrl + click picks the drawn point nearest the pointer; a second pick measures.
  struct Pick {
    int x, y;  // near the point's pixel, in FLTK's y (down)
  };
  std::vector<std::pair<int, int>> grey;
  for (int y = 0; y < 600; y++)
    for (int x = 0; x < 600; x++)
      if (isPointGrey(glPixel(canvas, x, y))) grey.push_back({x, 599 - y});
  ASSERT_EQ(grey.size(), (size_t)SPARSE_POINTS);
  // The lowest-left and the highest-right point on the screen: (-1.5, -1.5) and (1.5, 1.5).
  auto lowLeft = *std::min_element(grey.begin(), grey.end(), [](auto a, auto b) { return a.first + (599 - a.second) < b.first + (599 - b.second); });
  auto highRight = *std::max_element(grey.begin(), grey.end(), [](auto a, auto b) { return a.first + (599 - a.second) < b.first + (599 - b.second); });
  for (auto at : {lowLeft, highRight}) {
    moveInCanvas(at.first + 3, at.second - 2);
    keyDown("ctrl");
    clickButton(1);
    keyUp("ctrl");
  }
  Image picked = shot();
  save(picked, "picked");
  EXPECT_GT(countPixels(picked, [](Rgb p) { return p.r > 200 && p.g > 80 && p.g < 150 && p.b < 60; }), 100) << "marks";
  EXPECT_EQ(lastStatus(probes()), "distancia 4.24264 entre os pontos 0 e 15");
  EXPECT_EQ(quit(), 0);
  std::string out = console();
  EXPECT_NE(out.find("\nPonto 0: (-1.500000, -1.500000, 0.000000)\nPonto 15: (1.500000, 1.500000, 0.000000)\n"
                     "Distancia entre os pontos 0 e 15: 4.242641\n"),
            std::string::npos)
      << out.substr(out.size() > 300 ? out.size() - 300 : 0);
}

// ---- Surfaces ----

// A closed ellipsoid of latitude and longitude bands as triangles (two a quad), its
// outward winding, as an STL file (binary or ASCII).
const int BANDS_AROUND = 48, BANDS_DOWN = 32;
const int SPHERE_TRIANGLES = 2 * BANDS_AROUND * BANDS_DOWN;
std::vector<std::array<float, 9>> ellipsoid() {
  auto at = [](int i, int j) {
    double th = ALG_PI * j / BANDS_DOWN, ph = 2 * ALG_PI * i / BANDS_AROUND;
    return std::array<float, 3>{(float)(std::sin(th) * std::cos(ph)), (float)std::cos(th),
                                (float)(0.6 * std::sin(th) * std::sin(ph))};
  };
  std::vector<std::array<float, 9>> triangles;
  for (int i = 0; i < BANDS_AROUND; i++)
    for (int j = 0; j < BANDS_DOWN; j++) {
      auto a = at(i, j), b = at(i + 1, j), c = at(i + 1, j + 1), d = at(i, j + 1);
      triangles.push_back({a[0], a[1], a[2], b[0], b[1], b[2], c[0], c[1], c[2]});
      triangles.push_back({a[0], a[1], a[2], c[0], c[1], c[2], d[0], d[1], d[2]});
    }
  return triangles;
}

void writeStl(const std::string &path, bool ascii) {
  FILE *f = fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  auto triangles = ellipsoid();
  if (ascii) {
    fputs("solid bola\n", f);
    for (const auto &t : triangles) {
      fputs(" facet normal 0 0 0\n  outer loop\n", f);
      for (int v = 0; v < 3; v++) fprintf(f, "   vertex %.9g %.9g %.9g\n", t[3 * v], t[3 * v + 1], t[3 * v + 2]);
      fputs("  endloop\n endfacet\n", f);
    }
    fputs("endsolid bola\n", f);
  } else {
    char header[80] = "solid, says the header of this binary file";
    fwrite(header, 1, sizeof header, f);
    uint32_t count = (uint32_t)triangles.size();
    fwrite(&count, 4, 1, f);
    for (const auto &t : triangles) {
      float normal[3] = {0, 0, 0};
      fwrite(normal, sizeof normal, 1, f);
      fwrite(t.data(), sizeof(float), 9, f);
      fputc(0, f);
      fputc(0, f);
    }
  }
  fclose(f);
}

// The same ellipsoid as a PLY mesh of shared vertices and quads (fanned by the reader),
// the upper half red and the lower half blue, without normals.
const int MESH_VERTICES = BANDS_AROUND * (BANDS_DOWN + 1);
void writePlyMesh(const std::string &path) {
  FILE *f = fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  fprintf(f, "ply\nformat binary_little_endian 1.0\nelement vertex %d\nproperty float x\nproperty float y\n"
             "property float z\nproperty uchar red\nproperty uchar green\nproperty uchar blue\n"
             "element face %d\nproperty list uchar int vertex_indices\nend_header\n",
          MESH_VERTICES, BANDS_AROUND * BANDS_DOWN);
  for (int i = 0; i < BANDS_AROUND; i++)
    for (int j = 0; j <= BANDS_DOWN; j++) {
      double th = ALG_PI * j / BANDS_DOWN, ph = 2 * ALG_PI * i / BANDS_AROUND;
      float xyz[3] = {(float)(std::sin(th) * std::cos(ph)), (float)std::cos(th), (float)(0.6 * std::sin(th) * std::sin(ph))};
      unsigned char rgb[3] = {(unsigned char)(xyz[1] > 0 ? 255 : 0), 0, (unsigned char)(xyz[1] > 0 ? 0 : 255)};
      fwrite(xyz, sizeof xyz, 1, f);
      fwrite(rgb, sizeof rgb, 1, f);
    }
  auto at = [](int i, int j) { return (int32_t)((i % BANDS_AROUND) * (BANDS_DOWN + 1) + j); };
  for (int i = 0; i < BANDS_AROUND; i++)
    for (int j = 0; j < BANDS_DOWN; j++) {
      unsigned char four = 4;
      int32_t quad[4] = {at(i, j), at(i + 1, j), at(i + 1, j + 1), at(i, j + 1)};
      fwrite(&four, 1, 1, f);
      fwrite(quad, sizeof quad, 1, f);
    }
  fclose(f);
}

bool isDarkEdge(Rgb p) { return p.r < 60 && p.g < 60 && p.b < 60; }

// A surface is drawn shaded by a light at the eye: bright where it faces the viewer,
// darker towards its outline, in grey or in the file's colours; w adds the edges, then
// shows the points, then the surface again. Binary and ASCII STL, and a PLY mesh of
// quads with vertex colours and computed normals.
TEST_F(OrbiscopeWindow, SurfacesAreShadedAndWCyclesEdgesAndPoints) {
  ASSERT_NO_FATAL_FAILURE(writeStl(tmp + "/binaria.stl", false));
  ASSERT_NO_FATAL_FAILURE(writeStl(tmp + "/texto.stl", true));
  ASSERT_NO_FATAL_FAILURE(writePlyMesh(tmp + "/malha.ply"));
  struct Row {
    const char *file;
    int points, faces;
    bool coloured;  // the file's colours: red above, blue below
  } rows[] = {
      {"binaria.stl", 3 * SPHERE_TRIANGLES, SPHERE_TRIANGLES, false},
      {"texto.stl", 3 * SPHERE_TRIANGLES, SPHERE_TRIANGLES, false},
      {"malha.ply", MESH_VERTICES, SPHERE_TRIANGLES / 2, true},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.file);
    ASSERT_NO_FATAL_FAILURE(start(true, {row.file}));
    Image surface = startShot;
    save(surface, std::string("surface-") + row.file);
    // The middle faces the eye; near the outline the surface turns away.
    Rgb middle = glPixel(surface, 300, 320), rim = glPixel(surface, 300 + 160, 320);
    int lit = row.coloured ? middle.r : middle.g, dim = row.coloured ? rim.r : rim.g;
    EXPECT_EQ(isColoured(middle), row.coloured);
    EXPECT_GT(lit, 150) << "lit";
    EXPECT_LT(dim + 40, lit) << "darker where the surface turns away";
    if (row.coloured) {
      Rgb below = glPixel(surface, 300, 280);
      EXPECT_TRUE(middle.r > 150 && middle.b < 40) << "red above";
      EXPECT_TRUE(below.b > 150 && below.r < 40) << "blue below";
    }
    EXPECT_LT(countPixels(surface, isWhite, 250, 250, 350, 350), 10) << "a closed surface";
    int darkBefore = countPixels(surface, isDarkEdge);
    // Eye-dome lighting darkens where the surface steps away from the eye: towards its
    // outline, hardly in the middle, which faces the eye.
    key("e");
    Image dome = shot();
    save(dome, std::string("eye-dome-") + row.file);
    Rgb domeMiddle = glPixel(dome, 300, 320), domeRim = glPixel(dome, 300 + 160, 320);
    EXPECT_NEAR(domeMiddle.r + domeMiddle.g + domeMiddle.b, middle.r + middle.g + middle.b, 60);
    EXPECT_LT(domeRim.r + domeRim.g + domeRim.b + 60, rim.r + rim.g + rim.b);
    key("e");
    EXPECT_EQ(differingPixels(shot(), surface), 0);
    key("w");
    Image edges = shot();
    save(edges, std::string("edges-") + row.file);
    EXPECT_GT(countPixels(edges, isDarkEdge), darkBefore + 2000);
    key("w");
    Image points = shot();
    EXPECT_GT(countPixels(points, isWhite, 250, 250, 350, 350), 5000) << "points only";
    EXPECT_NE(probes().find("frame " + std::to_string(row.points) + " points"), std::string::npos);
    key("w");
    EXPECT_EQ(differingPixels(shot(), surface), 0);
    EXPECT_EQ(quit(), 0);
    std::string out = console();
    EXPECT_EQ(out.rfind(std::to_string(row.points) + " pontos lidos\n\nM\n", 0), 0u) << out.substr(0, 80);
    std::string faces = "\n" + std::to_string(row.faces) + " faces lidas\n";
    EXPECT_EQ(out.size() >= faces.size() ? out.substr(out.size() - faces.size()) : out, faces);
  }
}

// ---- Files that cannot be read, the command line ----

// Every count line starts a line of its own: a report that ended mid-line (the axes'
// report does) is followed by a line end before the next one.
void expectReportsApart(const std::string &console) {
  for (size_t at = console.find(" pontos lidos\n"); at != std::string::npos; at = console.find(" pontos lidos\n", at + 1)) {
    size_t start = console.rfind('\n', at);
    start = start == std::string::npos ? 0 : start + 1;
    std::string count = console.substr(start, at - start);
    EXPECT_EQ(count.find_first_not_of("0123456789"), std::string::npos) << "glued: \"" << count << "\"";
  }
}

// A load that changes nothing keeps the picture, says so in the status line with the
// reason until the next action, and names the file on the console. Files that give no
// point (a comma decimal, text, an empty file) are such loads too, as are a FIFO (which
// a plain open would block on), a socket (which cannot be opened at all) and a
// malformed PLY.
TEST_F(OrbiscopeWindow, FailedLoadsKeepTheViewAndSayWhyInTheStatusLine) {
  ASSERT_NO_FATAL_FAILURE(writePoints(tmp + "/nuvem.txt", tiltedGrid()));
  auto text = [this](const char *name, const char *content) {
    FILE *f = fopen((tmp + "/" + name).c_str(), "w");
    ASSERT_NE(f, nullptr);
    fputs(content, f);
    fclose(f);
  };
  ASSERT_NO_FATAL_FAILURE(text("virgula.txt", "1,5 2 3\n"));
  ASSERT_NO_FATAL_FAILURE(text("vazio.txt", ""));
  ASSERT_NO_FATAL_FAILURE(text("lixo.txt", "x y z\n1 2 3\n"));
  ASSERT_NO_FATAL_FAILURE(text("ruim.ply", "ply\nformat binary_little_endian 1.0\nelement vertex 5\nproperty float x\n"
                                           "property float y\nproperty float z\nend_header\n"));
  ASSERT_EQ(mkfifo((tmp + "/fila.txt").c_str(), 0600), 0);
  int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  snprintf(address.sun_path, sizeof address.sun_path, "%s/tomada.txt", tmp.c_str());
  ASSERT_EQ(bind(sock, (sockaddr *)&address, sizeof address), 0);
  struct Row {
    const char *file, *status, *console;
  } rows[] = {
      {"virgula.txt", "virgula.txt: nada foi carregado (nenhum ponto; linha 1: o texto nao e um numero)",
       "0 pontos lidos\nLeitura interrompida na linha 1: o texto nao e um numero\n"},
      {"vazio.txt", "vazio.txt: nada foi carregado (nenhum ponto)", "0 pontos lidos\n"},
      {"lixo.txt", "lixo.txt: nada foi carregado (nenhum ponto; linha 1: o texto nao e um numero)",
       "0 pontos lidos\nLeitura interrompida na linha 1: o texto nao e um numero\n"},
      {"fila.txt", "fila.txt: nada foi carregado (nao e um arquivo comum)",
       "fila.txt nao e um arquivo comum; nada foi carregado\n"},
      {"tomada.txt", "tomada.txt: nada foi carregado (nao foi possivel abrir: No such device or address)",
       "tomada.txt: No such device or address\n"},
      {"ruim.ply",
       "ruim.ply: nada foi carregado (PLY malformado: 5 vertices announced, more than the 0 bytes of data can hold)",
       "ruim.ply: 5 vertices announced, more than the 0 bytes of data can hold; nada foi carregado\n"},
  };
  ASSERT_NO_FATAL_FAILURE(start(true));
  load("nuvem.txt");
  Image points = shot();
  Image status = statusShot();
  for (const Row &row : rows) {
    SCOPED_TRACE(row.file);
    size_t consoleBefore = console().size();
    size_t loadSeen = probes().size();
    load(row.file);
    EXPECT_NE(waitProbe("probe: status \"" + std::string(row.status) + "\"\n", loadSeen), std::string::npos);
    EXPECT_EQ(differingPixels(shot(), points), 0);
    EXPECT_EQ(lastStatus(probes()), row.status);
    EXPECT_NE(differingPixels(statusShot(), status), 0);
    std::string out = console();
    EXPECT_NE(out.find(row.console, consoleBefore), std::string::npos) << out.substr(consoleBefore);
    size_t seen = probes().size();
    key("x");  // the next action ends the message
    EXPECT_NE(waitProbe("probe: status \"nuvem.txt \"\n", seen), std::string::npos) << probes().substr(seen);
    EXPECT_EQ(lastStatus(probes()), "nuvem.txt ");
    EXPECT_EQ(differingPixels(statusShot(), status), 0);
  }
  load("nuvem.txt");
  EXPECT_EQ(quit(), 0);
  close(sock);
  EXPECT_EQ(console().rfind("861 pontos lidos\n", 0), 0u);
  expectReportsApart(console());
}

// The dialog's paths: a name follows the folder shown (the current one at first, then
// the last file's), a path from the root is taken as it is, typed into the emptied field
// or after the folder shown.
TEST_F(OrbiscopeWindow, DialogTakesNamesAndPathsFromTheRoot) {
  ASSERT_EQ(mkdir((tmp + "/outra").c_str(), 0700), 0);
  ASSERT_NO_FATAL_FAILURE(writePoints(tmp + "/nuvem.txt", tiltedGrid()));
  ASSERT_NO_FATAL_FAILURE(writePoints(tmp + "/outra/longe.txt", sparseGrid()));
  ASSERT_NO_FATAL_FAILURE(writePoints(tmp + "/outra/perto.txt", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}));
  struct Row {
    const char *name;
    bool emptyTheField;
    std::string typed;
    const char *status, *count;
  } rows[] = {
      {"shown folder + name", false, "nuvem.txt", "nuvem.txt ", "861 pontos lidos\n"},
      {"emptied field + path from the root", true, tmp + "/outra/longe.txt", "longe.txt ", "16 pontos lidos\n"},
      {"the last file's folder + name", false, "perto.txt", "perto.txt ", "3 pontos lidos\n"},
      {"shown folder + path from the root", false, "/" + tmp + "/nuvem.txt", "nuvem.txt ", "861 pontos lidos\n"},
  };
  ASSERT_NO_FATAL_FAILURE(start(true));
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    size_t consoleBefore = console().size(), probeSeen = probes().size();
    Window dialog = openDialog();
    ASSERT_NE(dialog, 0u);
    if (row.emptyTheField) key("ctrl+a BackSpace");
    type(row.typed);
    key("Return");
    EXPECT_TRUE(waitWindowGone(DIALOG_TITLE)) << "the dialog stayed open";
    parkPointer();
    focus(window);
    EXPECT_NE(waitProbe("probe: status \"" + std::string(row.status) + "\"\n", probeSeen), std::string::npos);
    shot();
    EXPECT_EQ(lastStatus(probes()), row.status);
    EXPECT_EQ(console().find(row.count, consoleBefore), consoleBefore + (consoleBefore > 0)) << console();
  }
  EXPECT_EQ(quit(), 0);
  expectReportsApart(console());
}

// A file of 8 MB or more gives the canvas to a bar of the share read. The probe build
// holds the load at half its file (painted, its events handled) for the screenshot.
TEST_F(OrbiscopeWindow, LargeLoadShowsTheShareReadOnABar) {
  std::vector<std::array<double, 3>> points;
  for (int i = 0; i < 330000; i++) points.push_back({0.001 * (i % 1000), 0.001 * (i / 1000), -1234.5678});
  ASSERT_NO_FATAL_FAILURE(writePoints(tmp + "/grande.txt", points));  // 9.6 MB
  extraEnv = {"ORBISCOPE_PROBE_HOLD_MS=" + std::to_string(PROBE_WAIT_MS)};  // unless released sooner
  ASSERT_NO_FATAL_FAILURE(start(true));
  size_t seen = probes().size();
  load("grande.txt");
  size_t held = waitProbe("probe: progress held ", seen);
  ASSERT_NE(held, std::string::npos) << probes().substr(seen);
  double share = atof(probes().c_str() + held);
  EXPECT_GT(share, 0.45);
  EXPECT_LT(share, 0.6);
  Image bar = shot();
  save(bar, "bar");
  EXPECT_EQ(lastStatus(probes()), "Carregando grande.txt...");
  // The bar: 0.6 of the width, centred, 14 pixels from the middle up; its filled part
  // is the share read.
  const int x0 = APP_CANVAS_SIZE / 5, width = 3 * APP_CANVAS_SIZE / 5, y = APP_CANVAS_SIZE / 2 + 7;
  int filled = 0;
  for (int x = x0 + 1; x < x0 + width - 1; x++) filled += isGrey(glPixel(bar, x, y), 89);
  EXPECT_NEAR(filled, share * width, 3.0);
  EXPECT_TRUE(isWhite(glPixel(bar, x0 + width - 3, y)));
  EXPECT_EQ(countPixels(bar, [](Rgb p) { return !isWhite(p) && !isGrey(p, 89); }), 0) << "only the bar";
  releaseHold();
  EXPECT_NE(waitProbe("probe: status \"grande.txt \"\n", held), std::string::npos);
  EXPECT_EQ(quit(), 0);
  EXPECT_EQ(console().rfind("330000 pontos lidos\n", 0), 0u) << console();
}

TEST_F(OrbiscopeWindow, CommandLine) {
  ASSERT_NO_FATAL_FAILURE(writePoints(tmp + "/nuvem.txt", tiltedGrid()));
  struct Row {
    const char *name;
    std::vector<std::string> args;
    int exitStatus;       // -1: the window starts
    const char *stdoutHas;
    const char *stderrHas;
    bool points;          // the window shows points, else the cube
  } rows[] = {
      {"--help", {"--help"}, 0, "Usage: orbiscope [options] [FILE]\n", "", false},
      {"unknown option", {"--bogus"}, 2, "", "orbiscope: unknown or incomplete option \"--bogus\"", false},
      {"two files", {"nuvem.txt", "outra.txt"}, 2, "", "orbiscope: one file at most, not also \"outra.txt\"", false},
      {"a file", {"nuvem.txt"}, -1, "861 pontos lidos\n", "probe: status \"nuvem.txt \"", true},
      {"a missing file", {"sumiu.txt"}, -1, "Nao foi possivel abrir sumiu.txt: No such file or directory\n",
       "probe: status \"sumiu.txt: nada foi carregado (nao foi possivel abrir: No such file or directory)\"", false},
      {"a name with a line end and an escape sequence, escaped in every message", {"sumiu\n\x1b[31m.txt"}, -1,
       "Nao foi possivel abrir sumiu\\n\\x1b[31m.txt: No such file or directory\n",
       "probe: status \"sumiu\\n\\x1b[31m.txt: nada foi carregado (nao foi possivel abrir: No such file or directory)\"",
       false},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    if (row.exitStatus >= 0) {
      pid = launch(true, row.args);
      EXPECT_EQ(waitExit(pid, EXIT_WAIT_MS), row.exitStatus);
      pid = -1;
    } else {
      ASSERT_NO_FATAL_FAILURE(start(true, row.args));
      // The load at start ends with its status line; a slow (sanitized) start may show
      // an unpainted canvas or the cube before it.
      EXPECT_NE(waitProbe(row.stderrHas, 0), std::string::npos) << probes();
      Image im = settledShot([&row](const Image &im) {
        return row.points ? countPixels(im, isPointGrey) > 400 : countPixels(im, isColoured) > 1000;
      });
      if (row.points) {
        EXPECT_GT(countPixels(im, isPointGrey), 400);
        EXPECT_EQ(countPixels(im, isColoured), 0);
      } else {
        EXPECT_GT(countPixels(im, isColoured), 1000) << "the test cube";
      }
      EXPECT_EQ(quit(), 0);
    }
    EXPECT_NE(console().find(row.stdoutHas), std::string::npos) << console();
    EXPECT_NE(probes().find(row.stderrHas), std::string::npos) << probes();
  }
}

}  // namespace
