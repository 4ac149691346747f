#include "base/oneshot.h"

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using base::RecvStatus;

TEST(Oneshot, ValueSentBeforeTheWaitIsReceived) {
  auto [sender, receiver] = base::oneshot<std::string>();
  EXPECT_TRUE(sender.send("code"));
  auto got = receiver.recv_until(Clock::now() + 10s);
  EXPECT_EQ(got.status, RecvStatus::kValue);
  EXPECT_EQ(got.value, "code");
}

TEST(Oneshot, ValueSentPastTheDeadlineStillArrives) {
  auto [sender, receiver] = base::oneshot<int>();
  sender.send(7);
  auto got = receiver.recv_until(Clock::now() - 1s);
  EXPECT_EQ(got.status, RecvStatus::kValue);
  EXPECT_EQ(got.value, 7);
}

TEST(Oneshot, WaitWakesWhenAnotherThreadSends) {
  auto [sender, receiver] = base::oneshot<int>();
  std::thread other([s = std::move(sender)]() mutable { s.send(42); });
  auto got = receiver.recv_until(Clock::now() + 10s);
  other.join();
  EXPECT_EQ(got.status, RecvStatus::kValue);
  EXPECT_EQ(got.value, 42);
}

TEST(Oneshot, DroppedSenderClosesTheChannelAtOnce) {
  auto [sender, receiver] = base::oneshot<int>();
  auto start = Clock::now();
  std::thread other([s = std::move(sender)]() mutable { auto gone = std::move(s); });
  auto got = receiver.recv_until(Clock::now() + 30s);
  other.join();
  EXPECT_EQ(got.status, RecvStatus::kClosed);
  EXPECT_FALSE(got.value.has_value());
  EXPECT_LT(Clock::now() - start, 10s);
}

TEST(Oneshot, MoveAssignmentOverAnUnusedSenderClosesItsChannel) {
  auto [first, first_receiver] = base::oneshot<int>();
  auto [second, second_receiver] = base::oneshot<int>();
  first = std::move(second);
  EXPECT_EQ(first_receiver.recv_until(Clock::now() + 10s).status, RecvStatus::kClosed);
  EXPECT_TRUE(first.send(1));
  EXPECT_EQ(second_receiver.recv_until(Clock::now() + 10s).value, 1);
}

TEST(Oneshot, WaitEndsAtTheDeadline) {
  auto [sender, receiver] = base::oneshot<int>();
  auto start = Clock::now();
  auto got = receiver.recv_until(start + 50ms);
  EXPECT_EQ(got.status, RecvStatus::kTimedOut);
  EXPECT_GE(Clock::now() - start, 50ms);
  EXPECT_TRUE(sender.send(1));  // the receiver still exists
}

TEST(Oneshot, SendFailsOnceTheReceiverHasGoneOrTheSenderWasUsed) {
  auto [sender, receiver] = base::oneshot<int>();
  { auto gone = std::move(receiver); }
  EXPECT_FALSE(sender.send(1));

  auto [used, receiver2] = base::oneshot<int>();
  EXPECT_TRUE(used.send(1));
  EXPECT_FALSE(used.send(2));
  EXPECT_EQ(receiver2.recv_until(Clock::now() + 1s).value, 1);
}

TEST(Oneshot, SenderKnowsItsOwnChannel) {
  auto [sender, receiver] = base::oneshot<int>();
  auto [other_sender, other_receiver] = base::oneshot<int>();
  EXPECT_TRUE(sender.belongs_to(receiver));
  EXPECT_FALSE(sender.belongs_to(other_receiver));
  auto moved = std::move(sender);
  EXPECT_TRUE(moved.belongs_to(receiver));
  EXPECT_FALSE(sender.belongs_to(receiver));  // NOLINT: moved-from is empty
}

// Receives without waiting and records every call of the callback.
struct Recorded {
  std::mutex mutex;
  std::vector<std::pair<RecvStatus, std::optional<int>>> calls;
  std::function<void(base::RecvResult<int>)> callback() {
    return [this](base::RecvResult<int> got) {
      std::lock_guard lock(mutex);
      calls.emplace_back(got.status, got.value);
    };
  }
};

TEST(Oneshot, ReceiveWithoutWaitingIsCalledOnceWhateverEndsTheChannel) {
  using Step = std::function<void(base::OneshotSender<int>&, base::OneshotReceiver<int>&)>;
  const Step send = [](auto& s, auto&) { s.send(5); };
  const Step drop = [](auto& s, auto&) { auto gone = std::move(s); };
  const Step expire = [](auto&, auto& r) { r.expire(); };
  struct Case {
    const char* name;
    std::vector<Step> before, after;  // before and after on_receive
    RecvStatus status;
    std::optional<int> value;
  };
  const Case cases[] = {
      {"sent before", {send}, {expire}, RecvStatus::kValue, 5},
      {"sent after", {}, {send, expire}, RecvStatus::kValue, 5},
      {"sender dropped", {}, {drop, expire}, RecvStatus::kClosed, std::nullopt},
      {"dropped before", {drop}, {}, RecvStatus::kClosed, std::nullopt},
      {"expired", {}, {expire, send, drop}, RecvStatus::kTimedOut, std::nullopt},
      {"sent, then expired before the receive", {send, expire}, {}, RecvStatus::kValue, 5},
  };
  for (const auto& c : cases) {
    auto [sender, receiver] = base::oneshot<int>();
    Recorded recorded;
    for (const auto& step : c.before) step(sender, receiver);
    receiver.on_receive(recorded.callback());
    for (const auto& step : c.after) step(sender, receiver);
    ASSERT_EQ(recorded.calls.size(), 1u) << c.name;
    EXPECT_EQ(recorded.calls[0].first, c.status) << c.name;
    EXPECT_EQ(recorded.calls[0].second, c.value) << c.name;
  }
}

TEST(Oneshot, ReceiveWithoutWaitingRunsOnTheSendersThread) {
  auto [sender, receiver] = base::oneshot<int>();
  std::promise<std::thread::id> ran_on;
  receiver.on_receive([&](base::RecvResult<int>) { ran_on.set_value(std::this_thread::get_id()); });
  std::thread other([s = std::move(sender)]() mutable { s.send(1); });
  std::thread::id other_id = other.get_id();
  other.join();
  EXPECT_EQ(ran_on.get_future().get(), other_id);
}

TEST(Oneshot, DroppedReceiverNeverCallsBack) {
  auto [sender, receiver] = base::oneshot<int>();
  Recorded recorded;
  receiver.on_receive(recorded.callback());
  { auto gone = std::move(receiver); }
  EXPECT_FALSE(sender.send(1));
  EXPECT_TRUE(recorded.calls.empty());
}

}  // namespace
