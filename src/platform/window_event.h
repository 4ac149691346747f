#pragma once

#include <functional>
#include <string>

namespace platform {

enum class WindowEventKind { CloseRequested, Destroyed, Focused, Unfocused };

// A window event handed to the window-event hook. For a close request the hook
// may call `prevent_close` to keep the window.
struct WindowEvent {
  std::string label;
  WindowEventKind kind;
  std::function<void()> prevent_close;
};

}  // namespace platform
