#pragma once

#include <functional>
#include <future>
#include <utility>

namespace platform {

// Marks the calling thread as the GUI thread (call first in main).
void mark_gui_thread();

// True on the thread that owns the default main context (the GUI thread).
bool on_gui_thread();

// Runs `fn` on the GUI thread: at once when called there, else posted to its loop.
void post_to_gui(std::function<void()> fn);

// Runs `fn` on the GUI thread and waits for its result.
template <typename R>
R run_on_gui(std::function<R()> fn) {
  if (on_gui_thread()) return fn();
  auto task = std::make_shared<std::packaged_task<R()>>(std::move(fn));
  std::future<R> result = task->get_future();
  post_to_gui([task] { (*task)(); });
  return result.get();
}

}  // namespace platform
