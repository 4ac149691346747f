/*
 * Checks the tray through a fake app whose tray counts how often its picture and menu are set.
 * update_tray judges picture and menu separately, so a refused one leaves its count unchanged
 * while the tooltip is still set. The handler tests send menu, click, close and shortcut events
 * and read the result from window visibility, the recorded calls and the exit code.
 */
#include "shell/tray_commands.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "shell/dispatcher.h"
#include "shell/prefs.h"
#include "shell/window_events.h"
#include "support/shell_fakes.h"

namespace {

using base::Json;

struct TrayUpdate : testing_support::ShellFixture {
  std::vector<std::string> labels{"Open", "Quick", "Quit"};
  // Gives each menu item as id=text, so one comparison covers order, ids and labels.
  std::vector<std::string> menu_texts() {
    std::vector<std::string> texts;
    for (const auto& item : tray->menu->items) texts.push_back(item.id + "=" + item.text);
    return texts;
  }
};

// A picture needs size * size * 4 bytes: 64 takes 16384, and one byte more or less is refused.
// Sizes 0 and 257 are refused even though their byte counts fit the formula.
TEST_F(TrayUpdate, PictureOnlyForWellFormedSquaresUpTo256) {
  struct {
    uint32_t size;
    size_t bytes;
    bool changes;
  } cases[] = {
      {0, 0, false}, {64, 16383, false},         {64, 16384, true},           {64, 16385, false},
      {1, 4, true},  {256, 256 * 256 * 4, true}, {257, 257 * 257 * 4, false},
  };
  for (const auto& c : cases) {
    // Cleared for each case, so the checks below see only what this call did.
    tray->icon_sets = 0;
    tray->tooltip.reset();
    shell::update_tray(app, std::vector<uint8_t>(c.bytes, 7), c.size, "tip", labels);
    EXPECT_EQ(tray->icon_sets, c.changes ? 1 : 0) << c.size << "/" << c.bytes;
    if (c.changes) {
      EXPECT_EQ(tray->icon->width, c.size);
      EXPECT_EQ(tray->icon->height, c.size);
    }
    // A refused picture stops neither the tooltip nor the menu.
    EXPECT_EQ(tray->tooltip, "tip");
  }
}

// Two, four or no labels leave the menu alone, yet the empty tooltip is still set. Empty labels do
// count as labels, and the ids come from the position, not the text.
TEST_F(TrayUpdate, MenuOnlyForExactlyThreeLabels) {
  shell::update_tray(app, {}, 0, "", {"a", "b"});
  shell::update_tray(app, {}, 0, "", {"a", "b", "c", "d"});
  shell::update_tray(app, {}, 0, "", {});
  EXPECT_EQ(tray->menu_sets, 0);
  EXPECT_EQ(tray->tooltip, "");

  shell::update_tray(app, {}, 0, "t", {"", "", ""});
  ASSERT_EQ(tray->menu_sets, 1);
  EXPECT_EQ(menu_texts(), (std::vector<std::string>{"open=", "quick=", "quit="}));

  shell::update_tray(app, {}, 0, "t", labels);
  EXPECT_EQ(menu_texts(), (std::vector<std::string>{"open=Open", "quick=Quick", "quit=Quit"}));
  for (const auto& item : tray->menu->items) EXPECT_TRUE(item.enabled);
}

TEST_F(TrayUpdate, MenuThatCannotBeBuiltKeepsTheOldOne) {
  // The explicit length 3 keeps the null character inside the label; from a plain literal the
  // string would end after b.
  shell::update_tray(app, {}, 0, "t", {"a", std::string("b\0c", 3), "d"});
  EXPECT_EQ(tray->menu_sets, 0);
  EXPECT_EQ(tray->tooltip, "t");
}

TEST_F(TrayUpdate, ByteOutOfRangeRejectsTheWholeCall) {
  auto responder = std::make_shared<testing_support::FakeResponder>();
  // Four values fit a picture of size 1 and there are three labels, so 256, which no byte can
  // hold, is the only reason to reject. The call fails before any part of the tray changes.
  Json args{{"rgba", {1, 2, 256, 4}}, {"size", 1}, {"tooltip", "x"}, {"labels", labels}};
  shell::invoke_handler(app, testing_support::make_invocation("tray_update", args, responder));
  EXPECT_TRUE(responder->rejected().has_value());
  EXPECT_FALSE(tray->tooltip.has_value());
  EXPECT_EQ(tray->menu_sets, 0);
  EXPECT_EQ(tray->icon_sets, 0);
}

TEST_F(TrayUpdate, WithoutTheTrayNothingHappens) {
  testing_support::FakeApp bare;
  shell::update_tray(bare, std::vector<uint8_t>(4, 0), 1, "t", labels);
  EXPECT_FALSE(tray->tooltip.has_value());
}

// The ids matter as much as the labels, since on_tray_menu chooses its action by them.
TEST(TrayMenu, BuildsTheThreeItemsInOrder) {
  testing_support::FakeApp app;
  auto menu =
      shell::tray_menu(shell::kTrayOpenLabel, shell::kTrayQuickLabel, shell::kTrayQuitLabel);
  ASSERT_TRUE(menu.ok()) << menu.error();
  ASSERT_EQ(menu->items.size(), 3u);
  EXPECT_EQ(menu->items[0].id, "open");
  EXPECT_EQ(menu->items[0].text, "Deschide Tolvera");
  EXPECT_EQ(menu->items[1].id, "quick");
  EXPECT_EQ(menu->items[1].text, "Notare rapidă");
  EXPECT_EQ(menu->items[2].id, "quit");
  EXPECT_EQ(menu->items[2].text, "Închide Tolvera");
}

struct TrayHandlers : testing_support::ShellFixture {};

// Ids are compared exactly, so other case or a trailing space does nothing. The quick item toggles
// its window, while open shows the main one.
TEST_F(TrayHandlers, MenuItems) {
  shell::on_tray_menu(app, "open");
  EXPECT_TRUE(app.window("main").visible);
  shell::on_tray_menu(app, "quick");
  EXPECT_TRUE(app.window("quick").visible);
  shell::on_tray_menu(app, "quick");
  EXPECT_FALSE(app.window("quick").visible);
  // Drops the calls made by the valid items, so the empty list below speaks for the unknown ids
  // alone.
  app.clear_calls();
  for (const char* id : {"Quit", "OPEN", "", "quit "}) shell::on_tray_menu(app, id);
  EXPECT_TRUE(app.calls().empty());
  EXPECT_FALSE(app.exit_code.has_value());
  shell::on_tray_menu(app, "quit");
  EXPECT_EQ(app.exit_code, 0);
}

TEST_F(TrayHandlers, OnlyALeftReleaseBringsUpTheMainWindow) {
  using K = platform::TrayEventKind;
  using B = platform::MouseButton;
  using S = platform::ButtonState;
  // Each of these differs from the accepted event in just one field: the state, the button or the
  // kind.
  platform::TrayEvent ignored[] = {
      {K::Click, B::Left, S::Down},     {K::Click, B::Right, S::Up}, {K::Click, B::Middle, S::Up},
      {K::DoubleClick, B::Left, S::Up}, {K::Enter, B::Left, S::Up},  {K::Move, B::Left, S::Up},
      {K::Leave, B::Left, S::Up},
  };
  for (const auto& event : ignored) shell::on_tray_click(app, event);
  EXPECT_TRUE(app.calls().empty());
  shell::on_tray_click(app, {K::Click, B::Left, S::Up});
  EXPECT_TRUE(app.window("main").visible);
}

TEST_F(TrayHandlers, CloseOfMainIsRefusedAndHidesIt) {
  app.window("main").visible = true;
  int prevented = 0;
  // The callback stands for refusing the close, and prevented counts its uses. It stays at 1
  // below, since neither closing the quick window nor focusing the main one may be stopped.
  shell::hide_main_on_close(
      app, {"main", platform::WindowEventKind::CloseRequested, [&] { ++prevented; }});
  EXPECT_EQ(prevented, 1);
  EXPECT_FALSE(app.window("main").visible);

  app.window("quick").visible = true;
  shell::hide_main_on_close(
      app, {"quick", platform::WindowEventKind::CloseRequested, [&] { ++prevented; }});
  shell::hide_main_on_close(app,
                            {"main", platform::WindowEventKind::Focused, [&] { ++prevented; }});
  EXPECT_EQ(prevented, 1);
  EXPECT_TRUE(app.window("quick").visible);
}

TEST_F(TrayHandlers, ShortcutPressTogglesAndReleaseDoesNothing) {
  shell::on_shortcut(app, shell::kQuickShortcut, platform::ShortcutState::Pressed);
  // If the release toggled as well, the window would be hidden again by the next line.
  shell::on_shortcut(app, shell::kQuickShortcut, platform::ShortcutState::Released);
  EXPECT_TRUE(app.window("quick").visible);
  ASSERT_EQ(app.events.size(), 1u);
  EXPECT_EQ(app.events[0].event, "quick-shown");
  EXPECT_EQ(app.events[0].target, "quick");
  shell::on_shortcut(app, shell::kQuickShortcut, platform::ShortcutState::Pressed);
  EXPECT_FALSE(app.window("quick").visible);
  // Hiding sends no event, so the count is still 1 from the first press.
  EXPECT_EQ(app.events.size(), 1u);
}

// The desktop's token must reach the window before it is shown, or the focus is refused.
TEST_F(TrayHandlers, ActivationTokenReachesTheQuickWindowBeforeItShows) {
  shell::on_shortcut(app, shell::kQuickShortcut, platform::ShortcutState::Pressed, "token-1");
  EXPECT_EQ(app.window("quick").activation_token, "token-1");
  const auto& log = app.call_log;
  // Gives the position of the first matching entry, or the log's size if there is none.
  auto at = [&](const std::string& entry) {
    return std::find(log.begin(), log.end(), entry) - log.begin();
  };
  EXPECT_LT(at("activation_token quick"), at("show quick"));
  // A missing show entry would sit at the log's size and let the check above pass, so its presence
  // is checked separately.
  EXPECT_LT(at("show quick"), static_cast<long>(log.size()));
  // Hiding takes no token; a press without one hands none over.
  shell::on_shortcut(app, shell::kQuickShortcut, platform::ShortcutState::Pressed, "token-2");
  // The press with token-2 hid the window and this one shows it without a token, so token-1 from
  // the first showing remains.
  shell::on_shortcut(app, shell::kQuickShortcut, platform::ShortcutState::Pressed);
  EXPECT_EQ(app.window("quick").activation_token, "token-1");
  EXPECT_TRUE(app.window("quick").visible);
}

}  // namespace
