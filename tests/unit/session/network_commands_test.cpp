/*
 * Runs the session's commands (api, photo and chat_send) against a loopback server and compares
 * both sides: what the server recorded and what the caller got back. The sync_ helpers wait for
 * the answer, so most tests read as plain calls, and one test uses the callback forms to check the
 * thread. Input that is refused still gets an answer, and the server's request count shows that
 * nothing was sent for it. The form tests rebuild the expected body from the boundary found in the
 * request, as it differs each time.
 */
#include "session/network_commands.h"

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <regex>
#include <thread>
#include <utility>

#include "base/base64.h"
#include "support/session_test_env.h"

namespace {

using namespace std::chrono_literals;
using base::Json;
using testing_support::Reply;

// What a caller gets when no HTTP answer exists: status 0 and null data. The text can be compared
// exactly because keys are written in sorted order.
constexpr const char* kNoAnswer = R"({"data":null,"status":0})";

struct Commands : testing_support::SessionFixture {};

TEST_F(Commands, ApiRefusesBadPathsAndMethodsWithoutSending) {
  // The first three paths do not begin with a slash, and a leading space counts against them too;
  // the last two methods are empty or hold a space.
  const std::pair<const char*, const char*> cases[] = {
      {"GET", ""}, {"GET", "me"}, {"GET", " /me"}, {"", "/me"}, {"G ET", "/me"},
  };
  for (const auto& [method, path] : cases) {
    EXPECT_EQ(testing_support::sync_api(session, method, path, std::nullopt).dump(), kNoAnswer)
        << path;
  }
  // The envelope alone could also come from a failed connection; the count proves that nothing was
  // sent.
  EXPECT_EQ(server.requests().size(), 0u);
}

TEST_F(Commands, EveryAnswerComesOnTheNetworkThread) {
  using Start = std::function<void(session::Answer)>;
  // The refused path, the refused method and the bad picture matter most here: they need no
  // exchange with the server, so answering them straight from the call would be easy, and wrong.
  const std::pair<const char*, Start> cases[] = {
      {"refused path", [&](auto done) { session::api(session, "GET", "me", std::nullopt, done); }},
      {"refused method", [&](auto done) { session::api(session, "G T", "/", std::nullopt, done); }},
      {"sent", [&](auto done) { session::api(session, "GET", "/me", std::nullopt, done); }},
      {"bad picture", [&](auto done) { session::chat_send(session, "", "@@", done); }},
      {"photo", [&](auto done) { session::photo(session, 7, done); }},
  };
  // A task posted to the client reports the id of the thread it runs on, which the answers below
  // are held against.
  std::promise<std::thread::id> network;
  session.http->post([&] { network.set_value(std::this_thread::get_id()); });
  const std::thread::id network_thread = network.get_future().get();
  // Not the caller's thread, so never inside the call either.
  for (const auto& [name, start] : cases) {
    std::promise<std::thread::id> answered;
    start([&](Json) { answered.set_value(std::this_thread::get_id()); });
    auto future = answered.get_future();
    ASSERT_EQ(future.wait_for(10s), std::future_status::ready) << name;
    EXPECT_EQ(future.get(), network_thread) << name;
  }
}

TEST_F(Commands, ApiPassesPathsThatOnlyBeginWithASlash) {
  // Only the first character is checked. A resolver could take "//me" for a host name, but the
  // count below shows that all three requests reached this server.
  for (const char* path : {"/", "//me", "/a b"}) {
    EXPECT_EQ(testing_support::sync_api(session, "GET", path, std::nullopt)["status"], 200) << path;
  }
  EXPECT_EQ(server.requests().size(), 3u);
}

TEST_F(Commands, ApiSendsTheMethodAsGiven) {
  testing_support::sync_api(session, "get", "/day", std::nullopt);
  EXPECT_EQ(server.requests().at(0).method, "get");
  EXPECT_EQ(server.requests().at(0).target, "/api/v1/day");
}

TEST_F(Commands, ApiWithoutBodySendsNoBodyAndNoType) {
  testing_support::sync_api(session, "POST", "/auth/logout", std::nullopt);
  // A JSON null counts as no body, just like nullopt, so the text "null" is not sent.
  testing_support::sync_api(session, "POST", "/auth/logout", Json(nullptr));
  for (const auto& seen : server.requests()) {
    EXPECT_EQ(seen.method, "POST");
    EXPECT_EQ(seen.body, "");
    EXPECT_FALSE(seen.header("content-type"));
  }
}

TEST_F(Commands, ApiWritesTheBodyCompactWithSortedKeys) {
  // Keys are out of order at both levels, b before a and z before c, to show that sorting reaches
  // nested objects. Letters beyond ASCII go out as they are, not as escapes.
  Json body = Json::parse(R"({"b": 1, "a": {"z": [1, {"y": "ș", "x": false}], "c": "é"}})");
  testing_support::sync_api(session, "GET", "/x", body);
  auto seen = server.requests().at(0);
  // A body is sent with GET as well; the method does not decide it.
  EXPECT_EQ(seen.method, "GET");
  EXPECT_EQ(seen.body, R"({"a":{"c":"é","z":[1,{"x":false,"y":"ș"}]},"b":1})");
  EXPECT_EQ(seen.header("content-type"), "application/json");

  // A bare string is a JSON value too and keeps its quotes on the wire.
  testing_support::sync_api(session, "POST", "/auth/email", Json("text"));
  EXPECT_EQ(server.requests().at(1).body, "\"text\"");

  // Text that is not UTF-8 is replaced, not thrown over on the worker.
  testing_support::sync_api(session, "POST", "/x", Json{{"k", "a\xff"}});
  EXPECT_EQ(server.requests().at(2).body, "{\"k\":\"a\xef\xbf\xbd\"}");
}

TEST_F(Commands, ApiPassesErrorStatusesThrough) {
  // A 401 is an answer like others here: its body arrives as data next to the status.
  server.set_handler([](const auto&) { return Reply::json(401, R"({"message":"x"})"); });
  EXPECT_EQ(testing_support::sync_api(session, "GET", "/me", std::nullopt).dump(),
            R"({"data":{"message":"x"},"status":401})");
}

TEST_F(Commands, PhotoRequestsTheIdInDecimal) {
  server.set_handler([](const auto&) { return Reply::json(200, "x"); });
  testing_support::sync_photo(session, 0);
  // The largest 64-bit unsigned value; passing it through a signed type would turn it into -1.
  testing_support::sync_photo(session, 18446744073709551615ull);
  EXPECT_EQ(server.requests().at(0).target, "/api/v1/chat/photo/0");
  EXPECT_EQ(server.requests().at(1).target, "/api/v1/chat/photo/18446744073709551615");
  EXPECT_EQ(server.requests().at(1).header("accept"), "application/json");
}

TEST_F(Commands, PhotoAnswersADataAddressOfExactlyTheBytes) {
  // The explicit length 10 is needed because a NUL sits at index 8 and would cut the text to eight
  // bytes.
  std::string png("\x89PNG\r\n\x1a\n\0\xff", 10);
  Reply picture;
  picture.headers = {{"Content-Type", "image/png"}};
  picture.body = png;
  server.set_handler([&](const auto&) { return picture; });
  // The address always says image/jpeg, even though this reply is labelled image/png.
  EXPECT_EQ(testing_support::sync_photo(session, 1),
            "data:image/jpeg;base64," + base::base64_encode(png));

  // The handler holds picture by reference, so this changes the next reply. An empty body still
  // gives an address, with nothing after the comma, and not null.
  picture.body = "";
  EXPECT_EQ(testing_support::sync_photo(session, 1), "data:image/jpeg;base64,");
}

TEST_F(Commands, PhotoFollowsRedirects) {
  // A second server listens at an address of its own, which makes it another origin for the token
  // check below.
  testing_support::LoopbackServer elsewhere([](const auto&) { return Reply::json(200, "abc"); });
  server.set_handler([&](const auto&) {
    Reply moved = Reply::redirect(302, elsewhere.origin() + "/p");
    moved.body = "<p>moved</p>";  // a redirect's own body is no answer
    return moved;
  });
  store_token("secret-token");
  // YWJj is base64 for "abc", the body of the redirect's target.
  EXPECT_EQ(testing_support::sync_photo(session, 5), "data:image/jpeg;base64,YWJj");
  // The bearer token stays with the service: another origin never sees it.
  EXPECT_EQ(server.requests().at(0).header("authorization"), "Bearer secret-token");
  EXPECT_FALSE(elsewhere.requests().at(0).header("authorization"));
}

TEST_F(Commands, PhotoIsNullOnAnyFailure) {
  // The 302 is built without a target, so there is nothing to follow and the status itself counts
  // as a failure.
  for (int status : {404, 401, 500, 302}) {
    server.set_handler([&](const auto&) { return Reply::json(status, "{}"); });
    EXPECT_TRUE(testing_support::sync_photo(session, 1).is_null()) << status;
  }
  Reply early = Reply::json(200, "0123456789");
  // The status is 200 but the connection ends before the whole body has come; part of a picture
  // must not pass for the picture.
  early.mode = Reply::Mode::kCloseEarly;
  server.set_handler([&](const auto&) { return early; });
  EXPECT_TRUE(testing_support::sync_photo(session, 1).is_null());

  std::string base = "http://127.0.0.1:" + std::to_string(testing_support::unused_port());
  session::Session offline(testing_support::make_client(), {base + "/api/v1", base});
  EXPECT_TRUE(testing_support::sync_photo(offline, 1).is_null());

  // A stored token no header can carry is no token: the picture is asked for
  // without one, and the service's refusal is null.
  size_t before = server.requests().size();
  store_token("a\rb");
  server.set_handler([&](const auto&) { return Reply::json(401, "{}"); });
  EXPECT_TRUE(testing_support::sync_photo(session, 1).is_null());
  ASSERT_EQ(server.requests().size(), before + 1);
  EXPECT_FALSE(server.requests().back().header("authorization"));
}

// The boundary from the Content-Type header; checks its form.
std::string boundary_of(const testing_support::RecordedRequest& seen) {
  std::string type = seen.header("content-type").value_or("");
  const std::string prefix = "multipart/form-data; boundary=";
  EXPECT_EQ(type.rfind(prefix, 0), 0u) << type;
  std::string boundary = type.substr(prefix.size());
  // Four groups of 16 lowercase hex digits joined by hyphens.
  EXPECT_TRUE(std::regex_match(boundary, std::regex("[0-9a-f]{16}(-[0-9a-f]{16}){3}"))) << boundary;
  return boundary;
}

// The expected bytes of the text part, ending in the line break that must stand before the next
// delimiter.
std::string text_part(const std::string& b, const std::string& text) {
  return "--" + b + "\r\nContent-Disposition: form-data; name=\"body\"\r\n\r\n" + text + "\r\n";
}

// The file name and type are fixed and do not depend on the bytes given.
std::string photo_part(const std::string& b, const std::string& bytes) {
  return "--" + b +
         "\r\nContent-Disposition: form-data; name=\"photo\"; filename=\"photo.jpg\"\r\n"
         "Content-Type: image/jpeg\r\n\r\n" +
         bytes + "\r\n";
}

TEST_F(Commands, ChatSendBuildsTheFormFromItsArguments) {
  // Fifteen bytes with a NUL at index 3, to show that the decoded picture travels as raw bytes and
  // is not cut.
  std::string jpeg("\xff\xd8\xff\0 not really", 15);
  struct Case {
    const char* name;
    std::string body;
    std::optional<std::string> photo;
    // A function, because the boundary is known only once the request has arrived.
    std::function<std::string(const std::string&)> form;
  };
  // Empty text adds no part, while text of white space is kept as it is. A missing picture and an
  // empty one differ: nullopt adds nothing, "" adds a part with no bytes. With no parts at all the
  // body is empty, without even a closing delimiter, though the header still names a boundary.
  const Case cases[] = {
      {"nothing", "", std::nullopt, [](auto&) { return std::string(); }},
      {"spaces", "  \n ", std::nullopt,
       [](auto& b) { return text_part(b, "  \n ") + "--" + b + "--\r\n"; }},
      {"text and picture", "ouă, 2", base::base64_encode(jpeg),
       [&](auto& b) { return text_part(b, "ouă, 2") + photo_part(b, jpeg) + "--" + b + "--\r\n"; }},
      {"picture only", "", base::base64_encode(jpeg),
       [&](auto& b) { return photo_part(b, jpeg) + "--" + b + "--\r\n"; }},
      {"empty picture", "", "", [](auto& b) { return photo_part(b, "") + "--" + b + "--\r\n"; }},
  };
  server.set_handler([](const auto&) { return Reply::json(201, R"({"id":7})"); });
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    EXPECT_EQ(testing_support::sync_chat_send(session, c.body, c.photo).dump(),
              R"({"data":{"id":7},"status":201})")
        << c.name;
    // Request i can be read only after the server has recorded i + 1 of them.
    ASSERT_TRUE(server.wait_for_requests(i + 1));
    auto seen = server.requests().at(i);
    EXPECT_EQ(seen.method, "POST") << c.name;
    EXPECT_EQ(seen.target, "/api/v1/chat") << c.name;
    EXPECT_EQ(seen.header("accept"), "application/json") << c.name;
    // The form goes out with its length stated, not in chunks.
    EXPECT_FALSE(seen.header("transfer-encoding")) << c.name;
    EXPECT_EQ(seen.header("content-length"), std::to_string(seen.body.size())) << c.name;
    EXPECT_EQ(seen.body, c.form(boundary_of(seen))) << c.name;
  }
}

TEST_F(Commands, ChatSendRefusesPicturesThatAreNotStrictBase64) {
  // Refused in turn for a line break, an inner space, an address prefix, the URL-safe alphabet and
  // missing padding: "Zg" would need "==".
  const char* refused[] = {"Zm9v\n", "Zm 9v", "data:image/jpeg;base64,Zm9v", "-_-_", "Zg"};
  for (const char* photo : refused) {
    EXPECT_EQ(testing_support::sync_chat_send(session, "hi", std::string(photo)).dump(), kNoAnswer)
        << photo;
  }
  EXPECT_EQ(server.requests().size(), 0u);
}

// Two sends with the same text must differ in their boundary, so it cannot be derived from the
// content.
TEST_F(Commands, ChatSendDrawsAFreshBoundaryEachTime) {
  testing_support::sync_chat_send(session, "a", std::nullopt);
  testing_support::sync_chat_send(session, "a", std::nullopt);
  auto seen = server.requests();
  EXPECT_NE(boundary_of(seen.at(0)), boundary_of(seen.at(1)));
}

}  // namespace
