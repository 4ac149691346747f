#pragma once

#include <string>

#include "platform/app_handle.h"

namespace shell {

inline constexpr const char* kMainLabel = "main";
inline constexpr const char* kQuickLabel = "quick";

// Unminimise, show and focus the main window; each failure is ignored.
void show_main_window(platform::AppHandle& app);

// Hide the quick entry when visible; otherwise centre, show, focus it and tell its page.
// An activation token from the desktop, where given, lets the window take the focus.
void toggle_quick_window(platform::AppHandle& app, const std::string& activation_token = {});

}  // namespace shell
