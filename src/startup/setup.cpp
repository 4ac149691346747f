#include "startup/setup.h"

#include <cstdio>
#include <cstdlib>

#include "base/identity.h"
#include "platform/indicator_tray.h"
#include "platform/link_scheme.h"
#include "platform/tray_icon.h"
#include "shell/prefs.h"
#include "shell/tray_commands.h"
#include "shell/windows.h"

namespace startup {
namespace {

// The first scheme that cannot be registered ends the registration; the failure is dropped.
void register_link_schemes(platform::AppHandle& app) {
  auto& links = app.state<platform::LinkSchemes>();
  for (const std::string& scheme : links.schemes()) {
    if (!links.register_with_desktop(scheme)) break;
  }
}

std::optional<platform::RgbaPicture> tray_picture(const platform::Application& app) {
  const auto& icon = app.config().default_icon;
  if (!icon || !icon->well_formed()) return std::nullopt;
  return *icon;
}

}  // namespace

platform::WindowDefinition quick_window_definition() {
  return platform::WindowDefinition{
      .label = shell::kQuickLabel,
      .page = "quick.html",
      .title = std::string(base::kIdentity.product_name),
      .width = shell::kQuickWidth,
      .height = 174,
      .min_size = std::nullopt,
      .resizable = false,
      .decorations = false,
      .transparent = true,
      .always_on_top = true,
      .skip_taskbar = true,
      .centered = true,
      .card_shape = platform::CardShape{.top = shell::kQuickCard.top,
                                        .right = shell::kQuickCard.right,
                                        .bottom = shell::kQuickCard.bottom,
                                        .left = shell::kQuickCard.left,
                                        .radius = shell::kQuickCard.radius},
  };
}

base::Status setup(platform::Application& app, bool hidden) {
  register_link_schemes(app);
  // Login links reach on_login_link through the second-launch handler.

  if (auto created = app.create_window(quick_window_definition()); !created) return created;

  auto menu =
      shell::tray_menu(shell::kTrayOpenLabel, shell::kTrayQuickLabel, shell::kTrayQuitLabel);
  if (!menu) return base::Status::failure(menu);

  platform::AppHandle* handle = &app;
  platform::TrayOptions options{
      .id = shell::kTrayId,
      .desktop_id = std::string(base::kIdentity.package_name),
      .tooltip = std::string(base::kIdentity.product_name),
      .menu = std::move(menu.value()),
      .menu_on_left_click = false,
      .icon = tray_picture(app),
      .on_menu = [handle](const std::string& id) { shell::on_tray_menu(*handle, id); },
      .on_event = [handle](const platform::TrayEvent& e) { shell::on_tray_click(*handle, e); },
  };
  auto tray = platform::create_indicator_tray(std::move(options));
  if (!tray) return base::Status::failure(tray);
  app.state<platform::Trays>().add(tray.value());

  // A shortcut the desktop will not give leaves the program without it, not unstarted.
  if (shell::hotkey_enabled()) {
    (void)shell::shortcut_manager(app).register_shortcut(shell::kQuickShortcut);
  }

  if (!hidden) shell::show_main_window(app);
  return base::Status::success();
}

}  // namespace startup
