#pragma once

// Global shortcuts.
//
//   auto grab = std::make_shared<platform::X11KeyGrab>(
//       [](const platform::Shortcut& s, platform::ShortcutState st) {
//         platform::post_to_gui([s, st] { … });  // not app.post: the grab outlives the app
//       });
//   app.manage<platform::GlobalShortcuts>(grab);   // keyed by the interface type
//   grab->register_shortcut(shortcut);             // from the GUI thread
//
// The handler runs on the grab's own thread; it posts, never waits. XInitThreads() must have been
// called first in main, before any other Xlib or GTK call.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "base/result.h"

namespace platform {

enum Modifier : uint32_t {
  kShift = 1u << 0,
  kControl = 1u << 1,
  kAlt = 1u << 2,
  kSuper = 1u << 3,
};

enum class Key { Space };

struct Shortcut {
  uint32_t modifiers = 0;
  Key key = Key::Space;
  bool operator==(const Shortcut&) const = default;
};

enum class ShortcutState { Pressed, Released };

using ShortcutHandler = std::function<void(const Shortcut&, ShortcutState)>;

class GlobalShortcuts {
 public:
  virtual ~GlobalShortcuts() = default;
  // Fails when the shortcut is registered already or the desktop refuses it.
  virtual base::Status register_shortcut(const Shortcut& shortcut) = 0;
  // Fails when the shortcut is not registered.
  virtual base::Status unregister_shortcut(const Shortcut& shortcut) = 0;
  virtual bool is_registered(const Shortcut& shortcut) = 0;
};

// Key grabs on the X11 root window, on a display connection and a reader
// thread of its own. Without a display every registration fails. Registering
// and unregistering are done on the caller's thread and never wait for the
// reader, whatever the handler is doing; call them from the GUI thread. The
// handler runs on the reader thread and must not wait for the GUI thread's
// work: hand it over and return. A held key's auto-repeat is reported once:
// one Pressed, then one Released.
class X11KeyGrab : public GlobalShortcuts {
 public:
  // `display_name` null means $DISPLAY.
  explicit X11KeyGrab(ShortcutHandler handler, const char* display_name = nullptr);
  ~X11KeyGrab() override;
  X11KeyGrab(const X11KeyGrab&) = delete;
  X11KeyGrab& operator=(const X11KeyGrab&) = delete;

  bool connected() const;
  base::Status register_shortcut(const Shortcut& shortcut) override;
  base::Status unregister_shortcut(const Shortcut& shortcut) override;
  bool is_registered(const Shortcut& shortcut) override;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform
