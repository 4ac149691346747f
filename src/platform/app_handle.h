#pragma once

#include <cxxabi.h>

#include <any>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <typeinfo>

#include "base/json.h"

namespace platform {

// Answers one page call exactly once, from any thread. Later answers are dropped.
class Responder {
 public:
  virtual ~Responder() = default;
  virtual void resolve(base::Json value) = 0;
  virtual void reject(std::string error) = 0;
};

// A page's call of a command that is not one of the platform layer's own.
struct Invocation {
  std::string name;
  base::Json args;  // always an object
  std::string window_label;
  std::shared_ptr<Responder> responder;
};

enum class WindowEventKind { CloseRequested, Destroyed, Focused, Unfocused };

// A window event handed to the window-event hook. For a close request the hook
// may call `prevent_close` to keep the window.
struct WindowEvent {
  std::string label;
  WindowEventKind kind;
  std::function<void()> prevent_close;
};

// What the program's code may ask of the running application, on the GUI thread.
// (Made on another thread, a request waits for the GUI thread: only for
// threads the GUI thread never waits for; others use `post`.) Every
// operation answers false (or nothing) when the window is missing or the
// request fails.
class AppHandle {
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

  // Typed managed state, keyed by type. Placed once, lives as long as the app.
  template <typename T>
  void manage(std::shared_ptr<T> value) {
    std::lock_guard lock(state_mutex_);
    state_.try_emplace(std::type_index(typeid(T)), std::move(value));
  }

  template <typename T>
  T* try_state() {
    std::lock_guard lock(state_mutex_);
    auto it = state_.find(std::type_index(typeid(T)));
    if (it == state_.end()) return nullptr;
    return std::any_cast<std::shared_ptr<T>&>(it->second).get();
  }

  // Missing state is a fault of assembly: stop at once.
  template <typename T>
  T& state() {
    if (T* value = try_state<T>()) return *value;
    int status = 0;
    char* name = abi::__cxa_demangle(typeid(T).name(), nullptr, nullptr, &status);
    std::fprintf(stderr, "state() called before manage() for %s\n",
                 status == 0 && name ? name : typeid(T).name());
    std::abort();
  }

 private:
  std::mutex state_mutex_;
  std::map<std::type_index, std::any> state_;
};

}  // namespace platform
