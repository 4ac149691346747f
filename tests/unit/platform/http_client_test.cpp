#include <gtest/gtest.h>

#include <chrono>

#include "platform/http.h"
#include "support/loopback_server.h"
#include "support/test_client.h"

namespace {

using namespace std::chrono_literals;
using testing_support::LoopbackServer;
using testing_support::Reply;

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
  EXPECT_EQ(seen.header_count("accept"), 1u);
  EXPECT_EQ(seen.header("authorization"), "Bearer t");
  EXPECT_FALSE(seen.header("expect"));
}

struct AnswerCase {
  const char* name;
  Reply reply;
  long status;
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
    LoopbackServer server([&](const auto&) { return c.reply; });
    // Only the stalled answer should meet the time-out.
    auto client = testing_support::make_client(
        c.reply.mode == Reply::Mode::kStallAfterHeaders ? 1500ms : 30000ms);
    auto answer = client->send(get(server, "/"));
    ASSERT_TRUE(answer) << c.name;
    EXPECT_EQ(answer->status, c.status) << c.name;
    EXPECT_EQ(answer->body, c.body) << c.name;
  }
}

TEST(HttpClient, NoAnswerWithoutAStatusLine) {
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
  int port = testing_support::unused_port();
  EXPECT_FALSE(client->send({"GET", "http://127.0.0.1:" + std::to_string(port) + "/", {}, {}}));
  EXPECT_FALSE(client->send({"GET", "not a url", {}, {}}));
}

TEST(HttpClient, FollowsRedirectsToTheLastAnswer) {
  LoopbackServer target([](const auto&) { return Reply::json(200, "\"final\""); });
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
  LoopbackServer server([](const auto&) { return Reply::redirect(302, "/again"); });
  EXPECT_FALSE(testing_support::make_client()->send(get(server, "/")));
  EXPECT_EQ(server.requests().size(), 11u);  // the first request and ten redirects
}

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
  for (size_t i = 0; i < std::size(cases); ++i) {
    platform::HttpRequest request{cases[i].method, server.origin() + "/m", {}, cases[i].body};
    ASSERT_TRUE(client->send(request));
    auto seen = server.requests().at(i);
    EXPECT_EQ(seen.method, cases[i].method);
    EXPECT_EQ(seen.body, cases[i].body.value_or(""));
    // A body's type is the caller's to give; curl adds none of its own.
    EXPECT_FALSE(seen.header("content-type")) << cases[i].method;
    if (cases[i].body) {
      EXPECT_EQ(seen.header("content-length"), std::to_string(cases[i].body->size()));
    } else {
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
  EXPECT_FALSE(answer->body);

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
  std::vector<std::optional<platform::HttpAnswer>> answers(8);
  for (size_t i = 0; i < answers.size(); ++i) {
    threads.emplace_back(
        [&, i] { answers[i] = client->send(get(server, "/" + std::to_string(i))); });
  }
  for (auto& thread : threads) thread.join();
  for (size_t i = 0; i < answers.size(); ++i) {
    ASSERT_TRUE(answers[i]);
    EXPECT_EQ(answers[i]->body, "\"/" + std::to_string(i) + "\"");
  }
}

}  // namespace

namespace {

using testing_support::RecordedRequest;

TEST(HttpClient, HeadWithABodyIsAnsweredWithoutWaitingForABody) {
  LoopbackServer server([](const auto&) { return Reply::json(200, "{\"ignored\":true}"); });
  auto client = testing_support::make_client();
  auto start = std::chrono::steady_clock::now();
  auto answer = client->send({"HEAD", server.origin() + "/h", {}, std::string("{\"a\":1}")});
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(answer->body, "");
  EXPECT_EQ(server.requests().at(0).method, "HEAD");
  // A HEAD's content has no meaning: curl leaves it off.
  EXPECT_EQ(server.requests().at(0).body, "");
}

TEST(HttpClient, RedirectsOnlyToHttpAndHttps) {
  LoopbackServer elsewhere;
  for (const char* scheme : {"ftp", "file", "gopher", "dict"}) {
    LoopbackServer server([&](const auto&) {
      return Reply::redirect(
          302, std::string(scheme) + "://127.0.0.1:" + std::to_string(elsewhere.port()) + "/x");
    });
    EXPECT_FALSE(testing_support::make_client()->send(get(server, "/"))) << scheme;
  }
  EXPECT_EQ(elsewhere.connections_accepted(), 0u);
}

// A body follows a redirect only to the request's own origin; the bearer token
// only to the same host and port.
TEST(HttpClient, RedirectsKeepBodiesAndTokensAtHome) {
  struct Case {
    const char* name;
    std::string method;
    std::optional<std::string> body;
    int redirect;
    bool other_origin;
    long status;                      // the answer the caller gets
    std::optional<std::string> sent;  // the method the target receives, if any
    std::string sent_body;
  };
  const Case cases[] = {
      {"POST 307 away", "POST", "{\"secret\":1}", 307, true, 307, std::nullopt, ""},
      {"POST 308 away", "POST", "{\"secret\":1}", 308, true, 308, std::nullopt, ""},
      {"PUT 307 away", "PUT", "x", 307, true, 307, std::nullopt, ""},
      {"POST 307 home", "POST", "{\"secret\":1}", 307, false, 200, "POST", "{\"secret\":1}"},
      {"GET 307 away", "GET", std::nullopt, 307, true, 200, "GET", ""},
      {"POST 303 away", "POST", "{\"secret\":1}", 303, true, 200, "GET", ""},
      {"POST 302 away", "POST", "{\"secret\":1}", 302, true, 200, "GET", ""},
  };
  for (const auto& c : cases) {
    LoopbackServer target([](const auto&) { return Reply::json(200, "\"there\""); });
    LoopbackServer server([&](const RecordedRequest& request) {
      if (request.target == "/final") return Reply::json(200, "\"there\"");
      return Reply::redirect(c.redirect, c.other_origin ? target.origin() + "/final" : "/final");
    });
    platform::HttpRequest request{
        c.method, server.origin() + "/start", {{"Authorization", "Bearer t", true}}, c.body};
    auto answer = testing_support::make_client()->send(request);
    ASSERT_TRUE(answer) << c.name;
    EXPECT_EQ(answer->status, c.status) << c.name;
    const LoopbackServer& receiver = c.other_origin ? target : server;
    auto seen = receiver.requests();
    if (c.other_origin) {
      ASSERT_EQ(seen.size(), c.sent ? 1u : 0u) << c.name;
    } else {
      ASSERT_EQ(seen.size(), 2u) << c.name;
      seen.erase(seen.begin());
    }
    if (!c.sent) continue;
    EXPECT_EQ(seen.at(0).method, *c.sent) << c.name;
    EXPECT_EQ(seen.at(0).body, c.sent_body) << c.name;
    EXPECT_EQ(seen.at(0).header("authorization").has_value(), !c.other_origin) << c.name;
  }
}

}  // namespace
