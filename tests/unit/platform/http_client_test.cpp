/*
 * Checks an HTTP client against live loopback servers: what it puts on the wire, how it reports
 * partial failure, and which redirects it follows. Handlers script the replies, and the servers'
 * recorded requests show what actually arrived. An empty answer means that no final response was
 * obtained; an answer without a body means that the status is known but the content was lost, too
 * large, withheld on request or part of a redirect that was not followed. The redirect table
 * covers methods, content and the bearer token across two origins, and the last tests cover empty
 * writes and the size bound.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "platform/http.h"
#include "support/loopback_server.h"
#include "support/test_client.h"

namespace {

using namespace std::chrono_literals;
using testing_support::LoopbackServer;
using testing_support::Reply;

// Plain GET without headers or body, for tests where only the reply matters.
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
  // The caller's Accept has to take the place of curl's default one, not travel beside it.
  EXPECT_EQ(seen.header_count("accept"), 1u);
  EXPECT_EQ(seen.header("authorization"), "Bearer t");
  // curl can add Expect: 100-continue to uploads by itself; this request must not carry it.
  EXPECT_FALSE(seen.header("expect"));
}

struct AnswerCase {
  const char* name;
  Reply reply;
  long status;
  // nullopt stands for a body that did not arrive whole, an empty string for one that is complete
  // and has no bytes.
  std::optional<std::string> body;
};

// Once a status line has been read the caller gets an answer, whatever happens to the body. A cut
// or stalled body is reported as missing, not as the part that came through.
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
    // The server lives for one pass only, so each case meets nothing but its own scripted reply.
    LoopbackServer server([&](const auto&) { return c.reply; });
    // Only the stalled answer should meet the time-out.
    auto client = testing_support::make_client(
        c.reply.mode == Reply::Mode::kStallAfterHeaders ? 1500ms : 30000ms);
    auto answer = client->send(get(server, "/"));
    // ASSERT leaves the whole test, so an empty answer here also ends the remaining cases; without
    // it the next line would dereference nothing.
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
    // Timed so that a client that ignored its one-second limit would fail here, with a wide margin
    // for slow machines.
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(client->send(get(silent, "/")));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  }
  // A port without a listener refuses the connection, the second way to end up without a status
  // line.
  int port = testing_support::unused_port();
  EXPECT_FALSE(client->send({"GET", "http://127.0.0.1:" + std::to_string(port) + "/", {}, {}}));
  EXPECT_FALSE(client->send({"GET", "not a url", {}, {}}));
}

TEST(HttpClient, FollowsRedirectsToTheLastAnswer) {
  // Declared before the redirecting server, whose handler refers to it, so it is destroyed after
  // that server.
  LoopbackServer target([](const auto&) { return Reply::json(200, "\"final\""); });
  LoopbackServer server([&](const testing_support::RecordedRequest& request) {
    // The first hop is relative and has to be resolved against this server; the second is absolute
    // and leaves for the other one.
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
  // The target answers with a redirect to itself, so the chain can end only at the client's limit.
  LoopbackServer server([](const auto&) { return Reply::redirect(302, "/again"); });
  EXPECT_FALSE(testing_support::make_client()->send(get(server, "/")));
  EXPECT_EQ(server.requests().size(), 11u);  // the first request and ten redirects
}

TEST(HttpClient, RedirectToAClosedPortIsNoAnswer) {
  int port = testing_support::unused_port();
  LoopbackServer server([&](const auto&) {
    return Reply::redirect(302, "http://127.0.0.1:" + std::to_string(port) + "/");
  });
  // Although a 302 did arrive, the caller gets nothing: a followed redirect whose target cannot be
  // reached is no answer.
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
  // Requests are recorded in order on one server, so index i picks the request of case i; an extra
  // retry or redirect would shift the rest.
  for (size_t i = 0; i < std::size(cases); ++i) {
    platform::HttpRequest request{cases[i].method, server.origin() + "/m", {}, cases[i].body};
    ASSERT_TRUE(client->send(request));
    auto seen = server.requests().at(i);
    // The lower-case "get" row shows that the method's case is left alone.
    EXPECT_EQ(seen.method, cases[i].method);
    EXPECT_EQ(seen.body, cases[i].body.value_or(""));
    // A body's type is the caller's to give; curl adds none of its own.
    EXPECT_FALSE(seen.header("content-type")) << cases[i].method;
    if (cases[i].body) {
      // The length is announced for an empty body too: the PATCH row sends 0, the POST row with
      // {"a":1} sends 7.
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
  // The 404 came with a body; with the flag set, the caller gets only the status.
  EXPECT_FALSE(answer->body);

  request = get(server, "/ok");
  // Needed again, since the line above assigned a whole new request with the flag at its default.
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
  // All eight slots exist before a thread starts, so the threads write to separate elements
  // without a lock, and join comes before the reads.
  std::vector<std::optional<platform::HttpAnswer>> answers(8);
  for (size_t i = 0; i < answers.size(); ++i) {
    threads.emplace_back(
        [&, i] { answers[i] = client->send(get(server, "/" + std::to_string(i))); });
  }
  for (auto& thread : threads) thread.join();
  for (size_t i = 0; i < answers.size(); ++i) {
    ASSERT_TRUE(answers[i]);
    // The reply repeats the request's target, so an answer delivered to the wrong thread would
    // carry another number.
    EXPECT_EQ(answers[i]->body, "\"/" + std::to_string(i) + "\"");
  }
}

}  // namespace

namespace {

using testing_support::RecordedRequest;

// A reply to HEAD may announce a length, but no content follows. A client that waited for it would
// hang until its time-out, which the clock check would catch.
TEST(HttpClient, HeadWithABodyIsAnsweredWithoutWaitingForABody) {
  LoopbackServer server([](const auto&) { return Reply::json(200, "{\"ignored\":true}"); });
  auto client = testing_support::make_client();
  auto start = std::chrono::steady_clock::now();
  auto answer = client->send({"HEAD", server.origin() + "/h", {}, std::string("{\"a\":1}")});
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
  // Empty, not missing: nothing was lost, since a HEAD answer is complete without content.
  EXPECT_EQ(answer->body, "");
  EXPECT_EQ(server.requests().at(0).method, "HEAD");
  // A HEAD's content has no meaning: curl leaves it off.
  EXPECT_EQ(server.requests().at(0).body, "");
}

// Every redirect is decided from curl's own reading of the answer: its
// status and the address it would follow. Methods and content go on by the
// fetch rules; content never leaves the request's origin, the bearer token
// never leaves its host and port; a redirect that is not followed is the
// answer, with its own status and no body.
TEST(HttpClient, RedirectsFollowCurlsReadingAndTheFetchRules) {
  // Which server receives the follow-up request: neither, the one first asked, or the other
  // origin.
  enum class To { nobody, home, away };
  struct Case {
    const char* name;
    std::string method;
    std::optional<std::string> body;
    // Takes the origins as arguments because the servers, and so their addresses, exist only once
    // the loop below runs.
    std::function<Reply(const std::string& home, const std::string& away)> reply;
    long status;
    std::optional<std::string> body_back;  // what the caller gets
    To reached;
    // The two sent_ fields describe the follow-up request and are not looked at when the redirect
    // is not followed.
    std::string sent_method;
    std::string sent_body;
  };
  // Makes a reply function from a short target. The five-character prefix is replaced by an
  // origin, so "away:/f" becomes the away origin plus /f; other targets, such as "/f" or
  // "data:,x", go into Location as they are.
  auto to = [](int status, std::string where) {
    return [status, where](const std::string& home, const std::string& away) {
      if (where.starts_with("away:")) return Reply::redirect(status, away + where.substr(5));
      if (where.starts_with("home:")) return Reply::redirect(status, home + where.substr(5));
      return Reply::redirect(status, where);
    };
  };
  const std::string secret = "{\"code\":1,\"secret\":2}";
  // 307 and 308 keep method and content, so with a body they are followed at home but not away.
  // 301 and 302 turn a POST into a GET without content and leave PUT and PATCH as they are, which
  // is why PUT 302 away stops while POST 302 away goes on. 303 turns the methods here into GET,
  // except HEAD.
  const Case cases[] = {
      {"POST 307 away", "POST", secret, to(307, "away:/f"), 307, std::nullopt, To::nobody, "", ""},
      {"POST 308 away", "POST", secret, to(308, "away:/f"), 308, std::nullopt, To::nobody, "", ""},
      {"PUT 307 away", "PUT", "x", to(307, "away:/f"), 307, std::nullopt, To::nobody, "", ""},
      {"PUT 302 away keeps its body", "PUT", "x", to(302, "away:/f"), 302, std::nullopt, To::nobody,
       "", ""},
      {"POST 307 home", "POST", secret, to(307, "/f"), 200, "\"home\"", To::home, "POST", secret},
      {"GET 307 away", "GET", std::nullopt, to(307, "away:/f"), 200, "\"away\"", To::away, "GET",
       ""},
      {"POST 303 away", "POST", secret, to(303, "away:/f"), 200, "\"away\"", To::away, "GET", ""},
      {"POST 302 away", "POST", secret, to(302, "away:/f"), 200, "\"away\"", To::away, "GET", ""},
      {"POST 301 home", "POST", secret, to(301, "home:/f"), 200, "\"home\"", To::home, "GET", ""},
      {"PUT 302 home", "PUT", "{\"name\":1}", to(302, "/f"), 200, "\"home\"", To::home, "PUT",
       "{\"name\":1}"},
      {"PATCH 301 home", "PATCH", "p", to(301, "/f"), 200, "\"home\"", To::home, "PATCH", "p"},
      {"PUT 303 home", "PUT", "{\"name\":1}", to(303, "/f"), 200, "\"home\"", To::home, "GET", ""},
      {"DELETE 303 home", "DELETE", std::nullopt, to(303, "/f"), 200, "\"home\"", To::home, "GET",
       ""},
      {"HEAD 303 home", "HEAD", std::nullopt, to(303, "/f"), 200, "", To::home, "HEAD", ""},
      {"two Locations, away first", "POST", secret,
       [](const std::string& home, const std::string& away) {
         Reply reply = Reply::redirect(307, away + "/f");
         // The second Location would lead to a permitted target. The expected 307 shows that the
         // first one counts, and it would take the content to another origin.
         reply.headers.emplace_back("Location", home + "/f");
         return reply;
       },
       307, std::nullopt, To::nobody, "", ""},
      {"status line with two blanks", "POST", secret,
       [](const std::string&, const std::string& away) {
         Reply reply = Reply::redirect(307, away + "/f");
         // The odd spacing must not hide the redirect: it still has to be read as a 307, and the
         // content must stay at home.
         reply.status_line = "HTTP/1.1  307 R";
         return reply;
       },
       307, std::nullopt, To::nobody, "", ""},
      {"201 with two blanks", "POST", secret,
       [](const std::string&, const std::string&) {
         Reply reply = Reply::json(201, "{\"id\":7}");
         // The same spacing without a reason phrase, on an answer that is no redirect: status and
         // body come through as usual.
         reply.status_line = "HTTP/1.1  201";
         return reply;
       },
       201, "{\"id\":7}", To::nobody, "", ""},
      {"GET to file:", "GET", std::nullopt, to(302, "file:///etc/passwd"), 302, std::nullopt,
       To::nobody, "", ""},
      {"GET to data:", "GET", std::nullopt, to(302, "data:,x"), 302, std::nullopt, To::nobody, "",
       ""},
      {"POST to ftp:", "POST", secret, to(302, "ftp://127.0.0.1/x"), 302, std::nullopt, To::nobody,
       "", ""},
      {"GET to a malformed address", "GET", std::nullopt, to(301, "http://[::1"), 301, std::nullopt,
       To::nobody, "", ""},
      {"302 without Location", "GET", std::nullopt,
       [](const std::string&, const std::string&) { return Reply::json(302, "{\"a\":1}"); }, 302,
       std::nullopt, To::nobody, "", ""},
  };
  for (const auto& c : cases) {
    // Both servers are new for each case, so the recorded requests need no clearing and the counts
    // below start at zero.
    LoopbackServer away([](const auto&) { return Reply::json(200, "\"away\""); });
    LoopbackServer home;
    // Set after construction because the handler asks this same server for its origin.
    home.set_handler([&](const RecordedRequest& request) {
      // /f ends the chain at home; the first request, to /start, gets the reply of the case.
      if (request.target == "/f") return Reply::json(200, "\"home\"");
      return c.reply(home.origin(), away.origin());
    });
    platform::HttpRequest request{
        c.method, home.origin() + "/start", {{"Authorization", "Bearer t", true}}, c.body};
    // The type is sent only along with content, so that the check below can tell whether it was
    // dropped together with the body.
    if (c.body) request.headers.push_back({"Content-Type", "application/json"});
    auto answer = testing_support::make_client()->send(request);
    ASSERT_TRUE(answer) << c.name;
    EXPECT_EQ(answer->status, c.status) << c.name;
    EXPECT_EQ(answer->body, c.body_back) << c.name;
    auto at_home = home.requests();
    ASSERT_FALSE(at_home.empty()) << c.name;
    // Takes out the first request, to /start, so that only a followed redirect is left to count.
    at_home.erase(at_home.begin());
    auto at_away = away.requests();
    // An exact count on both servers also catches a follow-up that went to the wrong one, or to
    // both.
    EXPECT_EQ(at_away.size(), c.reached == To::away ? 1u : 0u) << c.name;
    EXPECT_EQ(at_home.size(), c.reached == To::home ? 1u : 0u) << c.name;
    if (c.reached == To::nobody) continue;
    const RecordedRequest& seen = c.reached == To::away ? at_away.at(0) : at_home.at(0);
    EXPECT_EQ(seen.method, c.sent_method) << c.name;
    EXPECT_EQ(seen.body, c.sent_body) << c.name;
    // The content type has to go when the content goes: a POST turned into a GET by a 303 carries
    // neither.
    EXPECT_EQ(seen.header("content-type").has_value(), !c.sent_body.empty()) << c.name;
    // The token was set on the first request; it must still be there at home and be gone at the
    // other origin.
    EXPECT_EQ(seen.header("authorization").has_value(), c.reached == To::home) << c.name;
  }
}

// Content-Length: 0 goes with every method whose content has a meaning.
TEST(HttpClient, BodilessWritesAnnounceAnEmptyBody) {
  LoopbackServer server;
  auto client = testing_support::make_client();
  // The first four are sent without a body and must still say so; GET is the exception and must
  // not carry the header at all.
  const char* methods[] = {"POST", "PUT", "PATCH", "DELETE", "GET"};
  for (size_t i = 0; i < std::size(methods); ++i) {
    ASSERT_TRUE(client->send({methods[i], server.origin() + "/w", {}, std::nullopt}));
    auto seen = server.requests().at(i);
    EXPECT_EQ(seen.method, methods[i]);
    // Compares optionals, so for GET a length of 0 would fail as well: nullopt demands that the
    // header is absent.
    EXPECT_EQ(seen.header("content-length"),
              std::string(methods[i]) == "GET" ? std::nullopt : std::optional<std::string>("0"))
        << methods[i];
    EXPECT_FALSE(seen.header("content-type")) << methods[i];
  }
}

// Past the bound, the answer keeps its status and loses its body.
TEST(HttpClient, BodiesPastTheBoundAreNotKept) {
  // 16 shifted by 20 bits is 16,777,216 bytes. One reply is one byte longer than that and the
  // other is exactly that long, so the two sides of the limit are tested.
  const size_t bound = 16u << 20;
  std::string big(bound + 1, 'x');
  LoopbackServer server([&](const RecordedRequest& request) {
    return Reply::json(200, request.target == "/big" ? big : std::string(bound, 'y'));
  });
  auto client = testing_support::make_client();
  auto answer = client->send(get(server, "/big"));
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
  // The body is dropped whole, not cut at the limit, so a caller cannot mistake a part for the
  // full content.
  EXPECT_FALSE(answer->body);
  answer = client->send(get(server, "/fits"));
  ASSERT_TRUE(answer);
  // A body of exactly the bound is still kept in full.
  EXPECT_EQ(answer->body->size(), bound);
}

}  // namespace
