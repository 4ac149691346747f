/*
 * Checks where the session token file lives and how it is read, written and removed, along with
 * the home and configuration directory lookup. TempHome supplies a scratch home, and ScopedEnv
 * overrides single variables within a scope. Asking for the file's path also creates its
 * directory, so even the path tests change the disk. Tests that need odd content write raw bytes
 * around the session code and then read them through it.
 */
#include "session/token_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <future>
#include <thread>

#include "base/dirs.h"
#include "session/network_commands.h"
#include "support/session_test_env.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::ScopedEnv;
using testing_support::TempHome;

// Returns the exact bytes without trimming, unlike read_token_file; a file that cannot be opened
// gives an empty string.
std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Parents are created first because an ofstream does not make them and would fail silently. The
// stream is a temporary, so it is closed and the content written by the end of its statement.
void write_raw(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

using Kind = session::StoredToken::Kind;

// Folds every kind without a token into nullopt, so that one table can hold both outcomes.
std::optional<std::string> token_in_file() {
  auto stored = session::read_token_file();
  if (!stored.has_token()) return std::nullopt;
  return stored.text;
}

struct TokenFile : ::testing::Test {
  TempHome home;
};

TEST_F(TokenFile, DataHomeFollowsXdgDataHomeOnlyWhenAbsolute) {
  fs::path absolute = home.path() / "xdg";
  // Unset, empty and relative values fall back to the path under the home directory; only the
  // absolute one is taken.
  const std::pair<std::optional<std::string>, fs::path> cases[] = {
      {std::nullopt, home.token_file()},
      {"", home.token_file()},
      {"relative/data", home.token_file()},
      {absolute.string(), absolute / "ro.tolvera.app" / "session"},
  };
  for (const auto& [value, expected] : cases) {
    ScopedEnv xdg("XDG_DATA_HOME", value);
    EXPECT_EQ(session::session_file(), expected) << value.value_or("(unset)");
    EXPECT_TRUE(fs::is_directory(expected.parent_path()));
  }
}

TEST_F(TokenFile, HomeFallsBackToThePasswordEntry) {
  passwd* entry = getpwuid(getuid());
  ASSERT_NE(entry, nullptr);
  // An empty HOME has to behave like one that is not set at all.
  for (std::optional<std::string> value :
       {std::optional<std::string>(""), std::optional<std::string>()}) {
    ScopedEnv unset_home("HOME", value);
    EXPECT_EQ(base::home_dir(), fs::path(entry->pw_dir));
  }
}

TEST_F(TokenFile, RelativeHomeIsUsedAsItIs) {
  // A relative HOME resolves against the working directory, which is moved into the scratch home
  // so that the new directories land there. It belongs to the whole process and is put back for
  // the tests that follow.
  fs::path previous = fs::current_path();
  fs::current_path(home.path());
  {
    ScopedEnv relative("HOME", "rel");
    EXPECT_EQ(session::session_file(), fs::path("rel/.local/share/ro.tolvera.app/session"));
  }
  fs::current_path(previous);
  EXPECT_TRUE(fs::is_directory(home.path() / "rel/.local/share/ro.tolvera.app"));
}

TEST_F(TokenFile, ConfigDirFollowsTheSameRules) {
  EXPECT_EQ(base::config_dir("ro.tolvera.app"), home.path() / ".config/ro.tolvera.app");
  ScopedEnv xdg("XDG_CONFIG_HOME", (home.path() / "cfg").string());
  EXPECT_EQ(base::config_dir("ro.tolvera.app"), home.path() / "cfg/ro.tolvera.app");
}

TEST_F(TokenFile, FirstReadCreatesTheDataDirectory) {
  ASSERT_FALSE(fs::exists(home.data_dir()));
  EXPECT_EQ(session::read_token_file().kind, Kind::none);
  EXPECT_TRUE(fs::is_directory(home.data_dir()));
}

TEST_F(TokenFile, ConcurrentFirstReadsAllFindTheDirectory) {
  // Eight threads race to create the same directory, and losing that race must still count as
  // success. The vector has its full size before they start, so no slot moves while a thread
  // writes to it.
  std::vector<std::optional<fs::path>> found(8);
  std::vector<std::thread> threads;
  for (auto& slot : found) threads.emplace_back([&slot] { slot = session::session_file(); });
  for (auto& thread : threads) thread.join();
  for (const auto& path : found) EXPECT_EQ(path, home.token_file());
}

TEST_F(TokenFile, NoDataDirectoryWhenAFileStandsInItsWay) {
  // A regular file in the way makes creating the directory fail even for root, whom a permission
  // bit would not stop.
  write_raw(home.path() / ".local/share", "not a directory");
  EXPECT_FALSE(session::session_file());
  EXPECT_EQ(session::read_token_file().kind, Kind::none);
  EXPECT_FALSE(session::write_token_file("abc"));
  EXPECT_TRUE(session::write_token_file(std::nullopt)) << "no file can hold a token";
}

TEST_F(TokenFile, ReadsTheTrimmedToken) {
  // Trimming covers Unicode spaces but only at the ends, so "to k" keeps its blank. Invalid UTF-8
  // voids the whole content instead of being cut away: "tok\xff" gives no token, not "tok".
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"tok", "tok"},
      {"tok\n", "tok"},
      {" \t tok \r\n", "tok"},
      {"to k", "to k"},
      {"\xc2\xa0tok\xe2\x80\x83\xe3\x80\x80", "tok"},  // no-break, em and ideographic spaces
      {"t\xc8\x99k", "t\xc8\x99k"},
      {"", std::nullopt},
      {" \n\t\r\n", std::nullopt},
      {"tok\xff", std::nullopt},         // not UTF-8
      {"\xc0\xafok", std::nullopt},      // overlong
      {"\xed\xa0\x80ok", std::nullopt},  // a surrogate
  };
  for (const auto& [content, token] : cases) {
    write_raw(home.token_file(), content);
    EXPECT_EQ(token_in_file(), token) << content;
  }
}

TEST_F(TokenFile, ADirectoryInThePlaceOfTheFileIsNotReplaced) {
  fs::create_directories(home.token_file());
  EXPECT_FALSE(session::write_token_file("abc"));
  EXPECT_TRUE(fs::is_directory(home.token_file()));
  // The directory is empty, so a plain std::filesystem::remove would delete it; removing the token
  // must fail instead.
  EXPECT_FALSE(session::write_token_file(std::nullopt));
  EXPECT_TRUE(fs::is_directory(home.token_file()));
  EXPECT_EQ(testing_support::names_in(home.data_dir()), std::vector<std::string>{"session"})
      << "a temporary file is left behind";
  EXPECT_TRUE(fs::is_empty(home.token_file()));
}

TEST_F(TokenFile, WritingReplacesTheFileWithOwnerOnlyPermissions) {
  write_raw(home.token_file(), "old token that is longer");
  fs::permissions(home.token_file(), fs::perms(0666));
  // With the umask cleared, the mode 0600 has to come from the writer itself, and the old file's
  // 0666 must not carry over. The umask is process-wide, so it is put back right after the write.
  mode_t old_mask = umask(0);
  EXPECT_TRUE(session::write_token_file("  new token "));
  umask(old_mask);
  // Blanks are stored as given; trimming happens on reading.
  EXPECT_EQ(read_all(home.token_file()), "  new token ");
  EXPECT_EQ(fs::status(home.token_file()).permissions(), fs::perms(0600));
  EXPECT_EQ(token_in_file(), "new token");
}

TEST_F(TokenFile, NullRemovesAndEmptyWritesAnEmptyFile) {
  EXPECT_TRUE(session::write_token_file("abc"));
  EXPECT_TRUE(session::write_token_file(std::nullopt));
  EXPECT_FALSE(fs::exists(home.token_file()));
  EXPECT_EQ(session::read_token_file().kind, Kind::none);
  EXPECT_TRUE(session::write_token_file(std::nullopt)) << "no file is signed out already";

  // An empty string is not null: it leaves a file of zero bytes, though both read back as
  // Kind::none.
  EXPECT_TRUE(session::write_token_file(""));
  EXPECT_TRUE(fs::exists(home.token_file()));
  EXPECT_EQ(fs::file_size(home.token_file()), 0u);
  EXPECT_EQ(session::read_token_file().kind, Kind::none);
}

TEST_F(TokenFile, ASymlinkInThePlaceOfTheFileIsReplacedNotFollowed) {
  fs::path elsewhere = home.path() / "elsewhere";
  write_raw(elsewhere, "keep");
  fs::create_directories(home.data_dir());
  fs::create_symlink(elsewhere, home.token_file());
  // Reading refuses the link too, although its target holds readable text.
  EXPECT_EQ(session::read_token_file().kind, Kind::none);
  EXPECT_TRUE(session::write_token_file("tok"));
  // The link itself was replaced, so its target keeps the old text and the token sits in a regular
  // file.
  EXPECT_EQ(read_all(elsewhere), "keep");
  EXPECT_FALSE(fs::is_symlink(home.token_file()));
  EXPECT_EQ(read_all(home.token_file()), "tok");
}

}  // namespace
