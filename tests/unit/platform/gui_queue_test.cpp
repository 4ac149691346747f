// Jobs handed to the GUI thread never run on the thread that hands them over,
// and none runs once the loop has ended.
#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/gui_thread.h"

namespace {

using namespace std::chrono_literals;

// Iterates the default context on this thread until `done` or a deadline.
template <typename F>
bool iterate_until(F done, std::chrono::milliseconds timeout = 5s) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done() && std::chrono::steady_clock::now() < deadline) {
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(1ms);
  }
  return done();
}

TEST(GuiQueue, WorkersJobsWaitForTheGuiThreadAndNoneRunsAfterTheEnd) {
  // Nobody iterates the default context while the worker posts, as after the
  // loop has ended: the job must still not run on the worker.
  std::atomic<std::thread::id> ran_on{};
  std::thread worker([&] { platform::post_to_gui([&] { ran_on = std::this_thread::get_id(); }); });
  worker.join();
  EXPECT_EQ(ran_on.load(), std::thread::id{});
  ASSERT_TRUE(iterate_until([&] { return ran_on.load() != std::thread::id{}; }));
  EXPECT_EQ(ran_on.load(), std::this_thread::get_id());

  std::atomic<int> late{0};
  std::thread queued([&] { platform::post_to_gui([&] { ++late; }); });
  queued.join();
  platform::close_gui_queue();
  std::thread after([&] { platform::post_to_gui([&] { ++late; }); });
  after.join();
  platform::post_to_gui([&] { ++late; });
  iterate_until([] { return false; }, 100ms);
  platform::reopen_gui_queue();
  EXPECT_EQ(late.load(), 0) << "a job ran after the end";
}

}  // namespace
