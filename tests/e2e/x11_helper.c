/* Two things xdotool cannot do, for the end-to-end tests.
     x11_helper close WINDOW-ID   asks a window to close the way a window
                                  manager's close button does (WM_DELETE_WINDOW);
                                  xdotool's windowclose destroys it instead.
     x11_helper hotkey            prints "held" when another client grabs
                                  Control+Alt+Space on the root window, else "free".
     x11_helper root RRGGBB       paints the root window in one colour, so what a
                                  window leaves undrawn can be told apart.
     x11_helper shape WINDOW-ID   prints the window's bounding and input shapes as
                                  "bounding N X Y W H" and "input N X Y W H": the
                                  number of rectangles and their extents.
     x11_helper composited        prints "yes" when a compositing manager owns
                                  the screen's _NET_WM_CM_S0 selection, else "no". */
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/shape.h>
#include <X11/keysym.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int refused;

static int on_error(Display* display, XErrorEvent* error) {
  (void)display;
  if (error->error_code == BadAccess) refused = 1;
  return 0;
}

static int ask_to_close(Display* display, const char* id) {
  Window window = (Window)strtoul(id, NULL, 0);
  XEvent event;
  memset(&event, 0, sizeof event);
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = (long)XInternAtom(display, "WM_DELETE_WINDOW", False);
  event.xclient.data.l[1] = CurrentTime;
  Status sent = XSendEvent(display, window, False, NoEventMask, &event);
  XSync(display, False);
  return sent ? 0 : 1;
}

/* A passive grab that another client holds makes ours fail with BadAccess. */
static int probe_hotkey(Display* display) {
  Window root = DefaultRootWindow(display);
  KeyCode space = XKeysymToKeycode(display, XK_space);
  unsigned int modifiers = ControlMask | Mod1Mask;
  XSetErrorHandler(on_error);
  XGrabKey(display, space, modifiers, root, False, GrabModeAsync, GrabModeAsync);
  XSync(display, False);
  if (!refused) XUngrabKey(display, space, modifiers, root);
  XSync(display, False);
  puts(refused ? "held" : "free");
  return 0;
}

static int paint_root(Display* display, const char* colour) {
  Window root = DefaultRootWindow(display);
  int screen = DefaultScreen(display);
  // A wallpaper pixmap too, named as wallpaper setters name it: compositors paint the
  // desktop from _XROOTPMAP_ID. It outlives this client.
  XSetCloseDownMode(display, RetainPermanent);
  Pixmap wallpaper = XCreatePixmap(display, root, 1, 1, DefaultDepth(display, screen));
  GC gc = XCreateGC(display, wallpaper, 0, NULL);
  XSetForeground(display, gc, strtoul(colour, NULL, 16));
  XFillRectangle(display, wallpaper, gc, 0, 0, 1, 1);
  XFreeGC(display, gc);
  Atom property = XInternAtom(display, "_XROOTPMAP_ID", False);
  XChangeProperty(display, root, property, XA_PIXMAP, 32, PropModeReplace,
                  (unsigned char*)&wallpaper, 1);
  XSetWindowBackgroundPixmap(display, root, wallpaper);
  XClearWindow(display, root);
  XSync(display, False);
  return 0;
}

static void print_shape(Display* display, Window window, int kind, const char* name) {
  int count = 0, ordering = 0;
  XRectangle* rects = XShapeGetRectangles(display, window, kind, &count, &ordering);
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  for (int i = 0; i < count; i++) {
    int ax = rects[i].x, ay = rects[i].y, bx = ax + rects[i].width, by = ay + rects[i].height;
    if (i == 0 || ax < x0) x0 = ax;
    if (i == 0 || ay < y0) y0 = ay;
    if (i == 0 || bx > x1) x1 = bx;
    if (i == 0 || by > y1) y1 = by;
  }
  printf("%s %d %d %d %d %d\n", name, count, x0, y0, x1 - x0, y1 - y0);
  if (rects) XFree(rects);
}

static int print_shapes(Display* display, const char* id) {
  Window window = (Window)strtoul(id, NULL, 0);
  print_shape(display, window, ShapeBounding, "bounding");
  print_shape(display, window, ShapeInput, "input");
  return 0;
}

static int print_composited(Display* display) {
  Atom selection = XInternAtom(display, "_NET_WM_CM_S0", False);
  puts(XGetSelectionOwner(display, selection) != None ? "yes" : "no");
  return 0;
}

int main(int argc, char** argv) {
  Display* display = XOpenDisplay(NULL);
  if (!display) {
    fprintf(stderr, "cannot open the display\n");
    return 1;
  }
  int status = 2;
  if (argc == 3 && strcmp(argv[1], "close") == 0) {
    status = ask_to_close(display, argv[2]);
  } else if (argc == 2 && strcmp(argv[1], "hotkey") == 0) {
    status = probe_hotkey(display);
  } else if (argc == 2 && strcmp(argv[1], "composited") == 0) {
    status = print_composited(display);
  } else if (argc == 3 && strcmp(argv[1], "root") == 0) {
    status = paint_root(display, argv[2]);
  } else if (argc == 3 && strcmp(argv[1], "shape") == 0) {
    status = print_shapes(display, argv[2]);
  } else {
    fprintf(stderr, "usage: %s close WINDOW-ID | hotkey | root RRGGBB | shape WINDOW-ID | composited\n", argv[0]);
  }
  XCloseDisplay(display);
  return status;
}
