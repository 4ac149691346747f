/*
 * Carries jobs to the GUI thread through GLib's default main context, or runs them at once when
 * the caller is already on it; two atomics, the marked thread and the closed flag, steer this.
 */
#include "platform/gui_thread.h"

#include <glib.h>

#include <atomic>
#include <thread>

#include "platform/owned.h"

namespace platform {
namespace {
std::atomic<std::thread::id> gui_thread_id{};
std::atomic<bool> gui_queue_closed{false};

gboolean run_job(gpointer data) {
  // Tested again here because the queue may have closed after the job was attached.
  if (!gui_queue_closed) (*static_cast<std::function<void()>*>(data))();
  return G_SOURCE_REMOVE;
}

void delete_job(gpointer data) { delete static_cast<std::function<void()>*>(data); }
}  // namespace

void mark_gui_thread() { gui_thread_id = std::this_thread::get_id(); }

bool on_gui_thread() {
  std::thread::id marked = gui_thread_id;
  // A default id matches no running thread, so it stands for "not marked yet".
  if (marked != std::thread::id{}) return marked == std::this_thread::get_id();
  return g_main_context_is_owner(g_main_context_default());
}

void post_to_gui(std::function<void()> fn) {
  if (gui_queue_closed) return;
  if (on_gui_thread()) {
    fn();
    return;
  }
  // An idle source rather than g_main_context_invoke, which runs the job on
  // the calling thread whenever the GUI thread does not hold the context.
  Owned<GSource, g_source_unref> source(g_idle_source_new());
  g_source_set_priority(source.get(), G_PRIORITY_DEFAULT);
  // GLib calls delete_job when the source is destroyed, so the heap copy is freed even if the job
  // was skipped.
  g_source_set_callback(source.get(), &run_job, new std::function<void()>(std::move(fn)),
                        &delete_job);
  // The context takes its own reference, so the source outlives `source`.
  g_source_attach(source.get(), g_main_context_default());
}

void close_gui_queue() { gui_queue_closed = true; }

void reopen_gui_queue() { gui_queue_closed = false; }

}  // namespace platform
