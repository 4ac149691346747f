// A token file that is there but cannot be read, seen by the shell and the requests.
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
#include "support/session_test_env.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Kind = session::StoredToken::Kind;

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

// A file that is there but cannot be read is not a sign-out: has_token stays
// true and a request answers status 0 without going out, since one sent
// without the token would come back 401 and the page would drop the account.
TEST_F(TokenReadFailure, IsNotASignOut) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> plant;
    bool no_descriptors = false;
  };
  fs::path elsewhere = home.path() / "elsewhere";
  write_raw(elsewhere, "tok");
  const Case cases[] = {
      {"a FIFO", [](const fs::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }},
      {"a directory", [](const fs::path& at) { fs::create_directory(at); }},
      {"a symlink", [&](const fs::path& at) { fs::create_symlink(elsewhere, at); }},
      {"no descriptor left", [](const fs::path& at) { write_raw(at, "tok"); }, true},
      {"no read permission",
       [](const fs::path& at) {
         write_raw(at, "tok");
         fs::permissions(at, fs::perms::none);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (std::string(c.name) == "no read permission" && geteuid() == 0) continue;  // root reads it
    fs::create_directories(home.data_dir());
    fs::remove_all(home.token_file());
    c.plant(home.token_file());
    struct Seen {
      Kind kind;
      bool has_token;
      base::Json answer;
    };
    auto seen = std::async(std::launch::async, [&] {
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
    EXPECT_EQ(got.kind, Kind::unreadable);
    EXPECT_TRUE(got.has_token);
    EXPECT_EQ(got.answer.dump(), R"({"data":null,"status":0})");
  }
  EXPECT_TRUE(server.requests().empty()) << "a request went out without its token";
}

}  // namespace
