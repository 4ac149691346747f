/*
 * Checks the state a session keeps in memory: its language and the single slot for the sender of a
 * waiting sign-in. A test makes a one-shot channel, hands the sender to replace_pending and sees
 * through the receiver what deliver_code, cancel_pending or clear_pending_of did. The first two of
 * these report whether the slot held a sender and leave it empty, so a later false proves that it
 * was emptied.
 */
#include <gtest/gtest.h>

#include "session/session.h"
#include "support/session_test_env.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using base::RecvStatus;

struct SessionState : ::testing::Test {
  session::Session session{testing_support::make_client()};
};

TEST_F(SessionState, StartsInRomanianWithNothingPending) {
  EXPECT_EQ(session.lang(), "ro");
  EXPECT_FALSE(session.cancel_pending());
  EXPECT_FALSE(session.deliver_code("abc"));
}

TEST_F(SessionState, AcceptsOnlyTheTwoLanguages) {
  // Matching is exact in case, region suffix and blanks, and a refused value leaves the current
  // language in place.
  const char* refused[] = {"RO", "En", "ro-RO", "en ", "fr", ""};
  for (const char* lang : refused) {
    EXPECT_FALSE(session.set_lang(lang)) << lang;
    EXPECT_EQ(session.lang(), "ro") << lang;
  }
  EXPECT_TRUE(session.set_lang("en"));
  EXPECT_EQ(session.lang(), "en");
  // Tried again with "en" current, to tell a refusal from a reset to "ro".
  EXPECT_FALSE(session.set_lang("de"));
  EXPECT_EQ(session.lang(), "en");
  EXPECT_TRUE(session.set_lang("ro"));
  EXPECT_EQ(session.lang(), "ro");
}

TEST_F(SessionState, DeliveredCodeReachesTheWaitingReceiverAndEmptiesTheSlot) {
  auto [sender, receiver] = base::oneshot<std::optional<std::string>>();
  session.replace_pending(std::move(sender));
  EXPECT_TRUE(session.deliver_code("the-code_1"));
  // The code is already sent here; the ten seconds only keep a broken channel from hanging the
  // run.
  auto got = receiver.recv_until(Clock::now() + 10s);
  ASSERT_EQ(got.status, RecvStatus::kValue);
  EXPECT_EQ(*got.value, std::optional<std::string>("the-code_1"));
  EXPECT_FALSE(session.deliver_code("again"));
  EXPECT_FALSE(session.cancel_pending());
}

TEST_F(SessionState, CancelSendsNoCode) {
  auto [sender, receiver] = base::oneshot<std::optional<std::string>>();
  session.replace_pending(std::move(sender));
  EXPECT_TRUE(session.cancel_pending());
  auto got = receiver.recv_until(Clock::now() + 10s);
  ASSERT_EQ(got.status, RecvStatus::kValue);
  // A cancel sends a value, the empty optional, so the waiter can tell it from a channel that was
  // closed.
  EXPECT_EQ(*got.value, std::nullopt);
  EXPECT_FALSE(session.cancel_pending());
}

TEST_F(SessionState, CancelAfterTheWaiterLeftStillEmptiesTheSlot) {
  auto [sender, receiver] = base::oneshot<std::optional<std::string>>();
  session.replace_pending(std::move(sender));
  { auto gone = std::move(receiver); }
  // True although nobody is listening any more: the result tells that the slot was full, not that
  // the message arrived.
  EXPECT_TRUE(session.cancel_pending());
  EXPECT_FALSE(session.deliver_code("x"));
}

TEST_F(SessionState, ANewerSenderClosesTheOlderChannel) {
  auto [older, older_receiver] = base::oneshot<std::optional<std::string>>();
  auto [newer, newer_receiver] = base::oneshot<std::optional<std::string>>();
  session.replace_pending(std::move(older));
  session.replace_pending(std::move(newer));
  // Overwriting the slot destroys the older sender, which closes its channel without a value.
  EXPECT_EQ(older_receiver.recv_until(Clock::now() + 10s).status, RecvStatus::kClosed);

  // The older call clearing up must not take the newer call's sender.
  session.clear_pending_of(older_receiver);
  EXPECT_TRUE(session.deliver_code("c"));
  EXPECT_EQ(*newer_receiver.recv_until(Clock::now() + 10s).value, std::optional<std::string>("c"));
}

TEST_F(SessionState, ClearingItsOwnSenderEmptiesTheSlot) {
  auto [sender, receiver] = base::oneshot<std::optional<std::string>>();
  session.replace_pending(std::move(sender));
  // The receiver picks out its own sender, so this time the slot is emptied.
  session.clear_pending_of(receiver);
  EXPECT_FALSE(session.cancel_pending());
}

}  // namespace
