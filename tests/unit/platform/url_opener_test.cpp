// The URL opener where GIO knows no handler of the scheme: xdg-open takes the address.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "platform/url_opener_gio.h"
#include "support/test_env.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ScopedEnv;
using testing_support::TempHome;

// A file that cannot be opened reads as empty text, so a record that never came shows up as a
// failed comparison.
std::string read_file(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A session whose desktop entries claim no scheme, and whose PATH holds only `bin`.
class NoHandler : public ::testing::Test {
 protected:
  NoHandler()
      : bin_(home_.path() / "bin"),
        path_("PATH", bin_.string()),
        data_dirs_("XDG_DATA_DIRS", (home_.path() / "none").string()),
        data_home_("XDG_DATA_HOME", (home_.path() / "data").string()),
        config_home_("XDG_CONFIG_HOME", (home_.path() / "config").string()) {
    fs::create_directories(bin_);
  }

  // An xdg-open that writes its arguments, one a line, then its end mark.
  fs::path install_recording_xdg_open() {
    // The script fills a ".part" file and then renames it, so the record is complete as soon as it
    // exists. It calls mv by its full path because PATH holds only the test's own directory.
    const fs::path record = home_.path() / "opened";
    const fs::path script = bin_ / "xdg-open";
    std::ofstream(script) << "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\"; done > '"
                          << record.string() << ".part'\n/bin/mv '" << record.string() << ".part' '"
                          << record.string() << "'\n";
    fs::permissions(script, fs::perms::owner_all);
    return record;
  }

  // The order of these members matters: bin_ is made from home_, and the variables below take
  // their values from both.
  TempHome home_;
  fs::path bin_;
  ScopedEnv path_;
  ScopedEnv data_dirs_;
  ScopedEnv data_home_;
  ScopedEnv config_home_;
};

TEST_F(NoHandler, HandsTheAddressToXdgOpenAsOneArgument) {
  const fs::path record = install_recording_xdg_open();
  // The space, semicolon, ampersand and $(id) would split the address or run a command if a shell
  // read it. Since the script writes one line for each argument, a split would show as extra
  // lines.
  const std::string url = "https://app.tolvera.ro/login/app/google?proof=a b&locale=ro;x $(id)";
  platform::GioUrlOpener opener;
  ASSERT_TRUE(opener.open(url));
  // The script runs as a process of its own, so the test polls for the record every 20 ms, for at
  // most 10 seconds.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!fs::exists(record) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(read_file(record), url + "\n");
}

TEST_F(NoHandler, FailsWithoutXdgOpen) {
  // Nothing was installed, so the only directory on PATH is empty, and the error has to name the
  // program.
  platform::GioUrlOpener opener;
  const base::Status opened = opener.open("https://app.tolvera.ro/account");
  EXPECT_FALSE(opened);
  EXPECT_NE(opened.error().find("xdg-open"), std::string::npos) << opened.error();
}

TEST_F(NoHandler, FailsForTextWithoutAScheme) {
  // With xdg-open in place, the refusal can only come from the address.
  install_recording_xdg_open();
  platform::GioUrlOpener opener;
  EXPECT_FALSE(opener.open("app.tolvera.ro/account"));
}

}  // namespace
