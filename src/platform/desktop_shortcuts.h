#pragma once

// The global-shortcut service: the desktop portal where the session is Wayland
// and the portal serves, else the X11 key grab (on Xwayland in a Wayland session).
//
//   auto shortcuts = std::make_shared<platform::DesktopShortcuts>(
//       "org.example.app", std::vector<platform::ShortcutDescription>{{shortcut, "toggle",
//       "Toggle"}},
//       [](const platform::Shortcut& s, platform::ShortcutState st, const std::string& token) { …
//       });
//   app.manage<platform::GlobalShortcuts>(shortcuts);
//
// Construct and call it on the GUI thread once the toolkit is up.

#include <memory>
#include <string>
#include <vector>

#include "platform/key_grab.h"
#include "platform/portal_shortcuts.h"

namespace platform {

// What the portal shows the user for a shortcut.
struct ShortcutDescription {
  Shortcut shortcut;
  std::string id;
  std::string description;
};

// Runs on the grab's thread for X11 presses and on the GUI thread for portal
// activations: hand the work over, never wait. The token, where the portal gave
// one, lets the window raised for it take the focus.
using ActivationHandler =
    std::function<void(const Shortcut&, ShortcutState, const std::string& activation_token)>;

// The portal's notation of a shortcut, e.g. "CTRL+ALT+space".
std::string portal_trigger(const Shortcut& shortcut);

class DesktopShortcuts : public GlobalShortcuts {
 public:
  DesktopShortcuts(std::string app_id, std::vector<ShortcutDescription> descriptions,
                   ActivationHandler handler);
  ~DesktopShortcuts() override;
  DesktopShortcuts(const DesktopShortcuts&) = delete;
  DesktopShortcuts& operator=(const DesktopShortcuts&) = delete;

  // A shortcut the portal takes is registered at once; where the portal then
  // cannot serve it, it goes to the X11 grab.
  base::Status register_shortcut(const Shortcut& shortcut) override;
  base::Status unregister_shortcut(const Shortcut& shortcut) override;
  bool is_registered(const Shortcut& shortcut) override;

 private:
  const ShortcutDescription* description(const Shortcut& shortcut) const;
  const ShortcutDescription* description(const std::string& id) const;
  void open_portal();
  void portal_settled(PortalOutcome outcome);
  X11KeyGrab& grab();

  ActivationHandler handler_;
  std::vector<ShortcutDescription> descriptions_;
  bool wayland_ = false;
  bool portal_unavailable_ = false;
  std::vector<Shortcut> on_portal_;  // registered through the portal, bound or pending
  std::unique_ptr<PortalShortcuts> portal_;
  std::unique_ptr<X11KeyGrab> grab_;  // made on first use in a Wayland session
};

}  // namespace platform
