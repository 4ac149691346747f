/*
 * Lets tests run code that drives windows and answers commands, then look at what it did. Window
 * requests go through one private helper that logs the call, looks the window up by label and
 * changes its record, while the state queries read the record and log nothing. Emitted events
 * enter the same log, so their order among window requests can be checked. The responder keeps a
 * single answer, which a test can wait for while another thread produces it.
 */
#pragma once

// An AppHandle without a display: windows are records, every request is logged.

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/app_handle.h"
#include "platform/invocation.h"
#include "platform/responder.h"

namespace testing_support {

struct FakeWindow {
  bool visible = false;
  bool minimized = false;
  // Empty makes scale_factor() answer as it does for an unknown window.
  std::optional<double> scale = 1.0;
  std::optional<std::pair<uint32_t, uint32_t>> inner_size;
  bool fail_requests = false;  // every request answers false
  std::string activation_token;
};

struct EmittedEvent {
  std::string event;
  base::Json payload;
  std::optional<std::string> target;
};

// Starts with two hidden windows, "main" and "quick"; a request to another label fails unless the
// test adds that window first.
class FakeApp : public platform::AppHandle {
 public:
  FakeApp() {
    windows["main"] = {};
    windows["quick"] = {};
  }

  bool has_window(std::string_view label) override {
    std::lock_guard lock(mutex);
    return windows.count(std::string(label)) != 0;
  }
  bool unminimize(std::string_view label) override {
    return request("unminimize", label, [](FakeWindow& w) { w.minimized = false; });
  }
  bool show(std::string_view label) override {
    return request("show", label, [](FakeWindow& w) { w.visible = true; });
  }
  bool hide(std::string_view label) override {
    return request("hide", label, [](FakeWindow& w) { w.visible = false; });
  }
  bool center(std::string_view label) override {
    return request("center", label, [](FakeWindow&) {});
  }
  bool focus(std::string_view label) override {
    return request("focus", label, [](FakeWindow&) {});
  }
  bool set_activation_token(std::string_view label, const std::string& token) override {
    return request("activation_token", label, [&](FakeWindow& w) { w.activation_token = token; });
  }
  // An unknown window and a failing one both give nullopt, which a caller can tell from the false
  // of a window that is merely hidden.
  std::optional<bool> is_visible(std::string_view label) override {
    std::lock_guard lock(mutex);
    auto it = windows.find(std::string(label));
    if (it == windows.end() || it->second.fail_requests) return std::nullopt;
    return it->second.visible;
  }
  // Does not look at `fail_requests`; a test makes this query fail by clearing the window's
  // `scale`.
  std::optional<double> scale_factor(std::string_view label) override {
    std::lock_guard lock(mutex);
    auto it = windows.find(std::string(label));
    if (it == windows.end()) return std::nullopt;
    return it->second.scale;
  }
  bool set_inner_size(std::string_view label, uint32_t width, uint32_t height) override {
    return request("set_inner_size", label,
                   [&](FakeWindow& w) { w.inner_size = std::make_pair(width, height); });
  }
  // Succeeds whatever the target is, even a label without a window. The call log gets the event
  // name alone; payload and target are found in `events`.
  bool emit(const std::string& event, const base::Json& payload,
            std::optional<std::string> target) override {
    std::lock_guard lock(mutex);
    events.push_back({event, payload, target});
    call_log.push_back("emit " + event);
    return true;
  }
  // Records the code and returns, so the calling code runs on after it. A second call overwrites
  // the first code.
  void exit(int code) override {
    std::lock_guard lock(mutex);
    exit_code = code;
  }
  // The test thread stands in for the GUI thread.
  void post(std::function<void()> job) override { job(); }

  // Test side.
  FakeWindow& window(const std::string& label) { return windows[label]; }
  std::vector<std::string> calls() {
    std::lock_guard lock(mutex);
    return call_log;
  }
  // Window states and the exit code stay as they are, so a test can clear the traces of its setup
  // and go on from there.
  void clear_calls() {
    std::lock_guard lock(mutex);
    call_log.clear();
    events.clear();
  }

  std::mutex mutex;
  std::map<std::string, FakeWindow> windows;
  std::vector<std::string> call_log;  // "show main", "emit quick-shown", …
  std::vector<EmittedEvent> events;
  std::optional<int> exit_code;

 private:
  // Logs before the lookup, so requests that fail appear in `call_log` too. `apply` runs with the
  // mutex held and must not call back into this object, or it would deadlock.
  template <typename F>
  bool request(const char* what, std::string_view label, F apply) {
    std::lock_guard lock(mutex);
    call_log.push_back(std::string(what) + " " + std::string(label));
    auto it = windows.find(std::string(label));
    if (it == windows.end() || it->second.fail_requests) return false;
    apply(it->second);
    return true;
  }
};

// Records the one answer of a call.
class FakeResponder : public platform::Responder {
 public:
  // The first answer wins: a later resolve() or reject() is dropped without a trace, so a test
  // cannot see a double answer here.
  void resolve(base::Json value) override {
    std::lock_guard lock(mutex_);
    if (answered_) return;
    answered_ = true;
    resolved_ = std::move(value);
    changed_.notify_all();
  }
  void reject(std::string error) override {
    std::lock_guard lock(mutex_);
    if (answered_) return;
    answered_ = true;
    rejected_ = std::move(error);
    changed_.notify_all();
  }
  // Waits up to `timeout` for the answer; true when one came.
  bool wait(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    // The predicate is checked before sleeping, so an answer that came before the wait is not
    // missed.
    return changed_.wait_for(lock, timeout, [&] { return answered_; });
  }
  bool answered() {
    std::lock_guard lock(mutex_);
    return answered_;
  }
  // Empty both before the answer and after a rejection; answered() tells the two apart.
  std::optional<base::Json> resolved() {
    std::lock_guard lock(mutex_);
    return resolved_;
  }
  std::optional<std::string> rejected() {
    std::lock_guard lock(mutex_);
    return rejected_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool answered_ = false;
  std::optional<base::Json> resolved_;
  std::optional<std::string> rejected_;
};

// The responder is shared, so a test that keeps its own pointer can read the answer after the
// invocation is gone.
inline platform::Invocation make_invocation(std::string name, base::Json args,
                                            std::shared_ptr<FakeResponder> responder,
                                            std::string label = "main") {
  return platform::Invocation{std::move(name), std::move(args), std::move(label),
                              std::move(responder)};
}

}  // namespace testing_support
