/*
 * Checks the one-shot channel and the task spawner from the platform layer. The channel tests
 * send, drop or move one end and then look at the status and value the other end reports,
 * sometimes across threads. Waits that should succeed have generous deadlines, so a slow machine
 * does not fail them, while a broken wake-up still ends in a failure instead of a hang.
 */
#include "platform/tasks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using platform::RecvStatus;

TEST(Oneshot, ValueSentBeforeTheWaitIsReceived) {
  auto [sender, receiver] = platform::oneshot<std::string>();
  EXPECT_TRUE(sender.send("code"));
  auto got = receiver.recv_until(Clock::now() + 10s);
  EXPECT_EQ(got.status, RecvStatus::kValue);
  EXPECT_EQ(got.value, "code");
}

TEST(Oneshot, ValueSentPastTheDeadlineStillArrives) {
  auto [sender, receiver] = platform::oneshot<int>();
  sender.send(7);
  // The deadline is already a second in the past, so a value that is waiting must win over the
  // timeout.
  auto got = receiver.recv_until(Clock::now() - 1s);
  EXPECT_EQ(got.status, RecvStatus::kValue);
  EXPECT_EQ(got.value, 7);
}

TEST(Oneshot, WaitWakesWhenAnotherThreadSends) {
  auto [sender, receiver] = platform::oneshot<int>();
  std::thread other([s = std::move(sender)]() mutable { s.send(42); });
  auto got = receiver.recv_until(Clock::now() + 10s);
  other.join();
  EXPECT_EQ(got.status, RecvStatus::kValue);
  EXPECT_EQ(got.value, 42);
}

TEST(Oneshot, DroppedSenderClosesTheChannelAtOnce) {
  auto [sender, receiver] = platform::oneshot<int>();
  auto start = Clock::now();
  // The sender is moved into a local of the thread's function and destroyed there unused, which is
  // what must wake the receiver.
  std::thread other([s = std::move(sender)]() mutable { auto gone = std::move(s); });
  auto got = receiver.recv_until(Clock::now() + 30s);
  other.join();
  EXPECT_EQ(got.status, RecvStatus::kClosed);
  EXPECT_FALSE(got.value.has_value());
  // Well below the 30s deadline, so a receiver that merely waited out its time would fail here.
  EXPECT_LT(Clock::now() - start, 10s);
}

TEST(Oneshot, MoveAssignmentOverAnUnusedSenderClosesItsChannel) {
  auto [first, first_receiver] = platform::oneshot<int>();
  auto [second, second_receiver] = platform::oneshot<int>();
  // The first channel loses its only sender here, and `first` now feeds the second channel, so the
  // 1 sent below arrives at `second_receiver`.
  first = std::move(second);
  EXPECT_EQ(first_receiver.recv_until(Clock::now() + 10s).status, RecvStatus::kClosed);
  EXPECT_TRUE(first.send(1));
  EXPECT_EQ(second_receiver.recv_until(Clock::now() + 10s).value, 1);
}

TEST(Oneshot, WaitEndsAtTheDeadline) {
  auto [sender, receiver] = platform::oneshot<int>();
  auto start = Clock::now();
  auto got = receiver.recv_until(start + 50ms);
  EXPECT_EQ(got.status, RecvStatus::kTimedOut);
  // Guards against an early return: the wait must last the full 50ms.
  EXPECT_GE(Clock::now() - start, 50ms);
  EXPECT_TRUE(sender.send(1));  // the receiver still exists
}

TEST(Oneshot, SendFailsOnceTheReceiverHasGoneOrTheSenderWasUsed) {
  auto [sender, receiver] = platform::oneshot<int>();
  { auto gone = std::move(receiver); }
  EXPECT_FALSE(sender.send(1));

  auto [used, receiver2] = platform::oneshot<int>();
  EXPECT_TRUE(used.send(1));
  // A sender works once; the refused 2 must not replace the 1 still waiting to be read.
  EXPECT_FALSE(used.send(2));
  EXPECT_EQ(receiver2.recv_until(Clock::now() + 1s).value, 1);
}

TEST(Oneshot, SenderKnowsItsOwnChannel) {
  auto [sender, receiver] = platform::oneshot<int>();
  auto [other_sender, other_receiver] = platform::oneshot<int>();
  EXPECT_TRUE(sender.belongs_to(receiver));
  EXPECT_FALSE(sender.belongs_to(other_receiver));
  auto moved = std::move(sender);
  EXPECT_TRUE(moved.belongs_to(receiver));
  EXPECT_FALSE(sender.belongs_to(receiver));  // NOLINT: moved-from is empty
}

TEST(SpawnTask, RunsTasksConcurrently) {
  // Each task waits for the other: they only finish if both run at once.
  std::promise<void> first_started, second_started;
  auto first = first_started.get_future().share();
  auto second = second_started.get_future().share();
  std::atomic<int> finished{0};
  std::promise<void> all_done;
  auto done = all_done.get_future();
  auto task = [&](std::promise<void>& mine, std::shared_future<void> theirs) {
    mine.set_value();
    // The increment is atomic, so just one task sees 2 and sets the promise; a second set_value
    // would throw. Run one after the other, the first task would time out after 10s uncounted, the
    // count would stop at 1 and `done` would never be ready.
    if (theirs.wait_for(10s) == std::future_status::ready && ++finished == 2) all_done.set_value();
  };
  ASSERT_TRUE(platform::spawn_task([&] { task(first_started, second); }));
  ASSERT_TRUE(platform::spawn_task([&] { task(second_started, first); }));
  // Longer than the 10s each task may wait for its partner.
  ASSERT_EQ(done.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(finished.load(), 2);
}

}  // namespace
