#include "shell/windows.h"

namespace shell {

void show_main_window(platform::AppHandle& app) {
  if (!app.has_window(kMainLabel)) return;
  app.unminimize(kMainLabel);
  app.show(kMainLabel);
  app.focus(kMainLabel);
}

void toggle_quick_window(platform::AppHandle& app, const std::string& activation_token) {
  if (!app.has_window(kQuickLabel)) return;
  // A failed query counts as hidden, so the toggle shows the window.
  if (app.is_visible(kQuickLabel).value_or(false)) {
    app.hide(kQuickLabel);
    return;
  }
  app.center(kQuickLabel);
  if (!activation_token.empty()) app.set_activation_token(kQuickLabel, activation_token);
  app.show(kQuickLabel);
  app.focus(kQuickLabel);
  app.emit("quick-shown", nullptr, std::string(kQuickLabel));
}

}  // namespace shell
