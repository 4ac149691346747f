/*
 * Checks the desktop entries written for autostart and for a link scheme, inside a throw-away home
 * directory. The autostart tests enable and disable an entry, then read the file back and parse
 * its command line into arguments, so that quoting is judged by its effect and not by its
 * spelling. The link test registers a handler in a child process and asks GIO which program is now
 * the default. Both fixtures clear XDG_CONFIG_HOME first, so paths fall back to .config under the
 * home.
 */
#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <fstream>

#include "platform/autostart.h"
#include "platform/link_scheme.h"
#include "support/test_env.h"

namespace {

using testing_support::ScopedEnv;
using testing_support::TempHome;

// A file that cannot be opened reads as an empty string, so a missing entry shows up as a failed
// comparison.
std::string read(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Reads Exec= the way the desktop does: key-file unescaping, %% to %, shell-like quoting.
std::vector<std::string> exec_argv(const std::filesystem::path& entry) {
  GKeyFile* file = g_key_file_new();
  std::vector<std::string> argv;
  // A file that does not load, a missing key or a line that does not parse all leave argv empty,
  // which no expected command line matches.
  if (g_key_file_load_from_file(file, entry.c_str(), G_KEY_FILE_NONE, nullptr)) {
    gchar* exec = g_key_file_get_string(file, "Desktop Entry", "Exec", nullptr);
    std::string line = exec ? exec : "";
    g_free(exec);
    // Drops one percent sign of each pair, then steps past the one that stays so that it cannot
    // pair up again: 100%% becomes 100%, and four in a row become two.
    for (size_t at = 0; (at = line.find("%%", at)) != std::string::npos; ++at) line.erase(at, 1);
    gchar** parsed = nullptr;
    if (g_shell_parse_argv(line.c_str(), nullptr, &parsed, nullptr)) {
      for (gchar** p = parsed; *p; ++p) argv.emplace_back(*p);
      g_strfreev(parsed);
    }
  }
  g_key_file_free(file);
  return argv;
}

struct Autostart : ::testing::Test {
  TempHome home;
  // Unset for the test, so that a value from the developer's own session cannot redirect the
  // entry.
  ScopedEnv config{"XDG_CONFIG_HOME", std::nullopt};
  // Packs the characters that need escaping in an Exec line into one path: space, dollar, percent,
  // double quote, backquote and backslash.
  std::filesystem::path exe = "/opt/My $App/100% \"tol`vera\\\"";
  platform::AutostartEntry entry{{"ro.tolvera.app", "Tolvera", exe}, {"--hidden"}};
  std::filesystem::path file() const {
    return home.path() / ".config/autostart/ro.tolvera.app.desktop";
  }
};

TEST_F(Autostart, EnableWritesAnEntryThatStartsHidden) {
  EXPECT_EQ(entry.is_enabled(), false);
  ASSERT_TRUE(entry.enable());
  EXPECT_EQ(entry.entry_path(), file());
  EXPECT_EQ(entry.is_enabled(), true);
  std::string text = read(file());
  EXPECT_NE(text.find("X-GNOME-Autostart-enabled=true\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Type=Application\n"), std::string::npos) << text;
  // The awkward path must come back as one single argument, unchanged, followed by the flag.
  EXPECT_EQ(exec_argv(file()), (std::vector<std::string>{exe.string(), "--hidden"}));
  ASSERT_TRUE(entry.enable());  // again: still one entry
  EXPECT_EQ(read(file()), text);
}

TEST_F(Autostart, HiddenEntryCountsAsDisabledAndDisableRemovesIt) {
  ASSERT_TRUE(entry.enable());
  // The key is appended to the entry as written, the way a desktop can switch an entry off without
  // deleting it.
  std::ofstream(file(), std::ios::app) << "Hidden=true\n";
  EXPECT_EQ(entry.is_enabled(), false);
  EXPECT_TRUE(entry.disable());
  EXPECT_FALSE(std::filesystem::exists(file()));
  EXPECT_EQ(entry.is_enabled(), false);
  EXPECT_TRUE(entry.disable());  // nothing to remove is fine
}

TEST_F(Autostart, FollowsAnAbsoluteXdgConfigHome) {
  ScopedEnv absolute("XDG_CONFIG_HOME", (home.path() / "cfg").string());
  ASSERT_TRUE(entry.enable());
  EXPECT_TRUE(std::filesystem::exists(home.path() / "cfg/autostart/ro.tolvera.app.desktop"));
  // The XDG rules ignore a relative directory, so the path goes back to the default under the
  // home.
  ScopedEnv relative("XDG_CONFIG_HOME", "cfg");
  EXPECT_EQ(entry.entry_path(), file());
}

TEST_F(Autostart, UsesTheRunningExecutableByDefault) {
  // An empty program path stands for the executable that is running, here the test binary itself.
  platform::AutostartEntry own{{"ro.tolvera.app", "Tolvera", {}}, {"--hidden"}};
  ASSERT_TRUE(own.enable());
  EXPECT_EQ(exec_argv(file()),
            (std::vector<std::string>{base::executable_path()->string(), "--hidden"}));
}

// GIO caches the user directories at first use, so the registration runs in a
// fresh process whose HOME is the throw-away one.
struct LinkRegistration : ::testing::Test {
  TempHome home;
  ScopedEnv config{"XDG_CONFIG_HOME", std::nullopt};
};

TEST_F(LinkRegistration, WritesTheHandlerEntryAndMakesItTheDefault) {
  // The threadsafe style starts the test binary again for the child, so GIO has cached no
  // directories yet when the fixture sets up the home.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        // GIO refuses an entry whose program does not exist.
        std::filesystem::path exe = home.path() / "To lvera/tolvera";
        std::filesystem::create_directories(exe.parent_path());
        std::ofstream(exe) << "#!/bin/sh\n";
        std::filesystem::permissions(exe, std::filesystem::perms::owner_all);
        // The entry an earlier version wrote under another name goes.
        auto earlier = home.path() / ".local/share/applications/ro.tolvera.app-handler.desktop";
        std::filesystem::create_directories(earlier.parent_path());
        std::ofstream(earlier) << "[Desktop Entry]\nType=Application\nName=Tolvera\n"
                                  "Exec=tolvera %u\nMimeType=x-scheme-handler/tolvera-login;\n";
        platform::LinkSchemes links({"ro.tolvera.app", "Tolvera", exe}, {"tolvera-login"});
        auto status = links.register_with_desktop("tolvera-login");
        if (!status) {
          std::fprintf(stderr, "register: %s\n", status.error().c_str());
          // Exit code 1 means that the registration itself failed, 2 that one of the checks after
          // it did; only 0 passes.
          std::exit(1);
        }
        auto entry = home.path() / ".local/share/applications/ro.tolvera.app.desktop";
        std::string text = read(entry);
        bool ok = links.entry_path() == entry &&
                  text.find("MimeType=x-scheme-handler/tolvera-login;\n") != std::string::npos &&
                  text.find("NoDisplay=true\n") != std::string::npos &&
                  text.find("Exec=\"" + exe.string() + "\" %u\n") != std::string::npos &&
                  !std::filesystem::exists(earlier);
        GAppInfo* handler =
            g_app_info_get_default_for_type("x-scheme-handler/tolvera-login", FALSE);
        ok = ok && handler && std::string(g_app_info_get_id(handler)) == "ro.tolvera.app.desktop";
        std::string mimeapps = read(home.path() / ".config/mimeapps.list");
        ok = ok && mimeapps.find("x-scheme-handler/tolvera-login=ro.tolvera.app.desktop") !=
                       std::string::npos;
        if (!ok)
          std::fprintf(stderr, "entry:\n%s\nmimeapps:\n%s\n", text.c_str(), mimeapps.c_str());
        std::exit(ok ? 0 : 2);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
