/*
 * Drives the shell's command dispatcher with hand-made invocations and checks what comes back
 * through the responder. A call goes by name into invoke_handler, its JSON arguments are decoded,
 * and the responder is resolved or rejected, for network commands only after the dispatcher has
 * returned. The calls of one test share an app, a session and a set of fakes, so side effects are
 * read from those or from the token file. An unknown name shows in the return value alone.
 */
#include "shell/dispatcher.h"

#include <gtest/gtest.h>

#include "session/sign_in.h"
#include "session/token_file.h"
#include "shell/args.h"
#include "support/shell_fakes.h"

namespace {

using base::Json;
using testing_support::FakeResponder;
using testing_support::make_invocation;

struct Dispatcher : testing_support::ShellFixture {
  // Runs one call and waits for its answer.
  std::shared_ptr<FakeResponder> call(const std::string& name, Json args) {
    // Shared, because a command may answer from its own task while this function still waits on
    // the same object.
    auto responder = std::make_shared<FakeResponder>();
    bool handled =
        shell::invoke_handler(app, make_invocation(name, std::move(args), responder), origins);
    // EXPECT and not ASSERT, since a fatal assertion needs a function that returns void.
    EXPECT_TRUE(handled) << name;
    EXPECT_TRUE(responder->wait()) << name << " was not answered";
    return responder;
  }
  // Passed in place of the build's own origins, so that the URL rows hold whatever the build is
  // set to.
  shell::Origins origins{"https://app.example.test", "https://site.example.test"};
};

TEST_F(Dispatcher, UnknownNamesAreNotHandledAndNotAnswered) {
  for (const char* name : {"API", "Api", "api ", " api", "", "set-lang", "prefs\n"}) {
    // Names match exactly: no folding of case, no trimming, and no dash for an underscore.
    auto responder = std::make_shared<FakeResponder>();
    EXPECT_FALSE(shell::invoke_handler(app, make_invocation(name, Json::object(), responder)))
        << name;
    EXPECT_FALSE(responder->answered()) << name;
  }
}

// One row: a command, its arguments as JSON text, and the key that the error has to name.
struct DecodeCase {
  const char* command;
  const char* args;
  const char* bad_key;  // null: the call is accepted
};

// Every case here is answered without the network.
const DecodeCase kDecodeCases[] = {
    {"set_lang", R"({})", "lang"},
    {"set_lang", R"({"lang":5})", "lang"},
    {"set_lang", R"({"lang":null})", "lang"},
    {"set_lang", R"({"lang":"xx","other":1})", nullptr},
    {"open_url", R"({"url":["https://x"]})", "url"},
    {"set_token", R"({})", nullptr},
    {"set_token", R"({"token":null})", nullptr},
    {"set_token", R"({"token":7})", "token"},
    {"quick_size", R"({"height":"200"})", "height"},
    {"quick_size", R"({"height":-3.5})", nullptr},
    {"quick_size", R"({"height":true})", "height"},
    {"set_pref", R"({"name":"x"})", "on"},
    {"set_pref", R"({"name":"x","on":null})", "on"},
    {"set_pref", R"({"name":"x","on":1})", "on"},
    {"set_pref", R"({"on":true})", "name"},
    {"set_pref", R"({"name":1,"on":"no"})", "name"},
    {"tray_update", R"({"rgba":[0,255],"size":1,"tooltip":"t","labels":[]})", nullptr},
    {"tray_update", R"({"rgba":[256],"size":1,"tooltip":"t","labels":[]})", "rgba"},
    {"tray_update", R"({"rgba":[-1],"size":1,"tooltip":"t","labels":[]})", "rgba"},
    {"tray_update", R"({"rgba":[1.5],"size":1,"tooltip":"t","labels":[]})", "rgba"},
    {"tray_update", R"({"rgba":"abc","size":1,"tooltip":"t","labels":[]})", "rgba"},
    {"tray_update", R"({"rgba":[],"size":-1,"tooltip":"t","labels":[]})", "size"},
    {"tray_update", R"({"rgba":[],"size":2.5,"tooltip":"t","labels":[]})", "size"},
    {"tray_update", R"({"rgba":[],"size":4294967296,"tooltip":"t","labels":[]})", "size"},
    {"tray_update", R"({"rgba":[],"size":4294967295,"tooltip":"t","labels":[]})", nullptr},
    {"tray_update", R"({"rgba":[],"size":1,"labels":[]})", "tooltip"},
    {"tray_update", R"({"rgba":[],"size":1,"tooltip":"t","labels":["a",2]})", "labels"},
    {"tray_update", R"({"rgba":[256],"size":-1})", "rgba"},
    {"photo", R"({"id":-1})", "id"},
    {"photo", R"({"id":1.5})", "id"},
    {"photo", R"({"id":"1"})", "id"},
    {"api", R"({"method":"GET"})", "path"},
    {"api", R"({"path":"/day"})", "method"},
    {"api", R"({"method":"GET","path":""})", nullptr},
    {"chat_send", R"({"photo":"AAAA"})", "body"},
    {"chat_send", R"({"body":"x","photo":5})", "photo"},
    {"chat_send", R"({"body":"x","photo":"not base64!"})", nullptr},
    {"web_sign_in", R"({"via":null})", "via"},
    {"web_sign_in", R"({"via":"github"})", nullptr},
};

// Decoding stops at the first bad key in the command's fixed order: with rgba [256] and size -1
// the error names rgba, although size is wrong too and tooltip is absent. Extra keys are ignored.
// For size, 4294967295 passes and 4294967296, the first value past 32 bits, does not.
TEST_F(Dispatcher, DecodesArgumentsStrictlyInTableOrder) {
  for (const auto& c : kDecodeCases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.args);
    auto responder = call(c.command, Json::parse(c.args));
    // Accepted means only that the types were right: an unknown language or a photo that is not
    // base64 still resolves.
    if (c.bad_key == nullptr) {
      EXPECT_TRUE(responder->resolved().has_value()) << responder->rejected().value_or("");
      continue;
    }
    ASSERT_TRUE(responder->rejected().has_value());
    std::string error = *responder->rejected();
    // Searched with its backticks, so that a short key such as "on" cannot match inside another
    // word.
    EXPECT_NE(error.find("`" + std::string(c.bad_key) + "`"), std::string::npos) << error;
    EXPECT_NE(error.find("`" + std::string(c.command) + "`"), std::string::npos) << error;
  }
}

TEST_F(Dispatcher, MissingKeyReasonSaysSo) {
  auto responder = call("set_lang", Json::object());
  // The table above looks only for the two quoted names; this pins the full wording.
  EXPECT_EQ(*responder->rejected(),
            "invalid argument `lang` of command `set_lang`: command set_lang missing required "
            "key lang");
}

TEST_F(Dispatcher, NetworkCommandsAnswerFromTheirTask) {
  // Decoding failures and refused inputs both come back after the dispatcher returned.
  auto rejected = call("api", Json{{"method", "GET"}});
  EXPECT_TRUE(rejected->rejected().has_value());

  // The path lacks its leading slash. A refused input resolves with status 0 and null data, while
  // a decoding failure rejects, so a caller has to deal with both.
  auto envelope = call("api", Json{{"method", "GET"}, {"path", "day"}});
  EXPECT_EQ(envelope->resolved()->dump(), R"({"data":null,"status":0})");
  EXPECT_EQ(call("web_sign_in", Json{{"via", "Apple"}})->resolved()->dump(),
            R"({"data":null,"status":0})");
}

TEST_F(Dispatcher, SetLangTakesOnlyTheTwoLanguages) {
  for (const char* lang : {"RO", "ro-RO", "fr", "", "En"}) {
    // A refused language resolves with null like an accepted one, so only the session tells
    // whether it was taken.
    EXPECT_EQ(call("set_lang", Json{{"lang", lang}})->resolved(), Json()) << lang;
    EXPECT_EQ(session->lang(), "ro") << lang;
  }
  call("set_lang", Json{{"lang", "en"}});
  EXPECT_EQ(session->lang(), "en");
  // A rejected call must leave the language alone as well.
  call("set_lang", Json{{"lang", 1}});
  EXPECT_EQ(session->lang(), "en");
}

TEST_F(Dispatcher, OpenUrlOpensOnlyUnderTheTwoOrigins) {
  // The comparison is on the text and needs the slash after the origin. That is why a bare origin
  // fails, and why a longer host that merely begins like an allowed one fails too. Upper case in
  // the scheme and a leading blank are not forgiven.
  struct {
    const char* url;
    bool opens;
  } cases[] = {
      {"https://app.example.test/login", true},
      {"https://app.example.test/", true},
      {"https://site.example.test/privacy?x=1", true},
      {"https://app.example.test", false},
      {"http://app.example.test/login", false},
      {"https://app.example.test:8443/", false},
      {"https://site.example.testing/", false},
      {"https://site.example.test.evil.test/", false},
      {"HTTPS://app.example.test/", false},
      {" https://app.example.test/", false},
      {"javascript:alert(1)", false},
  };
  for (const auto& c : cases) {
    // The opener's list outlives a row; clearing it lets the size below speak for this URL alone.
    opener->opened.clear();
    EXPECT_EQ(call("open_url", Json{{"url", c.url}})->resolved(), Json()) << c.url;
    EXPECT_EQ(opener->opened.size(), c.opens ? 1u : 0u) << c.url;
    if (c.opens) {
      EXPECT_EQ(opener->opened[0], c.url);
    }
  }
}

TEST_F(Dispatcher, OriginsDefaultToTheBuildSettings) {
  auto built = shell::Origins::from_build();
  EXPECT_TRUE(shell::url_allowed(built.web + "/x", built));
  EXPECT_TRUE(shell::url_allowed(built.site + "/", built));
  // The slash is required for the built-in origins too.
  EXPECT_FALSE(shell::url_allowed(built.web, built));
}

TEST_F(Dispatcher, SetTokenAndHasToken) {
  EXPECT_EQ(call("has_token", Json::object())->resolved(), Json(false));
  call("set_token", Json{{"token", "  abc  "}});
  EXPECT_EQ(call("has_token", Json::object())->resolved(), Json(true));
  EXPECT_EQ(::session::read_token_file().text, "abc");
  // An empty token and null both end as not signed in. The token "t" is stored in between so that
  // null has something to remove.
  call("set_token", Json{{"token", ""}});
  EXPECT_EQ(call("has_token", Json::object())->resolved(), Json(false));
  call("set_token", Json{{"token", "t"}});
  call("set_token", Json{{"token", nullptr}});
  EXPECT_EQ(call("has_token", Json::object())->resolved(), Json(false));
  EXPECT_FALSE(std::filesystem::exists(home.token_file()));
}

TEST_F(Dispatcher, QuickHideAndShowMain) {
  app.window("quick").visible = true;
  EXPECT_EQ(call("quick_hide", Json::object())->resolved(), Json());
  EXPECT_FALSE(app.window("quick").visible);
  // Hiding is silent: no event is emitted.
  EXPECT_TRUE(app.events.empty());

  app.window("main").minimized = true;
  // Drops what was recorded so far, so that the list below belongs to show_main alone.
  app.clear_calls();
  EXPECT_EQ(call("show_main", Json::object())->resolved(), Json());
  // The order counts: a minimized window is restored before it is shown and given the focus.
  EXPECT_EQ(app.calls(), (std::vector<std::string>{"unminimize main", "show main", "focus main"}));

  // With the quick window gone, both commands still resolve, having nothing to act on.
  app.windows.erase("quick");
  EXPECT_EQ(call("quick_hide", Json::object())->resolved(), Json());
  EXPECT_EQ(call("quick_size", Json{{"height", 300}})->resolved(), Json());
}

TEST(QuickSize, PhysicalSizeIsClampedScaledAndRounded) {
  // The height is held between 140 and 564, then height and width are multiplied by the scale and
  // rounded. So 141 at 1.5 is 211.5, which gives 212, beside a width of 732 * 1.5 = 1098. A scale
  // of zero or less gives 0 for both, and a product too large for 32 bits stops at 4294967295.
  struct {
    double height, scale;
    uint32_t width, physical;
  } cases[] = {
      {100, 1, 732, 140},
      {1000, 1, 732, 564},
      {140, 1, 732, 140},
      {563.4, 1, 732, 563},
      {200.5, 1, 732, 201},
      {141, 1.5, 1098, 212},
      {300, 2, 1464, 600},
      {-50, 1, 732, 140},
      {300, 0, 0, 0},
      {300, -1, 0, 0},
      {200, 1e10, 4294967295u, 4294967295u},
  };
  for (const auto& c : cases) {
    auto [width, height] = shell::quick_physical_size(c.height, c.scale);
    EXPECT_EQ(width, c.width) << c.height << " at " << c.scale;
    EXPECT_EQ(height, c.physical) << c.height << " at " << c.scale;
  }
}

TEST_F(Dispatcher, QuickSizeUsesTheWindowScaleOrOne) {
  app.window("quick").scale = 2.0;
  call("quick_size", Json{{"height", 100}});
  // 100 is raised to 140 before scaling, hence 280 and not 200.
  EXPECT_EQ(app.window("quick").inner_size, std::make_pair(1464u, 280u));
  // A window that cannot tell its scale is treated as scale 1, so 141.5 becomes 142.
  app.window("quick").scale = std::nullopt;
  call("quick_size", Json{{"height", 141.5}});
  EXPECT_EQ(app.window("quick").inner_size, std::make_pair(732u, 142u));
}

TEST_F(Dispatcher, CancelSignInEndsTheWaitWithoutACode) {
  // With nobody waiting, a cancel still resolves with null instead of failing.
  EXPECT_EQ(call("cancel_sign_in", Json::object())->resolved(), Json());
  auto [sender, receiver] = base::oneshot<std::optional<std::string>>();
  session->replace_pending(std::move(sender));
  call("cancel_sign_in", Json::object());
  auto got = receiver.recv_until(std::chrono::steady_clock::now() + std::chrono::seconds(5));
  ASSERT_EQ(got.status, base::RecvStatus::kValue);
  // Two optionals are nested here: the outer one holds the message that arrived, the inner one is
  // the code, which a cancel leaves empty.
  EXPECT_FALSE(got.value->has_value());
  EXPECT_FALSE(session->cancel_pending());
}

TEST_F(Dispatcher, DeviceNameIsAString) {
  // The name depends on the machine, so only its type and that it is not empty can be checked.
  auto answer = call("device_name", Json::object())->resolved();
  ASSERT_TRUE(answer->is_string());
  EXPECT_FALSE(answer->get<std::string>().empty());
}

}  // namespace
