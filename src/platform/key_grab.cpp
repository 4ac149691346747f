#include "platform/key_grab.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace platform {

namespace {

// NumLock (Mod2) and CapsLock must not defeat the grab: grab every combination.
constexpr unsigned kLockCombinations[] = {0, Mod2Mask, LockMask, Mod2Mask | LockMask};
constexpr unsigned kRelevantModifiers = ShiftMask | ControlMask | Mod1Mask | Mod4Mask;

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
// place only around our grabs, while the GUI thread waits for the answer (so no
// GDK error trap can be open), and hands every other display's errors on.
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
    bool down = false;
  };
  enum class Kind { Register, Unregister, Stop };
  struct Command {
    Kind kind;
    Shortcut shortcut;
    std::promise<bool> done;
  };

  ShortcutHandler handler;
  Display* display = nullptr;
  Window root = 0;
  int wake[2] = {-1, -1};
  std::thread thread;

  std::mutex mutex;  // guards `queue` and `registered`
  std::deque<Command> queue;
  std::vector<Shortcut> registered;

  std::vector<Grab> grabs;  // grab thread only

  bool submit(Kind kind, const Shortcut& shortcut) {
    if (!display) return false;
    std::future<bool> result;
    {
      std::lock_guard lock(mutex);
      queue.push_back(Command{kind, shortcut, {}});
      result = queue.back().done.get_future();
    }
    char byte = 1;
    while (::write(wake[1], &byte, 1) < 0 && errno == EINTR) {
    }
    return result.get();
  }

  void grab_all(const Grab& grab, bool on) {
    for (unsigned locks : kLockCombinations) {
      if (on) {
        XGrabKey(display, grab.keycode, grab.modifiers | locks, root, False, GrabModeAsync,
                 GrabModeAsync);
      } else {
        XUngrabKey(display, grab.keycode, grab.modifiers | locks, root);
      }
    }
  }

  bool do_register(const Shortcut& shortcut) {
    for (const auto& grab : grabs) {
      if (grab.shortcut == shortcut) return false;
    }
    KeySym keysym = x_keysym(shortcut.key);
    KeyCode keycode = keysym == NoSymbol ? 0 : XKeysymToKeycode(display, keysym);
    if (keycode == 0) return false;
    Grab grab{shortcut, keycode, x_modifiers(shortcut.modifiers)};
    if (refused(display, [&] { grab_all(grab, true); })) {
      // Held by another client: let go of whatever combinations we did get.
      refused(display, [&] { grab_all(grab, false); });
      return false;
    }
    grabs.push_back(grab);
    std::lock_guard lock(mutex);
    registered.push_back(shortcut);
    return true;
  }

  bool do_unregister(const Shortcut& shortcut) {
    for (auto it = grabs.begin(); it != grabs.end(); ++it) {
      if (!(it->shortcut == shortcut)) continue;
      refused(display, [&] { grab_all(*it, false); });
      grabs.erase(it);
      std::lock_guard lock(mutex);
      std::erase(registered, shortcut);
      return true;
    }
    return false;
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
    if (event.type == KeyPress) {
      for (auto& grab : grabs) {
        if (event.xkey.keycode != grab.keycode ||
            (event.xkey.state & kRelevantModifiers) != grab.modifiers || grab.down) {
          continue;
        }
        grab.down = true;
        if (handler) handler(grab.shortcut, ShortcutState::Pressed);
      }
    } else if (event.type == KeyRelease) {
      if (is_repeat_release(event.xkey)) return;
      for (auto& grab : grabs) {
        if (event.xkey.keycode != grab.keycode || !grab.down) continue;
        grab.down = false;
        if (handler) handler(grab.shortcut, ShortcutState::Released);
      }
    }
  }

  void run() {
    for (;;) {
      while (XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        handle(event);
      }
      std::deque<Command> commands;
      {
        std::lock_guard lock(mutex);
        commands.swap(queue);
      }
      bool stop = false;
      for (auto& command : commands) {
        switch (command.kind) {
          case Kind::Register:
            command.done.set_value(do_register(command.shortcut));
            break;
          case Kind::Unregister:
            command.done.set_value(do_unregister(command.shortcut));
            break;
          case Kind::Stop:
            stop = true;
            command.done.set_value(true);
            break;
        }
      }
      if (stop) return;
      if (!commands.empty()) continue;  // their requests may have brought events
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
  impl_->submit(Impl::Kind::Stop, {});
  impl_->thread.join();
  XCloseDisplay(impl_->display);
  ::close(impl_->wake[0]);
  ::close(impl_->wake[1]);
}

bool X11KeyGrab::connected() const { return impl_->display != nullptr; }

bool X11KeyGrab::register_shortcut(const Shortcut& shortcut) {
  return impl_->submit(Impl::Kind::Register, shortcut);
}

bool X11KeyGrab::unregister_shortcut(const Shortcut& shortcut) {
  return impl_->submit(Impl::Kind::Unregister, shortcut);
}

bool X11KeyGrab::is_registered(const Shortcut& shortcut) {
  std::lock_guard lock(impl_->mutex);
  for (const auto& held : impl_->registered) {
    if (held == shortcut) return true;
  }
  return false;
}

}  // namespace platform
