/*
 * Follows one request through the session layer: build_request checks the method, joins the
 * address and adds the headers, and sync_send delivers it and returns the envelope of status and
 * data. The first tests look at what the loopback server recorded, the later ones at the envelope
 * for replies that are complete, broken, late or absent. The rule behind the envelopes is that a
 * status, once received, is kept even when the body is unusable, and 0 means that none came.
 */
#include "session/request.h"

#include <gtest/gtest.h>

#include "support/session_test_env.h"

namespace {

using namespace std::chrono_literals;
using testing_support::LoopbackServer;
using testing_support::Reply;

struct RequestBuilder : testing_support::SessionFixture {
  // Builds and sends one request and returns it as the server saw it. The count taken before
  // sending lets the wait end only when this request is recorded, so back() is not an older one.
  testing_support::RecordedRequest send(std::string_view method, std::string_view path) {
    auto request = session::build_request(session, method, path);
    EXPECT_TRUE(request);
    size_t before = server.requests().size();
    testing_support::sync_send(*request);
    EXPECT_TRUE(server.wait_for_requests(before + 1));
    return server.requests().back();
  }
};

TEST_F(RequestBuilder, MethodMustBeAnHttpToken) {
  // Empty text, spaces, a line break, a letter beyond ASCII and separators such as "(", "/" and
  // ":" are not allowed in a token.
  const char* refused[] = {"", "G T", " GET", "GET\n", "G\xc3\x89T", "GE(T", "GET/", "a:b"};
  for (const char* method : refused) {
    EXPECT_FALSE(session::build_request(session, method, "/me")) << method;
  }
  // Lower case is kept as given, and the last entry holds the punctuation a token may contain.
  for (const char* method : {"GET", "get", "PATCH", "M-SEARCH", "!#$%&'*+-.^_`|~09"}) {
    EXPECT_EQ(send(method, "/me").method, method);
  }
}

TEST_F(RequestBuilder, AddressIsTheApiBaseFollowedByThePath) {
  EXPECT_EQ(send("GET", "/chat/since/12?watch=12").target, "/api/v1/chat/since/12?watch=12");
  EXPECT_EQ(send("GET", "/").target, "/api/v1/");
  // The space is percent-encoded, whereas the query in the first case passes through unchanged.
  EXPECT_EQ(send("GET", "/a b").target, "/api/v1/a%20b");
}

TEST_F(RequestBuilder, HeadersWithoutAToken) {
  auto seen = send("GET", "/me");
  EXPECT_EQ(seen.header("accept"), "application/json");
  EXPECT_EQ(seen.header_count("accept"), 1u);
  EXPECT_EQ(seen.header("accept-language"), "ro");
  EXPECT_FALSE(seen.header("authorization"));
  EXPECT_EQ(seen.header("user-agent"), "Tolvera-Desktop/1.0.0");
  EXPECT_FALSE(seen.header("content-type"));
}

TEST_F(RequestBuilder, LanguageIsReadForEveryRequest) {
  session.set_lang("en");
  EXPECT_EQ(send("GET", "/me").header("accept-language"), "en");
  // A tag that is not accepted leaves the language as it was, so "en" is still sent.
  session.set_lang("ro-RO");
  EXPECT_EQ(send("GET", "/me").header("accept-language"), "en");
}

TEST_F(RequestBuilder, StoredTokenGoesAsBearer) {
  // White space is trimmed at the ends only; a tab inside and bytes beyond ASCII stay in the
  // header.
  const std::pair<std::string, std::string> cases[] = {
      {"abc\n", "Bearer abc"},
      {"  a\tb  ", "Bearer a\tb"},
      {"t\xc8\x99k", "Bearer t\xc8\x99k"},
  };
  for (const auto& [stored, sent] : cases) {
    store_token(stored);
    EXPECT_EQ(send("GET", "/me").header("authorization"), sent) << stored;
  }
}

// A stored token no header can carry reads as no token: the request goes
// without it, the service answers 401, and the page shows its sign-in.
TEST_F(RequestBuilder, TokenWithAControlCharacterIsNoToken) {
  // A line break at the end would be trimmed, but here it stands inside. The literal after \x7f is
  // split because the hex escape would otherwise take in the letters "cd".
  const char* stored_tokens[] = {"ab\rcd", "ab\ncd",
                                 "ab\x7f"
                                 "cd",
                                 "a\x01"};
  for (const char* stored : stored_tokens) {
    store_token(stored);
    auto request = session::build_request(session, "GET", "/me");
    ASSERT_TRUE(request);
    EXPECT_EQ(testing_support::sync_send(*request)["status"], 200);
    EXPECT_FALSE(server.requests().back().header("authorization")) << stored;
  }
  EXPECT_EQ(server.requests().size(), std::size(stored_tokens));
}

TEST_F(RequestBuilder, BaseThatDoesNotParseSendsNothingButStillReadsTheToken) {
  // The address has a port but no host, so no request can be built from it.
  session::Session broken(testing_support::make_client(), {"https://:443/api/v1", ""});
  EXPECT_FALSE(session::build_request(broken, "GET", "/me"));
  // The data directory is the trace of the token having been looked up, although the build failed.
  EXPECT_TRUE(std::filesystem::is_directory(home.data_dir()));
  EXPECT_EQ(testing_support::sync_api(broken, "GET", "/me", std::nullopt).dump(),
            R"({"data":null,"status":0})");
}

struct EnvelopeCase {
  const char* name;
  Reply reply;
  // The whole envelope as text, so that key order and spacing are compared too.
  std::string envelope;
};

TEST_F(RequestBuilder, EnvelopeCarriesStatusAndParsedBody) {
  Reply html;
  html.body = "<html></html>";
  Reply chunked = Reply::json(200, R"({"z":{"y":1,"x":[{"b":1,"a":2}]}})");
  chunked.mode = Reply::Mode::kChunked;
  // The body is valid JSON, so only the early close can make the data null.
  Reply early = Reply::json(200, R"({"long":"enough body"})");
  early.mode = Reply::Mode::kCloseEarly;
  // The body past the size bound is one bracket, 16777214 spaces and "1]", 16777217 bytes in all:
  // one more than 16 MiB. It is valid JSON, so its length alone makes it null. The length 14 in
  // the NUL case covers seven bytes of object, the NUL and six of "<html>".
  const EnvelopeCase cases[] = {
      {"404 object", Reply::json(404, R"({"message":"nu"})"),
       R"({"data":{"message":"nu"},"status":404})"},
      {"keys sorted", Reply::json(200, R"({"b":1,"a":{"d":true,"c":null}})"),
       R"({"data":{"a":{"c":null,"d":true},"b":1},"status":200})"},
      {"nested in chunks", chunked, R"({"data":{"z":{"x":[{"a":2,"b":1}],"y":1}},"status":200})"},
      {"white space around", Reply::json(500, " \n[1, \"\xc8\x99\"]\t "),
       "{\"data\":[1,\"\xc8\x99\"],\"status\":500}"},
      {"empty 200", Reply::json(200, ""), R"({"data":null,"status":200})"},
      {"204", Reply::json(204, ""), R"({"data":null,"status":204})"},
      {"html", html, R"({"data":null,"status":200})"},
      {"trailing text", Reply::json(200, "{} x"), R"({"data":null,"status":200})"},
      {"two values", Reply::json(200, "1 2"), R"({"data":null,"status":200})"},
      {"not UTF-8", Reply::json(200, "\"\xff\""), R"({"data":null,"status":200})"},
      {"closed early", early, R"({"data":null,"status":200})"},
      {"NUL after the value", Reply::json(200, std::string("{\"a\":1}\0<html>", 14)),
       R"({"data":null,"status":200})"},
      {"past the size bound", Reply::json(201, "[" + std::string((16u << 20) - 2, ' ') + "1]"),
       R"({"data":null,"status":201})"},
      {"redirect not followed", Reply::redirect(302, "file:///etc/passwd"),
       R"({"data":null,"status":302})"},
  };
  for (const auto& c : cases) {
    server.set_handler([&](const auto&) { return c.reply; });
    auto request = session::build_request(session, "GET", "/x");
    EXPECT_EQ(testing_support::sync_send(*request).dump(), c.envelope) << c.name;
  }
}

TEST_F(RequestBuilder, TimeOutAfterTheStatusLineKeepsTheStatus) {
  // A client with a limit of one second, so that both stalled replies end quickly.
  session::Session quick(testing_support::make_client(1000ms),
                         {server.origin() + "/api/v1", server.origin()});
  server.set_handler([](const auto&) {
    Reply reply = Reply::json(201, "{}");
    reply.mode = Reply::Mode::kStallAfterHeaders;
    return reply;
  });
  // The status line came before the time ran out, so 201 is kept and only the data is null.
  EXPECT_EQ(testing_support::sync_send(*session::build_request(quick, "GET", "/x")).dump(),
            R"({"data":null,"status":201})");
  server.set_handler([](const auto&) {
    Reply reply;
    reply.mode = Reply::Mode::kNoAnswer;
    return reply;
  });
  // Here no status line ever came, which leaves 0.
  EXPECT_EQ(testing_support::sync_send(*session::build_request(quick, "GET", "/x")).dump(),
            R"({"data":null,"status":0})");
}

TEST_F(RequestBuilder, UnreachableServiceGivesStatusZero) {
  // A port with no listener, so the connection itself fails.
  std::string base = "http://127.0.0.1:" + std::to_string(testing_support::unused_port());
  session::Session offline(testing_support::make_client(), {base + "/api/v1", base});
  EXPECT_EQ(testing_support::sync_send(*session::build_request(offline, "GET", "/me")).dump(),
            R"({"data":null,"status":0})");
}

}  // namespace
