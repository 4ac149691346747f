#include "session/token_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <future>
#include <thread>

#include "platform/dirs.h"
#include "platform/utf8.h"
#include "session/network_commands.h"
#include "shell/sync_commands.h"
#include "support/session_test_env.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::ScopedEnv;
using testing_support::TempHome;

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_raw(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

using Kind = session::StoredToken::Kind;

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
  for (std::optional<std::string> value :
       {std::optional<std::string>(""), std::optional<std::string>()}) {
    ScopedEnv unset_home("HOME", value);
    EXPECT_EQ(platform::home_dir(), fs::path(entry->pw_dir));
  }
}

TEST_F(TokenFile, RelativeHomeIsUsedAsItIs) {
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
  EXPECT_EQ(platform::config_dir("ro.tolvera.app"), home.path() / ".config/ro.tolvera.app");
  ScopedEnv xdg("XDG_CONFIG_HOME", (home.path() / "cfg").string());
  EXPECT_EQ(platform::config_dir("ro.tolvera.app"), home.path() / "cfg/ro.tolvera.app");
}

TEST_F(TokenFile, FirstReadCreatesTheDataDirectory) {
  ASSERT_FALSE(fs::exists(home.data_dir()));
  EXPECT_EQ(session::read_token_file().kind, Kind::none);
  EXPECT_TRUE(fs::is_directory(home.data_dir()));
}

TEST_F(TokenFile, ConcurrentFirstReadsAllFindTheDirectory) {
  std::vector<std::optional<fs::path>> found(8);
  std::vector<std::thread> threads;
  for (auto& slot : found) threads.emplace_back([&slot] { slot = session::session_file(); });
  for (auto& thread : threads) thread.join();
  for (const auto& path : found) EXPECT_EQ(path, home.token_file());
}

TEST_F(TokenFile, NoDataDirectoryWhenAFileStandsInItsWay) {
  write_raw(home.path() / ".local/share", "not a directory");
  EXPECT_FALSE(session::session_file());
  EXPECT_EQ(session::read_token_file().kind, Kind::none);
  EXPECT_FALSE(session::write_token_file("abc"));
  EXPECT_TRUE(session::write_token_file(std::nullopt)) << "no file can hold a token";
}

TEST_F(TokenFile, ReadsTheTrimmedToken) {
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
  EXPECT_FALSE(session::write_token_file(std::nullopt));
  EXPECT_TRUE(fs::is_directory(home.token_file()));
  EXPECT_EQ(testing_support::names_in(home.data_dir()), std::vector<std::string>{"session"})
      << "a temporary file is left behind";
  EXPECT_TRUE(fs::is_empty(home.token_file()));
}

TEST_F(TokenFile, WritingReplacesTheFileWithOwnerOnlyPermissions) {
  write_raw(home.token_file(), "old token that is longer");
  fs::permissions(home.token_file(), fs::perms(0666));
  mode_t old_mask = umask(0);
  EXPECT_TRUE(session::write_token_file("  new token "));
  umask(old_mask);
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
  EXPECT_EQ(session::read_token_file().kind, Kind::none);
  EXPECT_TRUE(session::write_token_file("tok"));
  EXPECT_EQ(read_all(elsewhere), "keep");
  EXPECT_FALSE(fs::is_symlink(home.token_file()));
  EXPECT_EQ(read_all(home.token_file()), "tok");
}

// Lowers the descriptor limit and takes every descriptor left, so the next
// open fails with EMFILE, as it did under many concurrent requests.
class NoDescriptorsLeft {
 public:
  NoDescriptorsLeft() {
    getrlimit(RLIMIT_NOFILE, &saved_);
    rlimit low = saved_;
    low.rlim_cur = std::min<rlim_t>(saved_.rlim_cur, 256);
    setrlimit(RLIMIT_NOFILE, &low);
    for (int fd; (fd = ::dup(STDERR_FILENO)) >= 0;) taken_.push_back(fd);
  }
  ~NoDescriptorsLeft() {
    for (int fd : taken_) ::close(fd);
    setrlimit(RLIMIT_NOFILE, &saved_);
  }
  NoDescriptorsLeft(const NoDescriptorsLeft&) = delete;
  NoDescriptorsLeft& operator=(const NoDescriptorsLeft&) = delete;

 private:
  rlimit saved_{};
  std::vector<int> taken_;
};

// Takes the file-permission overrides out of the calling thread's effective
// capabilities (capabilities are per thread), so root meets file modes as a
// user does.
void drop_file_overrides() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2] = {};
  ASSERT_EQ(syscall(SYS_capget, &header, data), 0);
  data[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
  ASSERT_EQ(syscall(SYS_capset, &header, data), 0);
}

struct TokenReadFailure : testing_support::SessionFixture {};

// Only a fault that passes keeps the user signed in: has_token stays true and
// a request answers status 0 without going out, since one sent without the
// token would come back 401 and the page would drop the account. Anything
// that stays (not a regular file, a symlink, no permission, a token no header
// can carry) reads as no token, so the sign-in screen shows and a new sign-in
// replaces the file.
TEST_F(TokenReadFailure, OnlyPassingFaultsKeepTheUserSignedIn) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> plant;
    Kind kind;
    bool no_descriptors = false;
    bool as_user = false;
  };
  fs::path elsewhere = home.path() / "elsewhere";
  write_raw(elsewhere, "tok");
  const Case cases[] = {
      {"a FIFO", [](const fs::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }, Kind::none},
      {"a directory", [](const fs::path& at) { fs::create_directory(at); }, Kind::none},
      {"a symlink", [&](const fs::path& at) { fs::create_symlink(elsewhere, at); }, Kind::none},
      {"a carriage return inside", [](const fs::path& at) { write_raw(at, "TOK\r\nEN"); },
       Kind::none},
      {"no read permission",
       [](const fs::path& at) {
         write_raw(at, "tok");
         fs::permissions(at, fs::perms::none);
       },
       Kind::none, false, true},
      {"no descriptor left", [](const fs::path& at) { write_raw(at, "tok"); }, Kind::unreadable,
       true},
  };
  size_t sent = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::create_directories(home.data_dir());
    fs::remove_all(home.token_file());
    c.plant(home.token_file());
    struct Seen {
      Kind kind;
      bool has_token;
      platform::Json answer;
    };
    auto seen = std::async(std::launch::async, [&] {
      if (c.as_user) drop_file_overrides();
      std::optional<NoDescriptorsLeft> exhausted;
      if (c.no_descriptors) exhausted.emplace();
      return Seen{session::read_token_file().kind, shell::has_token(session),
                  testing_support::sync_api(session, "GET", "/me", std::nullopt)};
    });
    if (seen.wait_for(10s) != std::future_status::ready) {
      int writer = ::open(home.token_file().c_str(), O_WRONLY | O_NONBLOCK);  // lets it go
      seen.wait();
      ::close(writer);
      ADD_FAILURE() << "the read waited";
      continue;
    }
    Seen got = seen.get();
    EXPECT_EQ(got.kind, c.kind);
    const bool signed_in = c.kind == Kind::unreadable;
    EXPECT_EQ(got.has_token, signed_in);
    auto requests = server.requests();
    if (signed_in) {
      EXPECT_EQ(got.answer.dump(), R"({"data":null,"status":0})");
      EXPECT_EQ(requests.size(), sent) << "a request went out without its token";
    } else {
      EXPECT_EQ(got.answer["status"], 200);
      ASSERT_EQ(requests.size(), sent + 1);
      EXPECT_FALSE(requests.back().header("authorization"));
    }
    sent = requests.size();
    // A new sign-in replaces what stood there.
    fs::remove_all(home.token_file());
  }
}

// A token that no header can carry is refused like a failed write: nothing is
// stored and the page stays signed out.
TEST_F(TokenReadFailure, ATokenThatCannotBeSentIsNotStored) {
  ASSERT_TRUE(shell::set_token(session, std::string("good")));
  for (const char* token : {"TOK\r\nEN", "a\nb", "a\x7f"}) {
    EXPECT_FALSE(shell::set_token(session, std::string(token))) << token;
    EXPECT_FALSE(shell::has_token(session)) << token;
    EXPECT_EQ(read_all(home.token_file()), "good") << "the file was changed";
  }
  EXPECT_TRUE(shell::set_token(session, std::string(" tab\tinside \n")));
  EXPECT_EQ(token_in_file(), "tab\tinside");
  EXPECT_TRUE(shell::has_token(session));
}

TEST(Utf8, LossyDecodingReplacesEachMaximalInvalidSequence) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "plain"},
      {"a\xff"
       "b",
       "a\xef\xbf\xbd"
       "b"},
      {"\xe2\x82", "\xef\xbf\xbd"},  // truncated sequence: one replacement
      {"\xe2\x82"
       "a",
       "\xef\xbf\xbd"
       "a"},
      {"\xc0\x80", "\xef\xbf\xbd\xef\xbf\xbd"},  // overlong: two
      {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},  // an emoji stays
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(platform::utf8_lossy(bytes), text) << bytes;
}

TEST(Utf8, TrimLeavesInnerSpaceAndNonSpaceMarks) {
  EXPECT_EQ(platform::trim_unicode_space("\xe2\x80\xa8 a b \xc2\x85"), "a b");
  EXPECT_EQ(platform::trim_unicode_space("\xe2\x80\x8b"
                                         "a"),
            "\xe2\x80\x8b"
            "a");  // ZWSP is not
  EXPECT_EQ(platform::trim_unicode_space("   "), "");
}

}  // namespace
