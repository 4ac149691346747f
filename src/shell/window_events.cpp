/*
 * Keeps the program running when its main window is closed, and links the global shortcut to the
 * quick entry.
 */
#include "shell/window_events.h"

#include "shell/windows.h"

namespace shell {

void hide_main_on_close(platform::AppHandle& app, const platform::WindowEvent& event) {
  if (event.kind != platform::WindowEventKind::CloseRequested || event.label != kMainLabel) return;
  if (event.prevent_close) event.prevent_close();
  app.hide(kMainLabel);
}

void on_shortcut(platform::AppHandle& app, const platform::Shortcut&, platform::ShortcutState state,
                 const std::string& activation_token) {
  // Other states are ignored, so letting go does not toggle again.
  if (state == platform::ShortcutState::Pressed) toggle_quick_window(app, activation_token);
}

}  // namespace shell
