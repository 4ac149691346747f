#pragma once

#include <string>

#include "platform/app_handle.h"
#include "platform/key_grab.h"
#include "platform/window_event.h"

namespace shell {

// Window-event hook: a close request on `main` is refused and the window hidden.
void hide_main_on_close(platform::AppHandle& app, const platform::WindowEvent& event);

// Global-shortcut handler, on the GUI thread: a press toggles the quick entry.
void on_shortcut(platform::AppHandle& app, const platform::Shortcut& shortcut,
                 platform::ShortcutState state, const std::string& activation_token = {});

}  // namespace shell
