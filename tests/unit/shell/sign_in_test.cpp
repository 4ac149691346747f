/*
 * Runs web_sign_in against a fake server and a browser opener that records URLs. A test starts a
 * sign-in, waits until the opener has been called, then settles it by delivering a code,
 * cancelling, starting a newer one or letting the wait run out. The answer comes back through a
 * future as an envelope of data and status. The waiting sign-in sits in a slot of the session, and
 * the results of deliver_code and cancel_pending tell whether that slot was occupied.
 */
#include "session/sign_in.h"

#include <gtest/gtest.h>

#include <future>
#include <regex>

#include "base/base64.h"
#include "base/crypto.h"
#include "session/device_name.h"
#include "session/network_commands.h"
#include "shell/windows.h"
#include "support/session_fakes.h"
#include "support/session_test_env.h"

namespace {

using namespace std::chrono_literals;
using base::Json;
using testing_support::Reply;

struct SignInUrl {
  std::string via, proof, locale;
};

struct WebSignIn : testing_support::SessionFixture {
  testing_support::RecordingApp app;
  std::shared_ptr<testing_support::HookedUrlOpener> opener =
      std::make_shared<testing_support::HookedUrlOpener>();
  // Guards calls_at_hand_off, which the server's handler fills while the test body runs on its own
  // thread.
  std::mutex hand_off_mutex;
  std::vector<std::vector<std::string>> calls_at_hand_off;

  // Each request stores a copy of the app's calls so far, so a test can tell afterwards what had
  // happened to the windows before the hand-off arrived.
  WebSignIn() {
    server.set_handler([this](const auto&) {
      std::lock_guard lock(hand_off_mutex);
      calls_at_hand_off.push_back(app.calls());
      return Reply::json(200, R"({"user":{"name":"A"},"token":"new"})");
    });
  }

  // Starts a sign-in on this thread, which stands in for the GUI thread; a
  // wait far shorter than the program's, so a failing test cannot hang.
  std::future<Json> start(std::string via, std::chrono::milliseconds wait = 20s,
                          session::Session* on = nullptr) {
    // The shared pointer keeps the promise alive after start returns and keeps the lambda
    // copyable, which a captured std::promise would not. The callback may run only once, since a
    // second set_value throws.
    auto promise = std::make_shared<std::promise<Json>>();
    auto answer = promise->get_future();
    session::web_sign_in(
        app, *opener, on ? *on : session, via,
        [promise](Json value) { promise->set_value(std::move(value)); }, shell::show_main_window,
        wait);
    return answer;
  }
  // A sign-in's answer, waited for.
  Json sign_in(std::string via, std::chrono::milliseconds wait = 20s) {
    auto answer = start(via, wait);
    // 30s is longer than the default wait of 20s, so a sign-in that runs out still gives its own
    // answer here.
    EXPECT_EQ(answer.wait_for(30s), std::future_status::ready);
    return answer.get();
  }

  SignInUrl parse(const std::string& url) {
    std::smatch m;
    std::regex form(std::regex_replace(server.origin(), std::regex("[.]"), "\\.") +
                    "/web/login/app/([a-z]+)\\?proof=([A-Za-z0-9_-]+)&locale=([a-z]+)");
    EXPECT_TRUE(std::regex_match(url, m, form)) << url;
    // EXPECT_TRUE does not stop the test, so a URL that did not match yields empty fields.
    if (m.empty()) return {};
    return {m[1], m[2], m[3]};
  }

  // The index counts requests in the order the server got them; at throws if there are too few.
  Json hand_off_body(size_t index = 0) { return Json::parse(server.requests().at(index).body); }
};

// A timeout of 0ms only asks whether the answer is there already.
bool ready(std::future<Json>& result, std::chrono::milliseconds timeout = 10s) {
  return result.wait_for(timeout) == std::future_status::ready;
}

TEST_F(WebSignIn, RefusesOtherProvidersAtOnce) {
  // The slot is filled by hand first, so a refused sign-in that replaced or emptied it would make
  // the deliver_code below return false.
  auto [sender, receiver] = base::oneshot<std::optional<std::string>>();
  session.replace_pending(std::move(sender));
  for (const char* via : {"Apple", "GOOGLE", " apple", "google ", "", "github"}) {
    EXPECT_EQ(sign_in(via).dump(), R"({"data":null,"status":0})");
  }
  EXPECT_TRUE(opener->urls().empty());
  EXPECT_TRUE(session.deliver_code("still-there"));  // the slot was not touched
}

TEST_F(WebSignIn, CodeLeadsToTheHandOff) {
  auto result = start("google");
  ASSERT_TRUE(opener->wait_for_opens(1));
  SignInUrl url = parse(opener->urls().at(0));
  EXPECT_EQ(url.via, "google");
  EXPECT_EQ(url.locale, "ro");
  EXPECT_FALSE(ready(result, 0ms));

  ASSERT_TRUE(session.deliver_code("Code-123_x"));
  ASSERT_TRUE(ready(result));
  // The keys come out sorted: the server sent user before token, and the dump has token first.
  EXPECT_EQ(result.get().dump(), R"({"data":{"token":"new","user":{"name":"A"}},"status":200})");

  auto seen = server.requests().at(0);
  EXPECT_EQ(seen.method, "POST");
  EXPECT_EQ(seen.target, "/api/v1/auth/handoff");
  EXPECT_EQ(seen.header("content-type"), "application/json");
  EXPECT_EQ(seen.header("accept"), "application/json");
  Json body = hand_off_body();
  std::string secret = body.value("secret", "");
  // The secret differs from run to run, so it is taken from the body itself; the comparison then
  // pins the other fields and rules out extra ones.
  EXPECT_EQ(seen.body,
            Json({{"code", "Code-123_x"}, {"device", session::device_name()}, {"secret", secret}})
                .dump());
  EXPECT_TRUE(std::regex_match(secret, std::regex("[A-Za-z0-9_-]{43}")));
  // The proof hashes the secret's 43 characters as text, not the bytes they encode. A SHA-256
  // digest has 32 bytes, or 256 bits, which takes 43 base64url characters of 6 bits without
  // padding.
  EXPECT_EQ(url.proof, base::base64url_encode(base::sha256(secret)));
  EXPECT_EQ(url.proof.size(), 43u);

  // The main window came up before the hand-off left.
  std::vector<std::string> expected{"unminimize main", "show main", "focus main"};
  std::lock_guard lock(hand_off_mutex);
  EXPECT_EQ(calls_at_hand_off.at(0), expected);
  EXPECT_FALSE(session.cancel_pending());
}

TEST_F(WebSignIn, EachCallHasItsOwnSecret) {
  std::vector<std::string> proofs, secrets;
  for (int i = 0; i < 2; ++i) {
    auto result = start("apple");
    // Opens are counted over the whole test, so the second round waits for 2 and reads URL and
    // request at index 1.
    ASSERT_TRUE(opener->wait_for_opens(size_t(i + 1)));
    proofs.push_back(parse(opener->urls().at(size_t(i))).proof);
    ASSERT_TRUE(session.deliver_code("c"));
    ASSERT_TRUE(ready(result));
    secrets.push_back(hand_off_body(size_t(i)).value("secret", ""));
  }
  EXPECT_NE(proofs[0], proofs[1]);
  EXPECT_NE(secrets[0], secrets[1]);
}

TEST_F(WebSignIn, CancelEndsTheWaitWithMinusOne) {
  auto result = start("google");
  ASSERT_TRUE(opener->wait_for_opens(1));
  EXPECT_TRUE(session.cancel_pending());
  ASSERT_TRUE(ready(result));
  EXPECT_EQ(result.get().dump(), R"({"data":null,"status":-1})");
  EXPECT_FALSE(session.deliver_code("late"));
  // A cancelled sign-in has no code to exchange, so no hand-off goes out.
  EXPECT_EQ(server.requests().size(), 0u);
}

TEST_F(WebSignIn, ANewerCallReplacesTheWaitingOne) {
  auto first = start("google");
  ASSERT_TRUE(opener->wait_for_opens(1));
  auto second = start("apple");
  // The first sign-in is answered because the second took over its slot, without any code or
  // cancel.
  ASSERT_TRUE(ready(first));
  EXPECT_EQ(first.get().dump(), R"({"data":null,"status":-1})");
  ASSERT_TRUE(opener->wait_for_opens(2));
  EXPECT_FALSE(ready(second, 0ms));

  ASSERT_TRUE(session.deliver_code("for-second"));
  ASSERT_TRUE(ready(second));
  EXPECT_EQ(second.get()["status"], 200);
  // Index 0 is the second sign-in's hand-off, as the replaced one sent nothing.
  EXPECT_EQ(hand_off_body().value("code", ""), "for-second");
}

TEST_F(WebSignIn, WaitRunsOutWithMinusOneAndEmptiesTheSlot) {
  auto start_time = std::chrono::steady_clock::now();
  EXPECT_EQ(sign_in("apple", 200ms).dump(), R"({"data":null,"status":-1})");
  // Only the lower bound is checked, since a busy machine may take longer.
  EXPECT_GE(std::chrono::steady_clock::now() - start_time, 200ms);
  EXPECT_FALSE(session.deliver_code("too-late"));
}

TEST_F(WebSignIn, WaitCountsFromTheBrowserOpening) {
  // The opener takes longer than the whole wait; the code sent after it
  // answered still arrives in time.
  opener->on_open = [](const std::string&) { std::this_thread::sleep_for(300ms); };
  auto result = start("apple", 2000ms);
  ASSERT_TRUE(opener->wait_for_opens(1));
  ASSERT_TRUE(session.deliver_code("in-time"));
  ASSERT_TRUE(ready(result));
  EXPECT_EQ(result.get()["status"], 200);
}

// Status 0 sets a browser that did not open apart from a cancelled or expired wait, which answers
// -1.
TEST_F(WebSignIn, BrowserThatFailsToOpenAnswersZero) {
  opener->succeed = false;
  EXPECT_EQ(sign_in("google").dump(), R"({"data":null,"status":0})");
  EXPECT_FALSE(session.cancel_pending());
}

TEST_F(WebSignIn, LinkWhileTheOpenerIsAtWork) {
  // The code arrives before the opener has returned, so the slot must be filled before the opener
  // is called.
  opener->on_open = [this](const std::string&) { session.deliver_code("early"); };
  EXPECT_EQ(sign_in("google")["status"], 200);
  EXPECT_EQ(hand_off_body().value("code", ""), "early");

  // The hook still delivers a code, but the failed opening decides the answer: the request count
  // stays at 1 from the first sign-in.
  opener->succeed = false;
  EXPECT_EQ(sign_in("google").dump(), R"({"data":null,"status":0})");
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(WebSignIn, LocaleIsTakenBeforeTheBrowserOpens) {
  session.set_lang("en");
  store_token("old-token");
  auto result = start("google");
  ASSERT_TRUE(opener->wait_for_opens(1));
  // The language changes between opening and hand-off: the URL keeps en, while the request's
  // header is built later and says ro.
  session.set_lang("ro");
  ASSERT_TRUE(session.deliver_code("c"));
  ASSERT_TRUE(ready(result));
  EXPECT_EQ(parse(opener->urls().at(0)).locale, "en");
  auto seen = server.requests().at(0);
  EXPECT_EQ(seen.header("accept-language"), "ro");
  EXPECT_EQ(seen.header("authorization"), "Bearer old-token");
}

TEST_F(WebSignIn, HandOffFailuresEndInTheEnvelope) {
  server.set_handler([](const auto&) { return Reply::json(400, R"({"message":"bad code"})"); });
  auto result = start("google");
  ASSERT_TRUE(opener->wait_for_opens(1));
  session.deliver_code("c");
  ASSERT_TRUE(ready(result));
  EXPECT_EQ(result.get().dump(), R"({"data":{"message":"bad code"},"status":400})");

  // Nothing listens on this port, so the hand-off gets no HTTP response and ends with status 0
  // instead of a server's status.
  std::string base = "http://127.0.0.1:" + std::to_string(testing_support::unused_port());
  session::Session offline(testing_support::make_client(), {base + "/api/v1", base});
  auto lost = start("apple", 20s, &offline);
  // Both sessions share the opener, so this sign-in's open is the second.
  ASSERT_TRUE(opener->wait_for_opens(2));
  offline.deliver_code("c");
  ASSERT_TRUE(ready(lost));
  EXPECT_EQ(lost.get().dump(), R"({"data":null,"status":0})");
}

}  // namespace

namespace {

// The end of the program while a sign-in waits and a request is in flight:
// both are answered, and nothing touches Session once it is gone.
TEST_F(WebSignIn, EndOfTheProgramAnswersWhatWaitsAndLeavesSessionAlone) {
  // The server takes the request but does not reply, which keeps it in flight until the session
  // ends.
  server.set_handler([](const auto&) {
    Reply reply;
    reply.mode = Reply::Mode::kNoAnswer;
    return reply;
  });
  auto ending = std::make_unique<session::Session>(
      testing_support::make_client(),
      session::Endpoints{server.origin() + "/api/v1", server.origin() + "/web"});
  auto waiting = start("google", 20s, ending.get());
  ASSERT_TRUE(opener->wait_for_opens(1));
  auto promise = std::make_shared<std::promise<Json>>();
  auto request = promise->get_future();
  session::api(*ending, "GET", "/slow", std::nullopt,
               [promise](Json value) { promise->set_value(std::move(value)); });
  // Without this wait the session could end before the request had left.
  ASSERT_TRUE(server.wait_for_requests(1));

  ending.reset();
  // With 0ms there is no waiting, so both answers must have been given by the time the destructor
  // returned.
  ASSERT_TRUE(ready(waiting, 0ms));
  EXPECT_EQ(waiting.get().dump(), R"({"data":null,"status":-1})");
  ASSERT_TRUE(ready(request, 0ms));
  EXPECT_EQ(request.get().dump(), R"({"data":null,"status":0})");
}

}  // namespace
