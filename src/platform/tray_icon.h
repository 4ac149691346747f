#pragma once

// Tray icon service. GUI thread only.
//
//   auto menu = platform::make_menu({...items from platform::make_menu_item...});
//   platform::TrayOptions options{.id = "main", .tooltip = "…", .menu = menu.value(), …};
//   auto tray = platform::create_indicator_tray(std::move(options));  // indicator_tray.h
//   if (!tray) fail with tray.error();   // e.g. the indicator library is missing
//   app.state<platform::Trays>().add(tray.value());
//
// The shell's logic only sees `TrayIcon` (through `Trays::find`), so tests can
// put a fake in its place.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "platform/rgba_picture.h"

namespace platform {

struct TrayMenuItem {
  std::string id;
  std::string text;
  bool enabled = true;
};

struct TrayMenu {
  std::vector<TrayMenuItem> items;
};

// Fails when the id is empty or a text holds a NUL byte, which a menu label cannot show.
base::Result<TrayMenuItem> make_menu_item(std::string id, std::string text, bool enabled);
// Fails on an empty list or on two items with the same id.
base::Result<TrayMenu> make_menu(std::vector<TrayMenuItem> items);

enum class TrayEventKind { Click, DoubleClick, Enter, Move, Leave };
enum class MouseButton { Left, Right, Middle };
enum class ButtonState { Down, Up };

struct TrayEvent {
  TrayEventKind kind = TrayEventKind::Click;
  MouseButton button = MouseButton::Left;
  ButtonState state = ButtonState::Up;
};

class TrayIcon {
 public:
  virtual ~TrayIcon() = default;
  virtual const std::string& id() const = 0;
  virtual bool set_icon(const RgbaPicture& picture) = 0;
  virtual bool set_tooltip(const std::string& text) = 0;
  virtual bool set_menu(const TrayMenu& menu) = 0;
};

// The tray icons of the app by id; kept in the app's managed state.
class Trays {
 public:
  void add(std::shared_ptr<TrayIcon> tray);
  std::shared_ptr<TrayIcon> find(const std::string& id) const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<TrayIcon>> trays_;
};

struct TrayOptions {
  std::string id;
  // What the desktop sees (the StatusNotifierItem's Id, the XEmbed icon's class): panels
  // list the icon by it and keep their per-icon settings under it. Empty means `id`.
  std::string desktop_id;
  std::string tooltip;
  TrayMenu menu;
  // Where the panel tells the buttons apart, whether the left button opens the menu.
  bool menu_on_left_click = true;
  std::optional<RgbaPicture> icon;
  std::function<void(const std::string& item_id)> on_menu;
  std::function<void(const TrayEvent&)> on_event;
  // Name of the picture folder under $XDG_RUNTIME_DIR; a prefix of it in the temp dir.
  std::string picture_dir_name = "tray-icons";
};

}  // namespace platform
