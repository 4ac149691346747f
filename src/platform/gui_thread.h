#pragma once

#include <functional>
#include <future>
#include <memory>
#include <utility>

namespace platform {

// Marks the calling thread as the GUI thread. Application::run calls it
// before the toolkit starts; until then the owner of the default main
// context counts as the GUI thread.
void mark_gui_thread();

// True on the thread that owns the default main context (the GUI thread).
bool on_gui_thread();

// Runs `fn` on the GUI thread: at once when called there, else queued for its
// loop. Once the loop has ended nothing runs any more: queued and later jobs
// are dropped, so no worker ever reaches the toolkit.
void post_to_gui(std::function<void()> fn);

// Called by the application when its loop has ended, before windows are destroyed.
void close_gui_queue();
// For tests that run one application after another in one process.
void reopen_gui_queue();

// Runs `fn` on the GUI thread and waits for its result; a default result once
// the loop has ended. Never call it from a thread the GUI thread may wait for.
template <typename R>
R run_on_gui(std::function<R()> fn) {
  if (on_gui_thread()) return fn();
  auto task = std::make_shared<std::packaged_task<R()>>(std::move(fn));
  std::future<R> result = task->get_future();
  post_to_gui([task] { (*task)(); });
  try {
    return result.get();
  } catch (const std::future_error&) {
    return R{};  // dropped: the loop has ended
  }
}

}  // namespace platform
