/*
 * Checks how a code reaches a waiting sign-in when the program is launched again or a login link
 * event comes in. The arguments of a second launch lead to the main window, the quick window or a
 * link; login_code takes the code out of a link, and the session's single slot passes it to the
 * receiver. A test has to fill that slot first, since a code that nobody waits for is dropped. The
 * last test covers the link check on the program's own launch arguments.
 */
#include "shell/second_launch.h"

#include <gtest/gtest.h>

#include "base/desktop_entry.h"
#include "platform/link_scheme.h"
#include "support/shell_fakes.h"

namespace {

using namespace std::chrono_literals;
using base::Json;

struct SecondLaunch : testing_support::ShellFixture {
  SecondLaunch() {
    // Link schemes are part of the app's managed state, so they are put there before a test body
    // handles its first launch.
    app.manage(std::make_shared<platform::LinkSchemes>(
        base::DesktopApp{"ro.tolvera.app", "Tolvera", "/usr/bin/tolvera"},
        std::vector<std::string>{"tolvera-login"}));
  }
  // Puts a waiting sign-in into the slot.
  session::CodeReceiver wait_for_code() {
    auto [sender, receiver] = base::oneshot<std::optional<std::string>>();
    session->replace_pending(std::move(sender));
    // The move is spelled out because a structured binding is not moved implicitly on return.
    return std::move(receiver);
  }
  // A timeout, a closed channel and a cancel all read as no code. The wait can be short because
  // the code is sent within the call under test.
  std::optional<std::string> received(session::CodeReceiver& receiver) {
    auto got = receiver.recv_until(std::chrono::steady_clock::now() + 10ms);
    if (got.status != base::RecvStatus::kValue) return std::nullopt;
    return *got.value;
  }
};

TEST_F(SecondLaunch, WhatEachArgumentListDoes) {
  const std::string link = "tolvera-login://cb?code=abc";
  // "--quick" wins over a link, whose code is then dropped. A link delivers only as the sole
  // argument after the program path, but its exact lower-case prefix keeps the main window hidden
  // even when no code comes of it, as with "--other" behind it. The upper-case link does both: its
  // code arrives and the main window is shown.
  struct {
    std::vector<std::string> args;
    bool main_shown;
    bool quick_toggled;
    const char* delivered;
  } cases[] = {
      {{"tolvera"}, true, false, nullptr},
      {{"tolvera", "--hidden"}, true, false, nullptr},
      {{"tolvera", "--quick"}, false, true, nullptr},
      {{"--quick"}, false, true, nullptr},
      {{"tolvera", "--Quick"}, true, false, nullptr},
      {{"tolvera", "--quick", link}, false, true, nullptr},
      {{"tolvera", link}, false, false, "abc"},
      {{"tolvera", link, "--other"}, false, false, nullptr},
      {{"tolvera", "TOLVERA-LOGIN://cb?code=abc"}, true, false, "abc"},
      {{"tolvera", "tolvera-login:/"}, true, false, nullptr},
      {{"tolvera", "tolvera-login://cb"}, false, false, nullptr},
      {{"tolvera", "https://x/?code=abc"}, true, false, nullptr},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(Json(c.args).dump());
    // Both windows start hidden, so a toggle shows up as visible.
    app.windows = {{"main", {}}, {"quick", {}}};
    app.clear_calls();
    auto receiver = wait_for_code();
    shell::handle_second_launch(app, c.args, "/tmp");
    EXPECT_EQ(app.window("main").visible, c.main_shown);
    EXPECT_EQ(app.window("quick").visible, c.quick_toggled);
    auto code = received(receiver);
    EXPECT_EQ(code.has_value(), c.delivered != nullptr);
    if (c.delivered) {
      EXPECT_EQ(*code, c.delivered);
    }
    // Rows that deliver nothing leave their sender in the slot; it is taken out before the next
    // row.
    session->cancel_pending();
  }
}

TEST_F(SecondLaunch, ALinkWhileNoSignInWaitsDoesNothing) {
  // The link is valid, but without a receiver not even a window is touched.
  shell::handle_second_launch(app, {"tolvera", "tolvera-login://cb?code=abc"}, "/");
  EXPECT_TRUE(app.calls().empty());
}

TEST(LoginCode, TakesTheFirstCodePieceOnly) {
  // 200 characters is the longest code accepted; one more gives nothing.
  const std::string max(200, 'a');
  // The first piece that begins with "code=" decides, and a bad one is not passed over:
  // "code=a+b&code=valid" gives nothing. Percent escapes are not decoded, so "a%62" fails on its
  // percent sign. A fragment stays attached to the last piece: it spoils "code=ab#frag" but not
  // "code=ab&x=1#frag", where it hangs on x.
  struct {
    std::string url;
    std::optional<std::string> code;
  } cases[] = {
      {"tolvera-login://cb?code=abc", "abc"},
      {"tolvera-login://cb?x=1&code=A-z_09", "A-z_09"},
      {"tolvera-login://cb/p?a&&code=k&code=other", "k"},
      {"tolvera-login://cb?code=" + max, max},
      {"tolvera-login://cb?code=" + max + "a", std::nullopt},
      {"tolvera-login://cb?code=", std::nullopt},
      {"tolvera-login://cb?code=a%62", std::nullopt},
      {"tolvera-login://cb?code=a.b", std::nullopt},
      {"tolvera-login://cb?code=ab#frag", std::nullopt},
      {"tolvera-login://cb?code=ab&x=1#frag", "ab"},
      {"tolvera-login://cb?code=a+b&code=valid", std::nullopt},
      {"tolvera-login://cb?Code=abc", std::nullopt},
      {"tolvera-login://cb?xcode=abc", std::nullopt},
      {"tolvera-login://cb?cod", std::nullopt},
      {"tolvera-login://cb", std::nullopt},
      {"tolvera-login://code=abc", std::nullopt},
      {"other://cb?code=abc", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(shell::login_code(c.url), c.code) << c.url;
}

TEST_F(SecondLaunch, LinkEventIsAllOrNothingAndServesOneSignIn) {
  // The payload must be a JSON array in which every entry parses as a URL; a number or "not a url"
  // voids it even after a good link. A URL with another scheme or a bad code is merely skipped, so
  // the next one can still deliver.
  struct {
    const char* payload;
    const char* delivered;
  } cases[] = {
      {R"(["tolvera-login://cb?code=one"])", "one"},
      {R"(["https://x/", "tolvera-login://cb?code=two"])", "two"},
      {R"(["tolvera-login://cb?code=bad!", "tolvera-login://cb?code=next"])", "next"},
      {R"(["tolvera-login://cb?code=one", 5])", nullptr},
      {R"(["tolvera-login://cb?code=one", "not a url"])", nullptr},
      {R"("tolvera-login://cb?code=one")", nullptr},
      {R"({"url":"tolvera-login://cb?code=one"})", nullptr},
      {R"([)", nullptr},
      {R"([])", nullptr},
  };
  for (const auto& c : cases) {
    auto receiver = wait_for_code();
    shell::on_login_link(app, c.payload);
    auto code = received(receiver);
    EXPECT_EQ(code.has_value(), c.delivered != nullptr) << c.payload;
    if (c.delivered && code) {
      EXPECT_EQ(*code, c.delivered) << c.payload;
    }
    session->cancel_pending();
  }
  // Two valid links: the first takes the sender, the second finds the slot empty.
  auto receiver = wait_for_code();
  shell::on_login_link(app, R"(["tolvera-login://a?code=first","tolvera-login://b?code=second"])");
  EXPECT_EQ(received(receiver), "first");
  EXPECT_FALSE(session->cancel_pending());
  // Speaks for the rows above as well, since the call list was not cleared in between: a link
  // event touches no window.
  EXPECT_TRUE(app.calls().empty());
}

TEST(LaunchLink, OnlyProgramPathAndOneConfiguredLink) {
  std::vector<std::string> schemes{"tolvera-login"};
  // Blanks around the link are trimmed and the scheme is put in lower case before it is compared.
  EXPECT_EQ(platform::link_from_launch({"p", " Tolvera-Login://cb?code=x "}, schemes),
            "tolvera-login://cb?code=x");
  EXPECT_FALSE(platform::link_from_launch({"p"}, schemes));
  EXPECT_FALSE(platform::link_from_launch({"p", "tolvera-login://cb", "x"}, schemes));
  EXPECT_FALSE(platform::link_from_launch({"p", "https://cb/"}, schemes));
  // The scheme's name alone, without a colon, is not a link.
  EXPECT_FALSE(platform::link_from_launch({"p", "tolvera-login"}, schemes));
  // With no scheme configured, a link that passed above is refused.
  EXPECT_FALSE(platform::link_from_launch({"p", "tolvera-login://cb"}, {}));
}

}  // namespace
