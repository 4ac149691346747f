/*
 * Builds the tray menu, applies the page's updates to the icon and turns menu choices and clicks
 * into window actions. The item ids set in `tray_menu` are the ones `on_tray_menu` compares, so
 * they must change together.
 */
#include "shell/tray_commands.h"

#include "shell/windows.h"

namespace shell {

base::Result<platform::TrayMenu> tray_menu(const std::string& open_label,
                                           const std::string& quick_label,
                                           const std::string& quit_label) {
  std::vector<platform::TrayMenuItem> items;
  // Labels go by pointer, so the list copies no strings.
  for (auto [id, label] : {std::pair{"open", &open_label}, std::pair{"quick", &quick_label},
                           std::pair{"quit", &quit_label}}) {
    auto item = platform::make_menu_item(id, *label, /*enabled=*/true);
    if (!item) return base::Result<platform::TrayMenu>::failure(item.error());
    items.push_back(std::move(item.value()));
  }
  return platform::make_menu(std::move(items));
}

void update_tray(platform::AppHandle& app, const std::vector<uint8_t>& rgba, uint32_t size,
                 const std::string& tooltip, const std::vector<std::string>& labels) {
  auto* trays = app.try_state<platform::Trays>();
  auto tray = trays ? trays->find(kTrayId) : nullptr;
  if (!tray) return;
  // A size of 32 needs 4096 bytes. On a mismatch the icon stays as it was, and the tooltip and
  // menu are still handled.
  if (size >= 1 && size <= 256 && rgba.size() == uint64_t(size) * size * 4) {
    tray->set_icon(platform::RgbaPicture{rgba, size, size});
  }
  tray->set_tooltip(tooltip);
  if (labels.size() == 3) {
    auto menu = tray_menu(labels[0], labels[1], labels[2]);
    // If an item or the menu cannot be made, the present menu stays.
    if (menu) tray->set_menu(menu.value());
  }
}

void on_tray_menu(platform::AppHandle& app, const std::string& item_id) {
  if (item_id == "open") {
    show_main_window(app);
  } else if (item_id == "quick") {
    toggle_quick_window(app);
  } else if (item_id == "quit") {
    app.exit(0);
  }
}

void on_tray_click(platform::AppHandle& app, const platform::TrayEvent& event) {
  // Only the release of the left button counts, so one click does not act on both press and
  // release.
  if (event.kind == platform::TrayEventKind::Click && event.button == platform::MouseButton::Left &&
      event.state == platform::ButtonState::Up) {
    show_main_window(app);
  }
}

}  // namespace shell
