/*
 * Builds menu items and menus from checked input, and keeps tray icons in a map by id, locked for
 * each add and find.
 */
#include "platform/tray_icon.h"

#include <set>

namespace platform {

base::Result<TrayMenuItem> make_menu_item(std::string id, std::string text, bool enabled) {
  if (id.empty()) return base::Result<TrayMenuItem>::failure("menu item without an id");
  if (id.find('\0') != std::string::npos || text.find('\0') != std::string::npos) {
    return base::Result<TrayMenuItem>::failure("menu item '" + id + "' holds a NUL character");
  }
  return TrayMenuItem{std::move(id), std::move(text), enabled};
}

base::Result<TrayMenu> make_menu(std::vector<TrayMenuItem> items) {
  if (items.empty()) return base::Result<TrayMenu>::failure("menu without items");
  std::set<std::string> ids;
  for (const auto& item : items) {
    // `second` is false for an id already in the set: the ids a, b, a fail at the third item.
    if (!ids.insert(item.id).second) {
      return base::Result<TrayMenu>::failure("menu item id '" + item.id + "' appears twice");
    }
  }
  return TrayMenu{std::move(items)};
}

void Trays::add(std::shared_ptr<TrayIcon> tray) {
  std::lock_guard lock(mutex_);
  // Copied before the move below empties `tray`. A tray whose id is already present replaces the
  // old one.
  std::string id = tray->id();
  trays_[id] = std::move(tray);
}

std::shared_ptr<TrayIcon> Trays::find(const std::string& id) const {
  std::lock_guard lock(mutex_);
  auto it = trays_.find(id);
  return it == trays_.end() ? nullptr : it->second;
}

}  // namespace platform
