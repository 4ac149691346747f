/*
 * Checks an HTTP client against live loopback servers, from the headers it sends to the way it
 * reports failure. A test starts a LoopbackServer whose handler scripts the replies, sends a
 * request through a client from make_client, then compares the answer with the requests the server
 * recorded. Failure shows at two levels: the whole answer is empty when no final response was
 * obtained, while an answer with a status but no body means that only the body was lost. Where a
 * handler captures a local by reference, that local has to outlive the server.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "loopback_server.h"
#include "platform/http.h"
#include "session_test_env.h"

namespace {

using namespace std::chrono_literals;
using testing_support::LoopbackServer;
using testing_support::Reply;

// The path is appended straight to the origin, so it has to start with a slash.
platform::HttpRequest get(const LoopbackServer& server, const std::string& path) {
  return {"GET", server.origin() + path, {}, std::nullopt};
}

TEST(HttpClient, SendsItsUserAgentAndTheCallersHeaders) {
  LoopbackServer server;
  auto client = testing_support::make_client();
  auto request = get(server, "/x?y=1");
  request.headers = {{"Accept", "application/json"}, {"Authorization", "Bearer t", true}};
  auto answer = client->send(request);
  ASSERT_TRUE(answer);
  auto seen = server.requests().at(0);
  EXPECT_EQ(seen.method, "GET");
  EXPECT_EQ(seen.target, "/x?y=1");
  EXPECT_EQ(seen.header("user-agent"), "Tolvera-Desktop/1.0.0");
  EXPECT_EQ(seen.header("accept"), "application/json");
  // curl sends an Accept of its own by default; a count of one shows that the caller's value
  // replaces it instead of joining it.
  EXPECT_EQ(seen.header_count("accept"), 1u);
  EXPECT_EQ(seen.header("authorization"), "Bearer t");
  EXPECT_FALSE(seen.header("expect"));
}

struct AnswerCase {
  const char* name;
  Reply reply;
  long status;
  // An empty string means a complete body of no bytes, as with the 204; nullopt means that the
  // body did not arrive whole.
  std::optional<std::string> body;
};

TEST(HttpClient, TellsStatusFromBodyFailure) {
  Reply chunked = Reply::json(200, "{\"a\":1,\"b\":[1,2,3]}");
  chunked.mode = Reply::Mode::kChunked;
  Reply early = Reply::json(200, "{\"long\":\"enough\"}");
  early.mode = Reply::Mode::kCloseEarly;
  Reply stalled = Reply::json(200, "{}");
  stalled.mode = Reply::Mode::kStallAfterHeaders;
  const AnswerCase cases[] = {
      {"plain", Reply::json(404, "{\"message\":\"no\"}"), 404, "{\"message\":\"no\"}"},
      {"chunked", chunked, 200, "{\"a\":1,\"b\":[1,2,3]}"},
      {"empty", Reply::json(204, ""), 204, ""},
      {"closed early", early, 200, std::nullopt},
      {"stalled after headers", stalled, 200, std::nullopt},
  };
  for (const auto& c : cases) {
    // A fresh server for each case keeps the scripted replies apart. The handler refers to c,
    // which lives as long as this loop pass.
    LoopbackServer server([&](const auto&) { return c.reply; });
    // Only the stalled answer should meet the time-out.
    auto client = testing_support::make_client(
        c.reply.mode == Reply::Mode::kStallAfterHeaders ? 1500ms : 30000ms);
    auto answer = client->send(get(server, "/"));
    // The status line arrived in each of these cases, so there must be an answer even where its
    // body failed. The check also guards the dereferences below.
    ASSERT_TRUE(answer) << c.name;
    EXPECT_EQ(answer->status, c.status) << c.name;
    EXPECT_EQ(answer->body, c.body) << c.name;
  }
}

TEST(HttpClient, NoAnswerWithoutAStatusLine) {
  // The short time-out bounds the wait on the silent server, well inside the ten seconds allowed
  // below.
  auto client = testing_support::make_client(1000ms);
  {
    LoopbackServer silent([](const auto&) {
      Reply reply;
      reply.mode = Reply::Mode::kNoAnswer;
      return reply;
    });
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(client->send(get(silent, "/")));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  }
  // Neither a refused connection nor an address that cannot be parsed yields a status, so both
  // give an empty answer as silence does.
  int port = testing_support::unused_port();
  EXPECT_FALSE(client->send({"GET", "http://127.0.0.1:" + std::to_string(port) + "/", {}, {}}));
  EXPECT_FALSE(client->send({"GET", "not a url", {}, {}}));
}

TEST(HttpClient, FollowsRedirectsToTheLastAnswer) {
  LoopbackServer target([](const auto&) { return Reply::json(200, "\"final\""); });
  // The chain has one relative and one absolute hop: /a leads to /b on this server, and /b leads
  // to /c on the other one.
  LoopbackServer server([&](const testing_support::RecordedRequest& request) {
    if (request.target == "/a") return Reply::redirect(302, "/b");
    return Reply::redirect(301, target.origin() + "/c");
  });
  auto answer = testing_support::make_client()->send(get(server, "/a"));
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(answer->body, "\"final\"");
  EXPECT_EQ(target.requests().at(0).target, "/c");
}

TEST(HttpClient, TooManyRedirectsIsNoAnswer) {
  // Each reply points back to the same server, so only the client's own limit ends the chain.
  LoopbackServer server([](const auto&) { return Reply::redirect(302, "/again"); });
  EXPECT_FALSE(testing_support::make_client()->send(get(server, "/")));
  EXPECT_EQ(server.requests().size(), 11u);  // the first request and ten redirects
}

// The 302 itself was received, yet it is not handed back: once the next hop cannot be reached, the
// whole request counts as unanswered.
TEST(HttpClient, RedirectToAClosedPortIsNoAnswer) {
  int port = testing_support::unused_port();
  LoopbackServer server([&](const auto&) {
    return Reply::redirect(302, "http://127.0.0.1:" + std::to_string(port) + "/");
  });
  EXPECT_FALSE(testing_support::make_client()->send(get(server, "/")));
}

TEST(HttpClient, MethodsAndBodiesGoOnTheWireAsGiven) {
  struct Case {
    std::string method;
    std::optional<std::string> body;
  };
  const Case cases[] = {
      {"GET", std::nullopt}, {"get", std::nullopt}, {"POST", std::nullopt}, {"POST", "{\"a\":1}"},
      {"GET", "{}"},         {"DELETE", "[]"},      {"PATCH", ""},          {"HEAD", std::nullopt},
  };
  LoopbackServer server;
  auto client = testing_support::make_client();
  // One server records the whole run, so request i belongs to case i only as long as each send
  // produces exactly one request.
  for (size_t i = 0; i < std::size(cases); ++i) {
    platform::HttpRequest request{cases[i].method, server.origin() + "/m", {}, cases[i].body};
    ASSERT_TRUE(client->send(request));
    auto seen = server.requests().at(i);
    EXPECT_EQ(seen.method, cases[i].method);
    EXPECT_EQ(seen.body, cases[i].body.value_or(""));
    // A body's type is the caller's to give; curl adds none of its own.
    EXPECT_FALSE(seen.header("content-type")) << cases[i].method;
    if (cases[i].body) {
      // A body that is present but empty still announces its length: PATCH with "" sends 0, and
      // POST with {"a":1} sends 7.
      EXPECT_EQ(seen.header("content-length"), std::to_string(cases[i].body->size()));
    } else {
      // Without a body the header may be missing or 0; both pass.
      EXPECT_EQ(seen.header("content-length").value_or("0"), "0") << cases[i].method;
    }
  }
}

TEST(HttpClient, BodyOnlyOnSuccessStillGivesTheStatus) {
  LoopbackServer server([](const testing_support::RecordedRequest& request) {
    return Reply::json(request.target == "/ok" ? 200 : 404, "{\"x\":1}");
  });
  auto client = testing_support::make_client();
  auto request = get(server, "/missing");
  request.body_only_on_success = true;
  auto answer = client->send(request);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 404);
  // The server did send {"x":1} with the 404; the flag makes the client withhold it.
  EXPECT_FALSE(answer->body);

  // The assignment replaces the whole request, flag included, so the flag is set again.
  request = get(server, "/ok");
  request.body_only_on_success = true;
  answer = client->send(request);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->body, "{\"x\":1}");
}

TEST(HttpClient, ConcurrentRequestsShareOneClient) {
  LoopbackServer server([](const testing_support::RecordedRequest& request) {
    return Reply::json(200, "\"" + request.target + "\"");
  });
  auto client = testing_support::make_client();
  std::vector<std::thread> threads;
  // Sized before the threads start: each thread writes its own element and the vector never
  // reallocates under them.
  std::vector<std::optional<platform::HttpAnswer>> answers(8);
  for (size_t i = 0; i < answers.size(); ++i) {
    // The index is captured by value because the loop goes on changing it while the threads run.
    threads.emplace_back(
        [&, i] { answers[i] = client->send(get(server, "/" + std::to_string(i))); });
  }
  for (auto& thread : threads) thread.join();
  for (size_t i = 0; i < answers.size(); ++i) {
    ASSERT_TRUE(answers[i]);
    // Each reply echoes its own target, so answer 3 must be "/3" in quotes; answers swapped
    // between threads would show here.
    EXPECT_EQ(answers[i]->body, "\"/" + std::to_string(i) + "\"");
  }
}

}  // namespace
