/*
 * Stands in for the app's windows and the browser launcher. Both fakes list their requests under a
 * mutex and hand out copies, so a test can read the lists while other threads call in. Posted jobs
 * run at once on the caller's thread, and the opener can run a hook or report failure.
 */
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/app_handle.h"
#include "platform/url_opener.h"

namespace testing_support {

// The window side of the app as the browser sign-in sees it: the main window
// exists, and each request is recorded as "op label".
class RecordingApp : public platform::AppHandle {
 public:
  bool has_window(std::string_view label) override { return label == "main"; }
  bool unminimize(std::string_view label) override { return record("unminimize", label); }
  bool show(std::string_view label) override { return record("show", label); }
  bool hide(std::string_view label) override { return record("hide", label); }
  bool center(std::string_view label) override { return record("center", label); }
  bool focus(std::string_view label) override { return record("focus", label); }
  bool set_activation_token(std::string_view label, const std::string&) override {
    return record("activation_token", label);
  }
  // Nullopt here and in scale_factor() stands for a state that cannot be told; neither query is
  // recorded.
  std::optional<bool> is_visible(std::string_view) override { return std::nullopt; }
  std::optional<double> scale_factor(std::string_view) override { return std::nullopt; }
  bool set_inner_size(std::string_view label, uint32_t, uint32_t) override {
    return record("set_inner_size", label);
  }
  // The event name takes the place of the label in the record; payload and target are not kept.
  bool emit(const std::string& event, const base::Json&, std::optional<std::string>) override {
    return record("emit", event);
  }
  // With an empty label the entry reads "exit " with a trailing space, which a comparison has to
  // include.
  void exit(int) override { record("exit", ""); }
  void post(std::function<void()> job) override { job(); }

  std::vector<std::string> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  // Records first, so a request to a label other than "main" is listed although it answers false.
  bool record(const char* op, std::string_view label) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::string(op) + " " + std::string(label));
    return label == "main";
  }

  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
};

// Records the addresses it is asked to open; `on_open` runs inside open(),
// before it answers, so tests can act while the "browser" starts.
class HookedUrlOpener : public platform::UrlOpener {
 public:
  // The address is recorded and waiters are woken before the hook runs, so wait_for_opens() can
  // return while open() is still busy. The hook runs without the lock and may call urls().
  // `succeed` is read beforehand, so changing it inside the hook affects the next open.
  base::Status open(const std::string& url) override {
    std::function<void(const std::string&)> hook;
    bool result;
    {
      std::lock_guard lock(mutex_);
      urls_.push_back(url);
      hook = on_open;
      result = succeed;
    }
    changed_.notify_all();
    if (hook) hook(url);
    return result ? base::Status::success() : base::Status::failure("the browser did not start");
  }

  std::vector<std::string> urls() const {
    std::lock_guard lock(mutex_);
    return urls_;
  }
  // Counts all opens since construction, not those since the last wait.
  bool wait_for_opens(size_t count,
                      std::chrono::milliseconds timeout = std::chrono::seconds(10)) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return urls_.size() >= count; });
  }

  // Set before the opener is used.
  bool succeed = true;
  std::function<void(const std::string&)> on_open;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<std::string> urls_;
};

}  // namespace testing_support
