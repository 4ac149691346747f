#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "platform/managed_state.h"

namespace platform {

// What the program's code may ask of the running application, on the GUI thread,
// and its services (`manage`, `state`).
// (Made on another thread, a request waits for the GUI thread: only for
// threads the GUI thread never waits for; others use `post`.) Every
// operation answers false (or nothing) when the window is missing or the
// request fails.
class AppHandle : public ManagedState {
 public:
  virtual ~AppHandle() = default;

  virtual bool has_window(std::string_view label) = 0;
  virtual bool unminimize(std::string_view label) = 0;
  virtual bool show(std::string_view label) = 0;
  virtual bool hide(std::string_view label) = 0;
  virtual bool center(std::string_view label) = 0;
  virtual bool focus(std::string_view label) = 0;
  // Hands the desktop's activation token (a startup id) to the window's next showing.
  virtual bool set_activation_token(std::string_view label, const std::string& token) = 0;
  virtual std::optional<bool> is_visible(std::string_view label) = 0;
  virtual std::optional<double> scale_factor(std::string_view label) = 0;
  // Sets the inner size in physical pixels.
  virtual bool set_inner_size(std::string_view label, uint32_t width, uint32_t height) = 0;

  // Sends an application event to every window, or to the windows with `target` label.
  virtual bool emit(const std::string& event, const base::Json& payload,
                    std::optional<std::string> target = std::nullopt) = 0;

  // Orderly exit of the event loop with `code`.
  virtual void exit(int code) = 0;

  // Runs `job` on the GUI thread without waiting for it: at once when called
  // there. Dropped once the loop has ended. Handlers on other threads hand
  // their window requests over this way.
  virtual void post(std::function<void()> job) = 0;
};

}  // namespace platform
