/*
 * Checks the two preferences, the quick shortcut and the start at login, through the set_pref and
 * prefs commands and the functions beneath them. The shortcut setting lives in a JSON file and the
 * login start in its own service; set_pref changes one and answers with the state of both. The
 * tests also look at the raw file and the fake shortcut service, because the stored setting and
 * the live registration can part ways when a write fails.
 */
#include "shell/prefs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "shell/dispatcher.h"
#include "support/private_mount.h"
#include "support/session_test_env.h"
#include "support/shell_fakes.h"

namespace {

using base::Json;

struct Prefs : testing_support::ShellFixture {
  // Plants content as raw bytes, so that broken JSON and invalid UTF-8 can be tested as well.
  void store(const std::string& content) {
    std::filesystem::create_directories(prefs_file().parent_path());
    std::ofstream(prefs_file(), std::ios::binary) << content;
  }
  std::string stored() {
    std::ifstream in(prefs_file(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Reads the answer without waiting, so it suits commands that answer before invoke_handler
  // returns. A rejection comes back as an object with the key "rejected" and no answer as a plain
  // string, so neither can pass for the real state.
  Json call(const std::string& name, Json args) {
    auto responder = std::make_shared<testing_support::FakeResponder>();
    shell::invoke_handler(app, testing_support::make_invocation(name, std::move(args), responder));
    if (auto rejected = responder->rejected()) return Json{{"rejected", *rejected}};
    return responder->resolved().value_or(Json("unanswered"));
  }
};

TEST_F(Prefs, OnlyAStoredFalseSwitchesTheShortcutOff) {
  EXPECT_TRUE(shell::hotkey_enabled());  // no file
  // The shortcut is on unless the file is one valid JSON object whose exact key "hotkey" holds the
  // boolean false. Damage anywhere voids the whole file: a missing closing brace, a stray byte
  // after the object or a bad byte in another string all leave the shortcut on.
  struct {
    const char* content;
    bool enabled;
  } cases[] = {
      {"{\"hotkey\":false}", false},
      {" {\n \"other\": 1,\n \"hotkey\" : false , \"x\":[true]\n}\n", false},
      {"{\"hotkey\":true}", true},
      {"[false]", true},
      {"false", true},
      {"0", true},
      {"\"false\"", true},
      {"{\"hotkey\":\"false\"}", true},
      {"{\"hotkey\":null}", true},
      {"{\"hotkey\":0}", true},
      {"{\"Hotkey\":false}", true},
      {"", true},
      {"{\"hotkey\":false", true},
      {"{\"hotkey\":false}\xff", true},
      {"{\"hotkey\":false,\"s\":\"\xc3\x28\"}", true},
  };
  for (const auto& c : cases) {
    store(c.content);
    EXPECT_EQ(shell::hotkey_enabled(), c.enabled) << c.content;
  }
  std::filesystem::remove(prefs_file());
  // A directory in the file's place counts as no stored setting.
  std::filesystem::create_directory(prefs_file());
  EXPECT_TRUE(shell::hotkey_enabled());
}

TEST_F(Prefs, WritesTheCompactOneKeyObject) {
  // The old text is longer than the new, so a write that did not cut the file short would leave a
  // tail behind. The other key is dropped too, not merged.
  store("{\"hotkey\":true,\"other\":\"a much longer text than the new one\"}");
  EXPECT_EQ(call("set_pref", Json{{"name", "hotkey"}, {"on", false}}).dump(),
            R"({"autostart":false,"hotkey":false})");
  EXPECT_EQ(stored(), "{\"hotkey\":false}");
  EXPECT_EQ(stored().size(), 16u);
  // Switching off also gives the live shortcut back, with a single unregister call.
  EXPECT_TRUE(shortcuts->held.empty());
  EXPECT_EQ(shortcuts->calls, (std::vector<std::string>{"unregister"}));

  EXPECT_EQ(call("set_pref", Json{{"name", "hotkey"}, {"on", true}}).dump(),
            R"({"autostart":false,"hotkey":true})");
  EXPECT_EQ(stored(), "{\"hotkey\":true}");
  EXPECT_EQ(shortcuts->held.size(), 1u);
  EXPECT_EQ(shortcuts->held[0], shell::kQuickShortcut);
}

TEST_F(Prefs, FileIsCreatedWithTheUmaskDefault) {
  // A umask of 022 takes the write bits for group and others from 0666, which leaves 0644. It is
  // put back before the ASSERT below, which could end the test early.
  mode_t old = umask(022);
  call("set_pref", Json{{"name", "hotkey"}, {"on", false}});
  umask(old);
  struct stat info {};
  ASSERT_EQ(stat(prefs_file().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0644u);
}

TEST_F(Prefs, ASymlinkAtThePathIsReplacedNotWrittenThrough) {
  auto elsewhere = home.path() / "elsewhere";
  std::ofstream(elsewhere) << "keep";
  std::filesystem::create_directories(prefs_file().parent_path());
  // A write that followed the link would change "keep" and leave the link standing; both are
  // checked below.
  std::filesystem::create_symlink(elsewhere, prefs_file());
  call("set_pref", Json{{"name", "hotkey"}, {"on", false}});
  std::ifstream in(elsewhere);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "keep");
  EXPECT_FALSE(std::filesystem::is_symlink(prefs_file()));
  EXPECT_EQ(stored(), "{\"hotkey\":false}");
}

// A full disk keeps the old content whole; the answer shows what the file says.
TEST_F(Prefs, AFullDiskKeepsTheOldFile) {
  auto dir = prefs_file().parent_path();
  std::filesystem::create_directories(dir);
  // Checks within the lambda go into the report, and their failures come back as text; an empty
  // text means that they passed.
  std::string failures =
      testing_support::in_private_mounts([&](testing_support::ChildReport& report) {
        // 16 << 10 makes a file system of 16384 bytes, small enough to fill quickly.
        if (!testing_support::mount_tmpfs(dir, 16 << 10)) return report.check(false, "no tmpfs");
        // Stored before the filler takes the room, so that there is old content to keep.
        store("{\"hotkey\":false}");
        testing_support::fill(dir / "filler");
        Json answer = call("set_pref", Json{{"name", "hotkey"}, {"on", true}});
        // On was asked for, yet the answer says false, because the failed write left the old
        // setting in the file.
        report.check(answer == Json{{"autostart", false}, {"hotkey", false}},
                     "answer " + answer.dump());
        report.check(stored() == "{\"hotkey\":false}", "file now holds " + stored());
        report.check(
            testing_support::names_in(dir) == std::vector<std::string>{"filler", "prefs.json"},
            "a temporary file is left");
      });
  EXPECT_EQ(failures, "");
}

TEST_F(Prefs, RegisteringTwiceIsIgnoredAndStaysOnce) {
  // Registered directly, so that set_pref meets a shortcut which is already held.
  shortcuts->register_shortcut(shell::kQuickShortcut);
  EXPECT_EQ(call("set_pref", Json{{"name", "hotkey"}, {"on", true}})["hotkey"], true);
  EXPECT_EQ(shortcuts->held.size(), 1u);
}

TEST_F(Prefs, AWriteThatFailsStillChangesTheRegistration) {
  std::filesystem::create_directories(prefs_file());  // a directory in the file's place
  shortcuts->register_shortcut(shell::kQuickShortcut);
  // Off was asked for and true comes back: with nothing readable stored, the default applies. The
  // shortcut is released all the same, so here the answer and the registration differ.
  EXPECT_EQ(call("set_pref", Json{{"name", "hotkey"}, {"on", false}})["hotkey"], true);
  EXPECT_TRUE(shortcuts->held.empty());
}

TEST_F(Prefs, WithoutAConfigurationDirectory) {
  testing_support::ScopedEnv no_home("HOME", "");
  testing_support::ScopedEnv relative("XDG_CONFIG_HOME", "relative/dir");
  // HOME empty falls back to the password entry: point XDG at a file instead.
  std::ofstream(home.path() / "file") << "x";
  // No directory can be made beneath a regular file, so there is no preferences path; being
  // absolute, the value also keeps the home directory out of play.
  testing_support::ScopedEnv blocked("XDG_CONFIG_HOME", (home.path() / "file").string());
  EXPECT_FALSE(shell::prefs_path().has_value());
  EXPECT_TRUE(shell::hotkey_enabled());
  shortcuts->register_shortcut(shell::kQuickShortcut);
  // As with a failed write, the answer falls back to the default while the shortcut is let go.
  EXPECT_EQ(call("set_pref", Json{{"name", "hotkey"}, {"on", false}})["hotkey"], true);
  EXPECT_TRUE(shortcuts->held.empty());
}

TEST_F(Prefs, AutostartGoesToTheLoginStartServiceOnly) {
  // Stored first to show that an autostart change leaves these bytes alone.
  store("{\"hotkey\":false}");
  EXPECT_EQ(call("set_pref", Json{{"name", "autostart"}, {"on", true}}).dump(),
            R"({"autostart":true,"hotkey":false})");
  EXPECT_TRUE(login_start->enabled);
  EXPECT_EQ(stored(), "{\"hotkey\":false}");
  call("set_pref", Json{{"name", "autostart"}, {"on", false}});
  EXPECT_FALSE(login_start->enabled);
  // A login service that fails reads as off and does not spoil the rest of the answer.
  login_start->fail = true;
  EXPECT_EQ(call("prefs", Json::object())["autostart"], false);
}

TEST_F(Prefs, OtherNamesChangeNothing) {
  // Names are matched exactly. An unknown one is not an error: it gets the current state as its
  // answer, and nothing is written or registered.
  for (const char* name : {"HOTKEY", "Autostart", "", "hotkey "}) {
    EXPECT_EQ(call("set_pref", Json{{"name", name}, {"on", false}}).dump(),
              R"({"autostart":false,"hotkey":true})")
        << name;
  }
  EXPECT_FALSE(std::filesystem::exists(prefs_file()));
  EXPECT_TRUE(shortcuts->calls.empty());
  // A null or absent value is rejected while decoding, before the file or the shortcut is touched.
  EXPECT_TRUE(call("set_pref", Json{{"name", "hotkey"}, {"on", nullptr}}).contains("rejected"));
  EXPECT_TRUE(call("set_pref", Json{{"name", "hotkey"}}).contains("rejected"));
  EXPECT_FALSE(std::filesystem::exists(prefs_file()));
  EXPECT_TRUE(shortcuts->calls.empty());
}

}  // namespace
