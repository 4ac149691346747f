/* Two things xdotool cannot do, for the end-to-end tests.
     x11_helper close WINDOW-ID   asks a window to close the way a window
                                  manager's close button does (WM_DELETE_WINDOW);
                                  xdotool's windowclose destroys it instead.
     x11_helper hotkey            prints "held" when another client grabs
                                  Control+Alt+Space on the root window, else "free". */
#include <X11/Xlib.h>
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
  } else {
    fprintf(stderr, "usage: %s close WINDOW-ID | hotkey\n", argv[0]);
  }
  XCloseDisplay(display);
  return status;
}
