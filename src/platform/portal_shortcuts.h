#pragma once

// Global shortcuts through the desktop portal (org.freedesktop.portal.GlobalShortcuts),
// the way a Wayland session offers them.
//
//   platform::PortalShortcuts portal("org.example.app", {
//       .settled = [](platform::PortalOutcome outcome) { … },
//       .activated = [](const std::string& id, platform::ShortcutState state,
//                       const std::string& activation_token) { … }});
//   portal.open({{"toggle", "Toggle the thing", "CTRL+ALT+space"}});
//   portal.close();
//
// Every call is asynchronous GDBus on the GUI thread's main context: nothing
// waits, and a portal that never answers leaves only the shortcuts unbound.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/key_grab.h"

namespace platform {

struct PortalShortcut {
  std::string id;
  std::string description;
  std::string preferred_trigger;  // in the portal's shortcut notation, e.g. "CTRL+ALT+space"
};

enum class PortalOutcome {
  Bound,        // the session holds the shortcuts
  Unavailable,  // no portal on the bus, no GlobalShortcuts in it, or a failed call
  Declined,     // the portal or the user refused the session or the binding
};

struct PortalHandlers {
  // Once per `open`, unless closed first.
  std::function<void(PortalOutcome)> settled;
  // Activated (Pressed) and Deactivated (Released) of the open session's shortcuts;
  // the token is empty when the portal gave none.
  std::function<void(const std::string& id, ShortcutState state,
                     const std::string& activation_token)>
      activated;
};

// One portal session at a time, on a session-bus connection of its own, so the
// application id registered for it is not already taken by the toolkit's own
// portal calls. Call every member from the GUI thread.
class PortalShortcuts {
 public:
  // `app_id` is registered with org.freedesktop.host.portal.Registry where the
  // bus offers it (a program outside a sandbox is otherwise seen with no id).
  PortalShortcuts(std::string app_id, PortalHandlers handlers);
  ~PortalShortcuts();
  PortalShortcuts(const PortalShortcuts&) = delete;
  PortalShortcuts& operator=(const PortalShortcuts&) = delete;

  // Opens a new session and binds `shortcuts` in it; a session already open is closed first.
  void open(std::vector<PortalShortcut> shortcuts);
  // Closes the session (also one still being opened); `settled` is not called for it.
  void close();
  bool is_open() const;

  struct Session;

 private:
  std::string app_id_;
  PortalHandlers handlers_;
  std::shared_ptr<Session> session_;
};

}  // namespace platform
