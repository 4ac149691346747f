/*
 * Defines the quick-entry window and completes start-up by creating it, then showing the main
 * window unless a hidden start was asked for.
 */
#include "lib/setup.h"

#include "shell/windows.h"

namespace lib {

// Fixed in size, undecorated and transparent, so the page itself must draw any visible frame.
platform::WindowDefinition quick_window_definition() {
  return platform::WindowDefinition{
      .label = shell::kQuickLabel,
      .page = "quick.html",
      .title = "Tolvera",
      .width = 732,
      .height = 174,
      .min_size = std::nullopt,
      .resizable = false,
      .decorations = false,
      .transparent = true,
      .always_on_top = true,
      .skip_taskbar = true,
      .centered = true,
  };
}

std::optional<std::string> setup(platform::Application& app, bool hidden) {
  if (auto error = app.create_window(quick_window_definition())) return error;
  if (!hidden) shell::show_main_window(app);
  return std::nullopt;
}

}  // namespace lib
