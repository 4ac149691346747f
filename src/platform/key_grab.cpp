#include "platform/key_grab.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <thread>
#include <vector>

// Xlib names its return code type with a macro, which would rename base::Status.
#undef Status

namespace platform {

namespace {

constexpr unsigned kRelevantModifiers = ShiftMask | ControlMask | Mod1Mask | Mod4Mask;

bool is_lock_key(KeySym keysym) {
  return keysym == XK_Caps_Lock || keysym == XK_Shift_Lock || keysym == XK_Num_Lock ||
         keysym == XK_Scroll_Lock || keysym == XK_ISO_Level3_Lock || keysym == XK_ISO_Level5_Lock;
}

// The modifiers a lock key sets in this keyboard map (CapsLock on Lock,
// NumLock mostly on Mod2, ScrollLock wherever the map puts it). A lit lock
// must not defeat the grab, so every combination of them is grabbed.
unsigned lock_modifiers(Display* display) {
  unsigned mask = LockMask;
  XModifierKeymap* map = XGetModifierMapping(display);
  if (map == nullptr) return mask | Mod2Mask;
  for (int modifier = 0; modifier < 8; ++modifier) {
    for (int i = 0; i < map->max_keypermod; ++i) {
      KeyCode keycode = map->modifiermap[modifier * map->max_keypermod + i];
      if (keycode != 0 && is_lock_key(XkbKeycodeToKeysym(display, keycode, 0, 0))) {
        mask |= 1u << modifier;
      }
    }
  }
  XFreeModifiermap(map);
  return mask & ~kRelevantModifiers;
}

// Every subset of `locks`, the empty one included.
std::vector<unsigned> combinations(unsigned locks) {
  std::vector<unsigned> all{0};
  for (unsigned bit = 1; bit != 0 && bit <= locks; bit <<= 1) {
    if (!(locks & bit)) continue;
    for (size_t i = 0, n = all.size(); i < n; ++i) all.push_back(all[i] | bit);
  }
  return all;
}

unsigned x_modifiers(uint32_t modifiers) {
  unsigned mask = 0;
  if (modifiers & kShift) mask |= ShiftMask;
  if (modifiers & kControl) mask |= ControlMask;
  if (modifiers & kAlt) mask |= Mod1Mask;
  if (modifiers & kSuper) mask |= Mod4Mask;
  return mask;
}

KeySym x_keysym(Key key) {
  switch (key) {
    case Key::Space:
      return XK_space;
  }
  return NoSymbol;
}

// The error handler is process-wide and GDK installed its own. Ours is put in
// place only around our grabs, made by the caller (the GUI thread, outside any
// GDK error trap), and hands every other display's errors on.
std::mutex g_trap_mutex;
std::atomic<Display*> g_trap_display{nullptr};
std::atomic<bool> g_trap_error{false};
XErrorHandler g_previous_handler = nullptr;

int trap_error(Display* display, XErrorEvent* event) {
  if (display == g_trap_display.load()) {
    g_trap_error = true;
    return 0;
  }
  return g_previous_handler ? g_previous_handler(display, event) : 0;
}

// Runs `requests` and tells whether the server refused any of them.
template <typename F>
bool refused(Display* display, F requests) {
  std::lock_guard lock(g_trap_mutex);
  g_trap_error = false;
  g_trap_display = display;
  g_previous_handler = XSetErrorHandler(trap_error);
  requests();
  XSync(display, False);
  XSetErrorHandler(g_previous_handler);
  g_trap_display = nullptr;
  return g_trap_error.load();
}

}  // namespace

struct X11KeyGrab::Impl {
  struct Grab {
    Shortcut shortcut;
    KeyCode keycode;
    unsigned modifiers;
    unsigned locks;  // as the keyboard map had them when grabbed
    bool down = false;
  };

  ShortcutHandler handler;
  Display* display = nullptr;
  Window root = 0;
  int wake[2] = {-1, -1};
  std::thread thread;
  std::atomic<bool> stop{false};

  // Guards `grabs`. Never held while the reader thread calls Xlib, so a
  // registration on the caller's thread never waits for the reader.
  std::mutex mutex;
  std::vector<Grab> grabs;

  void wake_reader() {
    char byte = 1;
    while (::write(wake[1], &byte, 1) < 0 && errno == EINTR) {
    }
  }

  void grab_all(const Grab& grab, bool on) {
    for (unsigned locks : combinations(grab.locks)) {
      if (on) {
        XGrabKey(display, grab.keycode, grab.modifiers | locks, root, False, GrabModeAsync,
                 GrabModeAsync);
      } else {
        XUngrabKey(display, grab.keycode, grab.modifiers | locks, root);
      }
    }
  }

  // The caller's thread makes the grab on the shared connection (Xlib locks
  // it); the reader only reads the presses that follow.
  base::Status do_register(const Shortcut& shortcut) {
    std::lock_guard lock(mutex);
    for (const auto& grab : grabs) {
      if (grab.shortcut == shortcut)
        return base::Status::failure("the shortcut is grabbed already");
    }
    KeySym keysym = x_keysym(shortcut.key);
    KeyCode keycode = keysym == NoSymbol ? 0 : XKeysymToKeycode(display, keysym);
    if (keycode == 0) return base::Status::failure("the keyboard has no such key");
    Grab grab{shortcut, keycode, x_modifiers(shortcut.modifiers), lock_modifiers(display)};
    if (refused(display, [&] { grab_all(grab, true); })) {
      // Held by another client: let go of whatever combinations we did get.
      refused(display, [&] { grab_all(grab, false); });
      return base::Status::failure("another program holds the shortcut");
    }
    grabs.push_back(grab);
    return base::Status::success();
  }

  base::Status do_unregister(const Shortcut& shortcut) {
    std::lock_guard lock(mutex);
    for (auto it = grabs.begin(); it != grabs.end(); ++it) {
      if (!(it->shortcut == shortcut)) continue;
      refused(display, [&] { grab_all(*it, false); });
      grabs.erase(it);
      return base::Status::success();
    }
    return base::Status::failure("the shortcut is not grabbed");
  }

  bool is_repeat_release(const XKeyEvent& release) {
    // Without detectable auto-repeat a repeat is a release and a press at the same time.
    if (XEventsQueued(display, QueuedAfterReading) == 0) return false;
    XEvent next;
    XPeekEvent(display, &next);
    if (next.type != KeyPress || next.xkey.keycode != release.keycode ||
        next.xkey.time != release.time) {
      return false;
    }
    XNextEvent(display, &next);
    return true;
  }

  void handle(XEvent& event) {
    if (event.type != KeyPress && event.type != KeyRelease) return;
    if (event.type == KeyRelease && is_repeat_release(event.xkey)) return;
    std::vector<std::pair<Shortcut, ShortcutState>> reports;
    {
      std::lock_guard lock(mutex);
      for (auto& grab : grabs) {
        if (event.xkey.keycode != grab.keycode) continue;
        if (event.type == KeyPress) {
          if ((event.xkey.state & kRelevantModifiers) != grab.modifiers || grab.down) continue;
          grab.down = true;
          reports.emplace_back(grab.shortcut, ShortcutState::Pressed);
        } else if (grab.down) {
          grab.down = false;
          reports.emplace_back(grab.shortcut, ShortcutState::Released);
        }
      }
    }
    for (const auto& [shortcut, state] : reports) {
      if (handler) handler(shortcut, state);
    }
  }

  void run() {
    while (!stop) {
      while (XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        handle(event);
      }
      pollfd fds[2] = {{ConnectionNumber(display), POLLIN, 0}, {wake[0], POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) continue;
      if (fds[1].revents & POLLIN) {
        char buffer[64];
        while (::read(wake[0], buffer, sizeof buffer) > 0) {
        }
      }
    }
  }
};

X11KeyGrab::X11KeyGrab(ShortcutHandler handler, const char* display_name)
    : impl_(std::make_unique<Impl>()) {
  impl_->handler = std::move(handler);
  impl_->display = XOpenDisplay(display_name);
  if (!impl_->display) return;
  if (::pipe2(impl_->wake, O_CLOEXEC | O_NONBLOCK) != 0) {
    XCloseDisplay(impl_->display);
    impl_->display = nullptr;
    return;
  }
  impl_->root = DefaultRootWindow(impl_->display);
  // Repeats then come as presses alone, which `handle` drops until the release.
  Bool supported = False;
  XkbSetDetectableAutoRepeat(impl_->display, True, &supported);
  XFlush(impl_->display);
  impl_->thread = std::thread([impl = impl_.get()] { impl->run(); });
}

X11KeyGrab::~X11KeyGrab() {
  if (!impl_->display) return;
  // The reader never waits for anyone, so it ends promptly.
  impl_->stop = true;
  impl_->wake_reader();
  impl_->thread.join();
  XCloseDisplay(impl_->display);
  ::close(impl_->wake[0]);
  ::close(impl_->wake[1]);
}

bool X11KeyGrab::connected() const { return impl_->display != nullptr; }

base::Status X11KeyGrab::register_shortcut(const Shortcut& shortcut) {
  if (!impl_->display) return base::Status::failure("no X display");
  base::Status done = impl_->do_register(shortcut);
  // The round trip may have queued presses the reader has not seen.
  impl_->wake_reader();
  return done;
}

base::Status X11KeyGrab::unregister_shortcut(const Shortcut& shortcut) {
  if (!impl_->display) return base::Status::failure("no X display");
  base::Status done = impl_->do_unregister(shortcut);
  impl_->wake_reader();
  return done;
}

bool X11KeyGrab::is_registered(const Shortcut& shortcut) {
  std::lock_guard lock(impl_->mutex);
  for (const auto& grab : impl_->grabs) {
    if (grab.shortcut == shortcut) return true;
  }
  return false;
}

}  // namespace platform
