// A token file that cannot be read, seen by the shell and the requests.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <future>
#include <vector>

#include "session/token_file.h"
#include "shell/sync_commands.h"
#include "support/private_mount.h"
#include "support/session_test_env.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Kind = session::StoredToken::Kind;

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::optional<std::string> token_in_file() {
  auto stored = session::read_token_file();
  if (!stored.has_token()) return std::nullopt;
  return stored.text;
}

void write_raw(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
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
      base::Json answer;
    };
    auto seen = std::async(std::launch::async, [&] {
      if (c.as_user && geteuid() == 0) {
        EXPECT_TRUE(testing_support::drop_file_overrides());
      }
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

}  // namespace
