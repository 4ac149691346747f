#pragma once

#include <string>

#include "platform/app_handle.h"

namespace shell {

inline constexpr const char* kMainLabel = "main";
inline constexpr const char* kQuickLabel = "quick";

// The quick entry's card inside its window, in logical pixels: the margins
// around it (quick.html's body padding, the 26 + 46 that quick.js adds to the
// card's height) and its corner radius. The pages repeat these numbers.
struct QuickCard {
  int top, right, bottom, left, radius;
};
inline constexpr QuickCard kQuickCard{
    .top = 26, .right = 40, .bottom = 46, .left = 40, .radius = 18};
// The quick entry's width in logical pixels: it keeps it whatever the page asks.
inline constexpr int kQuickWidth = 732;

// Unminimise, show and focus the main window; each failure is ignored.
void show_main_window(platform::AppHandle& app);

// Hide the quick entry when visible; otherwise centre, show, focus it and tell its page.
// An activation token from the desktop, where given, lets the window take the focus.
void toggle_quick_window(platform::AppHandle& app, const std::string& activation_token = {});

}  // namespace shell
