// wm_close: asks a top-level window to close as a window manager's close button does,
// with a WM_DELETE_WINDOW message. The window tests run without a window manager.
// Usage: wm_close WINDOW_ID (decimal, or hexadecimal with 0x).
#include <X11/Xlib.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: wm_close WINDOW_ID\n");
    return 2;
  }
  char *end = nullptr;
  unsigned long id = strtoul(argv[1], &end, 0);
  if (!*argv[1] || *end || id == 0) {
    fprintf(stderr, "wm_close: bad window id '%s'\n", argv[1]);
    return 2;
  }
  Display *display = XOpenDisplay(nullptr);
  if (!display) {
    fprintf(stderr, "wm_close: cannot open the display\n");
    return 1;
  }
  XEvent event = {};
  event.xclient.type = ClientMessage;
  event.xclient.window = (Window)id;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = (long)XInternAtom(display, "WM_DELETE_WINDOW", False);
  event.xclient.data.l[1] = CurrentTime;
  Status sent = XSendEvent(display, (Window)id, False, NoEventMask, &event);
  XSync(display, False);
  XCloseDisplay(display);
  if (!sent) {
    fprintf(stderr, "wm_close: could not send to window %s\n", argv[1]);
    return 1;
  }
  return 0;
}
