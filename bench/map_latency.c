/* Times a key combination to the mapping (or unmapping) of a top-level window.
     map_latency map|unmap [TIMEOUT-MS]
   Watches the root window's children, then sends Control+Alt+Space through
   XTest and prints "<milliseconds> <window id> <width>x<height>" as soon as
   the first top-level window is mapped (or unmapped). The clock starts just
   before the first fake key event. Exits 3 when nothing happens in time. */
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static double now_ms(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

static void send_shortcut(Display* display) {
  const KeySym keys[] = {XK_Control_L, XK_Alt_L, XK_space};
  KeyCode codes[3];
  for (int i = 0; i < 3; ++i) codes[i] = XKeysymToKeycode(display, keys[i]);
  for (int i = 0; i < 3; ++i) XTestFakeKeyEvent(display, codes[i], True, CurrentTime);
  for (int i = 2; i >= 0; --i) XTestFakeKeyEvent(display, codes[i], False, CurrentTime);
  XFlush(display);
}

int main(int argc, char** argv) {
  if (argc < 2 || (strcmp(argv[1], "map") != 0 && strcmp(argv[1], "unmap") != 0)) {
    fprintf(stderr, "usage: %s map|unmap [TIMEOUT-MS]\n", argv[0]);
    return 2;
  }
  const int want = strcmp(argv[1], "map") == 0 ? MapNotify : UnmapNotify;
  const double timeout = argc > 2 ? atof(argv[2]) : 5000;
  Display* display = XOpenDisplay(NULL);
  if (!display) {
    fprintf(stderr, "cannot open the display\n");
    return 1;
  }
  int event_base, error_base, major, minor;
  if (!XTestQueryExtension(display, &event_base, &error_base, &major, &minor)) {
    fprintf(stderr, "no XTest on this display\n");
    return 1;
  }
  Window root = DefaultRootWindow(display);
  XSelectInput(display, root, SubstructureNotifyMask);
  XSync(display, True); /* drop whatever happened before */

  const double start = now_ms();
  send_shortcut(display);
  for (;;) {
    while (XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      /* Only the root's own children: top-level windows, not menus or tooltips. */
      Window window = 0;
      if (want == MapNotify && event.type == MapNotify && event.xmap.event == root &&
          !event.xmap.override_redirect) {
        window = event.xmap.window;
      } else if (want == UnmapNotify && event.type == UnmapNotify && event.xunmap.event == root) {
        window = event.xunmap.window;
      }
      if (!window) continue;
      const double elapsed = now_ms() - start;
      XWindowAttributes attributes;
      int width = 0, height = 0;
      if (XGetWindowAttributes(display, window, &attributes)) {
        width = attributes.width;
        height = attributes.height;
      }
      printf("%.3f 0x%lx %dx%d\n", elapsed, window, width, height);
      XCloseDisplay(display);
      return 0;
    }
    const double left = start + timeout - now_ms();
    if (left <= 0) break;
    struct pollfd fd = {ConnectionNumber(display), POLLIN, 0};
    poll(&fd, 1, (int)left + 1);
  }
  fprintf(stderr, "no window %s within %.0f ms\n", argv[1], timeout);
  XCloseDisplay(display);
  return 3;
}
