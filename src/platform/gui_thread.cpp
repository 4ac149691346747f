#include "platform/gui_thread.h"

#include <glib.h>

#include <atomic>
#include <thread>

namespace platform {
namespace {
std::atomic<std::thread::id> gui_thread_id{};
}

void mark_gui_thread() { gui_thread_id = std::this_thread::get_id(); }

bool on_gui_thread() {
  std::thread::id marked = gui_thread_id;
  if (marked != std::thread::id{}) return marked == std::this_thread::get_id();
  return g_main_context_is_owner(g_main_context_default());
}

void post_to_gui(std::function<void()> fn) {
  if (on_gui_thread()) {
    fn();
    return;
  }
  auto* boxed = new std::function<void()>(std::move(fn));
  g_main_context_invoke_full(
      g_main_context_default(), G_PRIORITY_DEFAULT,
      +[](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      boxed, +[](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace platform
