/*
 * Routes each global shortcut either to the desktop portal or to an X11 key grab, and passes
 * activations from both to one handler. The display type, a described shortcut and the portal's
 * earlier answers decide the route. Shortcuts on the portal route are listed in on_portal_, and
 * each change to that list that leaves it non-empty opens the portal again with the whole list.
 * When the portal settles on anything but a binding, the listed shortcuts move to the grab.
 */
#include "platform/desktop_shortcuts.h"

#include <gdk/gdk.h>
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

#include <algorithm>
#include <utility>

namespace platform {

namespace {

// Asks which backend GDK uses in this process, not what the session is: a program running through
// Xwayland gets false and takes the grab route.
bool wayland_display() {
#ifdef GDK_WINDOWING_WAYLAND
  GdkDisplay* display = gdk_display_get_default();
  return display && GDK_IS_WAYLAND_DISPLAY(display);
#else
  return false;
#endif
}

const char* key_name(Key key) {
  switch (key) {
    case Key::Space:
      return "space";
  }
  return "";
}

}  // namespace

std::string portal_trigger(const Shortcut& shortcut) {
  std::string trigger;
  // The table fixes the order of the modifiers, whatever way they were combined: kSuper with
  // kShift and Space gives "SHIFT+LOGO+space".
  for (auto [modifier, name] : {std::pair{kShift, "SHIFT"}, std::pair{kControl, "CTRL"},
                                std::pair{kAlt, "ALT"}, std::pair{kSuper, "LOGO"}}) {
    if (shortcut.modifiers & modifier) trigger += std::string(name) + "+";
  }
  return trigger + key_name(shortcut.key);
}

DesktopShortcuts::DesktopShortcuts(std::string app_id,
                                   std::vector<ShortcutDescription> descriptions,
                                   ActivationHandler handler)
    : handler_(std::move(handler)),
      descriptions_(std::move(descriptions)),
      wayland_(wayland_display()) {
  if (!wayland_) {
    // An X11 session keeps the grab alone, connected from the start.
    grab();
    return;
  }
  portal_ = std::make_unique<PortalShortcuts>(
      std::move(app_id),
      PortalHandlers{
          .settled = [this](PortalOutcome outcome) { portal_settled(outcome); },
          .activated =
              [this](const std::string& id, ShortcutState state, const std::string& token) {
                // The portal reports only an id, which is mapped back to the shortcut here; an id
                // without a description is dropped.
                if (const ShortcutDescription* found = description(id)) {
                  handler_(found->shortcut, state, token);
                }
              },
      });
}

// Members are destroyed in reverse order of declaration, so the grab and the portal, whose
// callbacks use this object, go before the handler and the descriptions.
DesktopShortcuts::~DesktopShortcuts() = default;

// Creates the grab on first use. Its activations carry an empty token, since only the portal
// supplies one.
X11KeyGrab& DesktopShortcuts::grab() {
  if (!grab_) {
    grab_ = std::make_unique<X11KeyGrab>(
        [this](const Shortcut& shortcut, ShortcutState state) { handler_(shortcut, state, {}); });
  }
  return *grab_;
}

const ShortcutDescription* DesktopShortcuts::description(const Shortcut& shortcut) const {
  auto it = std::find_if(descriptions_.begin(), descriptions_.end(),
                         [&](const ShortcutDescription& d) { return d.shortcut == shortcut; });
  return it == descriptions_.end() ? nullptr : &*it;
}

const ShortcutDescription* DesktopShortcuts::description(const std::string& id) const {
  auto it = std::find_if(descriptions_.begin(), descriptions_.end(),
                         [&](const ShortcutDescription& d) { return d.id == id; });
  return it == descriptions_.end() ? nullptr : &*it;
}

base::Status DesktopShortcuts::register_shortcut(const Shortcut& shortcut) {
  if (is_registered(shortcut)) return base::Status::failure("the shortcut is registered already");
  // The description test also protects open_portal(), which dereferences the lookup for each
  // listed shortcut without checking it.
  if (!wayland_ || portal_unavailable_ || !description(shortcut)) {
    return grab().register_shortcut(shortcut);
  }
  // Listed before opening, because open_portal() sends what the list holds. Success here means
  // accepted, not yet bound; the outcome arrives in portal_settled().
  on_portal_.push_back(shortcut);
  open_portal();
  return base::Status::success();
}

base::Status DesktopShortcuts::unregister_shortcut(const Shortcut& shortcut) {
  // The portal list is searched first; what is not there can only be held by the grab, which may
  // never have been created.
  auto it = std::find(on_portal_.begin(), on_portal_.end(), shortcut);
  if (it != on_portal_.end()) {
    on_portal_.erase(it);
    // A portal session binds once: the rest, if any, go into a new one.
    if (on_portal_.empty()) {
      portal_->close();
    } else {
      open_portal();
    }
    return base::Status::success();
  }
  if (!grab_) return base::Status::failure("the shortcut is not registered");
  return grab_->unregister_shortcut(shortcut);
}

bool DesktopShortcuts::is_registered(const Shortcut& shortcut) {
  if (std::find(on_portal_.begin(), on_portal_.end(), shortcut) != on_portal_.end()) return true;
  return grab_ && grab_->is_registered(shortcut);
}

void DesktopShortcuts::open_portal() {
  std::vector<PortalShortcut> bound;
  for (const Shortcut& shortcut : on_portal_) {
    const ShortcutDescription* found = description(shortcut);
    bound.push_back({found->id, found->description, portal_trigger(shortcut)});
  }
  portal_->open(std::move(bound));
}

// A binding needs no work, as the shortcuts are listed already. Otherwise the list is emptied
// before the grabs are tried, so is_registered() afterwards reports only what the grab really
// holds.
void DesktopShortcuts::portal_settled(PortalOutcome outcome) {
  if (outcome == PortalOutcome::Bound) return;
  // No portal (or none with shortcuts) stays so; a refusal may be taken back at the next switch-on.
  if (outcome == PortalOutcome::Unavailable) portal_unavailable_ = true;
  portal_->close();
  // The grab is the last way: a shortcut it cannot take stays unregistered.
  for (const Shortcut& shortcut : std::exchange(on_portal_, {})) {
    (void)grab().register_shortcut(shortcut);
  }
}

}  // namespace platform
