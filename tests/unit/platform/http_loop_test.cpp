// The client's one network thread: many calls at once, time-outs of calls that
// wait for a connection, timers, and the end of the program.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include "platform/http.h"
#include "support/loopback_server.h"
#include "support/test_client.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing_support::LoopbackServer;
using testing_support::Reply;

// Outcomes of calls started with `start`, by index, and the threads they came on.
struct Outcomes {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::optional<platform::HttpClient::Outcome>> got;
  std::set<std::thread::id> threads;

  explicit Outcomes(size_t count) : got(count) {}
  platform::HttpClient::Done slot(size_t i) {
    return [this, i](platform::HttpClient::Outcome outcome) {
      std::lock_guard lock(mutex);
      got[i] = std::move(outcome);
      threads.insert(std::this_thread::get_id());
      changed.notify_all();
    };
  }
  bool wait_all(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, timeout, [&] {
      for (const auto& g : got) {
        if (!g) return false;
      }
      return true;
    });
  }
};

platform::HttpRequest get(const LoopbackServer& server, const std::string& path) {
  return {"GET", server.origin() + path, {}, std::nullopt};
}

Reply silent(const testing_support::RecordedRequest&) {
  Reply reply;
  reply.mode = Reply::Mode::kNoAnswer;
  return reply;
}

TEST(HttpLoop, ManyCallsAtOnceAreAllAnsweredOnOneThreadOverFewConnections) {
  std::mutex mutex;
  int inside = 0, most = 0;
  LoopbackServer server([&](const testing_support::RecordedRequest& request) {
    {
      std::lock_guard lock(mutex);
      most = std::max(most, ++inside);
    }
    std::this_thread::sleep_for(50ms);
    {
      std::lock_guard lock(mutex);
      --inside;
    }
    return Reply::json(200, "\"" + request.target + "\"");
  });
  auto client = testing_support::make_client();
  constexpr size_t kCalls = 200;
  Outcomes outcomes(kCalls);
  for (size_t i = 0; i < kCalls; ++i) {
    client->start(get(server, "/" + std::to_string(i)), outcomes.slot(i));
  }
  ASSERT_TRUE(outcomes.wait_all(60s));
  for (size_t i = 0; i < kCalls; ++i) {
    ASSERT_TRUE(*outcomes.got[i]) << i;
    EXPECT_EQ((*outcomes.got[i])->body, "\"/" + std::to_string(i) + "\"");
  }
  EXPECT_EQ(outcomes.threads.size(), 1u);
  EXPECT_NE(*outcomes.threads.begin(), std::this_thread::get_id());
  EXPECT_GT(most, 1) << "calls ran one after another";
  EXPECT_LE(most, 32) << "a connection per call";
}

TEST(HttpLoop, CallsWaitingForAConnectionStillEndAtTheirTimeOut) {
  LoopbackServer server(silent);
  auto client = testing_support::make_client(1000ms);
  constexpr size_t kCalls = 50;  // more than the client opens connections
  Outcomes outcomes(kCalls);
  auto start = Clock::now();
  for (size_t i = 0; i < kCalls; ++i) client->start(get(server, "/"), outcomes.slot(i));
  ASSERT_TRUE(outcomes.wait_all(20s));
  EXPECT_LT(Clock::now() - start, 10s);
  for (const auto& got : outcomes.got) EXPECT_FALSE(*got);
}

TEST(HttpLoop, TimersRunOnTheNetworkThreadUnlessCancelled) {
  auto client = testing_support::make_client();
  std::promise<std::thread::id> ran;
  std::atomic<bool> cancelled_ran{false};
  auto start = Clock::now();
  auto cancelled = client->after(50ms, [&] { cancelled_ran = true; });
  client->after(100ms, [&] { ran.set_value(std::this_thread::get_id()); });
  client->cancel(cancelled);
  auto future = ran.get_future();
  ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
  EXPECT_NE(future.get(), std::this_thread::get_id());
  EXPECT_GE(Clock::now() - start, 100ms);
  EXPECT_FALSE(cancelled_ran);
}

TEST(HttpLoop, ShutdownEndsTransfersAndDropsTimers) {
  LoopbackServer server(silent);
  auto client = testing_support::make_client();
  Outcomes outcomes(2);
  client->start(get(server, "/"), outcomes.slot(0));
  ASSERT_TRUE(server.wait_for_requests(1));
  std::atomic<bool> timer_ran{false};
  client->after(200ms, [&] { timer_ran = true; });

  auto start = Clock::now();
  client->shutdown();
  EXPECT_LT(Clock::now() - start, 5s);
  // The network thread has ended: the call was answered before that.
  ASSERT_TRUE(outcomes.got[0]);
  EXPECT_FALSE(*outcomes.got[0]) << "cancelled, no answer";

  // Later calls end at once, on the caller's thread; later timers never run.
  client->start(get(server, "/"), outcomes.slot(1));
  ASSERT_TRUE(outcomes.got[1]);
  EXPECT_FALSE(*outcomes.got[1]);
  EXPECT_EQ(outcomes.threads.count(std::this_thread::get_id()), 1u);
  client->after(0ms, [&] { timer_ran = true; });
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(timer_ran);
  EXPECT_EQ(server.requests().size(), 1u);
}

// Pictures that never answer take only their share of the connections: a
// call made behind 300 of them goes out and comes back at once.
TEST(HttpLoop, ACallBehindManyStalledPicturesGoesOutAtOnce) {
  LoopbackServer server([](const testing_support::RecordedRequest& request) {
    if (request.target.starts_with("/photo")) return silent(request);
    return Reply::json(200, "\"mine\"");
  });
  auto client = testing_support::make_client();
  constexpr size_t kPictures = 300;
  Outcomes pictures(kPictures);
  for (size_t i = 0; i < kPictures; ++i) {
    auto request = get(server, "/photo/" + std::to_string(i));
    request.lane = platform::HttpRequest::Lane::background;
    client->start(request, pictures.slot(i));
  }
  ASSERT_TRUE(server.wait_for_requests(16));
  auto start = Clock::now();
  auto answer = client->send(get(server, "/chat"));
  EXPECT_LT(Clock::now() - start, 1s);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->body, "\"mine\"");
  client->shutdown();
  for (const auto& got : pictures.got) EXPECT_TRUE(got && !*got) << "ended without an answer";
}

// Pictures waiting for their turn start their time-out when they get it, so a
// slow service still answers all of them.
TEST(HttpLoop, WaitingPicturesAreAllAnsweredBySlowService) {
  LoopbackServer server([](const testing_support::RecordedRequest&) {
    std::this_thread::sleep_for(300ms);
    return Reply::json(200, "\"p\"");
  });
  auto client = testing_support::make_client(1000ms);
  constexpr size_t kPictures = 80;  // five rounds of the share, 1.5 s in all
  Outcomes pictures(kPictures);
  for (size_t i = 0; i < kPictures; ++i) {
    auto request = get(server, "/photo/" + std::to_string(i));
    request.lane = platform::HttpRequest::Lane::background;
    client->start(request, pictures.slot(i));
  }
  ASSERT_TRUE(pictures.wait_all(30s));
  for (size_t i = 0; i < kPictures; ++i) ASSERT_TRUE(*pictures.got[i]) << i;
}

// A server that keeps connections alive sees them reused, not one per call.
TEST(HttpLoop, ConnectionsAreReusedUnderLoad) {
  LoopbackServer server([](const testing_support::RecordedRequest&) {
    std::this_thread::sleep_for(20ms);
    return Reply::json(200, "{}");
  });
  server.keep_alive(true);
  auto client = testing_support::make_client();
  constexpr size_t kCalls = 200;
  Outcomes outcomes(kCalls);
  for (size_t i = 0; i < kCalls; ++i) client->start(get(server, "/"), outcomes.slot(i));
  ASSERT_TRUE(outcomes.wait_all(60s));
  for (const auto& got : outcomes.got) ASSERT_TRUE(*got);
  EXPECT_LE(server.connections_accepted(), 40u);
}

// A large answer is handed over off the network thread: a small call made
// while its callback is still busy with it is answered at once.
TEST(HttpLoop, ASmallCallIsNotHeldUpByALargeAnswer) {
  const std::string big(8u << 20, 'x');
  LoopbackServer server([&](const testing_support::RecordedRequest& request) {
    return Reply::json(200, request.target == "/big" ? big : "{}");
  });
  auto client = testing_support::make_client();
  std::promise<void> big_arrived;
  std::promise<void> release;
  auto released = release.get_future().share();
  client->start(get(server, "/big"), [&, released](platform::HttpClient::Outcome outcome) {
    EXPECT_TRUE(outcome && outcome->body && outcome->body->size() == big.size());
    big_arrived.set_value();
    released.wait();  // stands for the parse of a large reply
  });
  ASSERT_EQ(big_arrived.get_future().wait_for(20s), std::future_status::ready);
  auto start = Clock::now();
  auto answer = client->send(get(server, "/small"));
  EXPECT_LT(Clock::now() - start, 1s);
  EXPECT_TRUE(answer);
  release.set_value();
}

}  // namespace

TEST(HttpLoop, PostedJobsRunOnTheNetworkThreadAlsoAtShutdown) {
  auto client = testing_support::make_client();
  std::promise<std::thread::id> ran;
  client->post([&] { ran.set_value(std::this_thread::get_id()); });
  auto future = ran.get_future();
  ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
  const std::thread::id network = future.get();
  EXPECT_NE(network, std::this_thread::get_id());

  // A job posted right before the end still runs there; one posted after it,
  // at once on the caller's thread.
  std::mutex mutex;
  std::vector<std::thread::id> threads;
  auto record = [&] {
    std::lock_guard lock(mutex);
    threads.push_back(std::this_thread::get_id());
  };
  client->post(record);
  client->shutdown();
  client->post(record);
  ASSERT_EQ(threads.size(), 2u);
  EXPECT_EQ(threads[0], network);
  EXPECT_EQ(threads[1], std::this_thread::get_id());
}
