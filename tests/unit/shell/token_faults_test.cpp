// The token file on a file system that is full or read-only, or holding what
// cannot be read. Each case runs in a child with a tmpfs of its own over the
// data directory.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>

#include "session/request.h"
#include "shell/dispatcher.h"
#include "support/private_mount.h"
#include "support/shell_fakes.h"

namespace {

namespace fs = std::filesystem;
using base::Json;
using testing_support::ChildReport;

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

struct TokenFaults : testing_support::ShellFixture {
  // The call's answer as the page sees it: a value, or {"rejected": text}.
  Json call(const std::string& name, Json args) {
    auto responder = std::make_shared<testing_support::FakeResponder>();
    shell::invoke_handler(app, testing_support::make_invocation(name, std::move(args), responder));
    if (auto rejected = responder->rejected()) return Json{{"rejected", *rejected}};
    return responder->resolved().value_or(Json("unanswered"));
  }
  // The Authorization header the next request would carry, "" for none.
  std::string authorization() {
    auto request = session::build_request(*session, "GET", "/me");
    if (!request) return "(not sent)";
    for (const auto& header : request->http.headers) {
      if (header.name == "Authorization") return header.value;
    }
    return "";
  }
};

TEST_F(TokenFaults, AFailedWriteIsReportedAndNoOldTokenGoesOut) {
  struct Case {
    const char* name;
    size_t tmpfs_bytes;
    bool fill;
    bool read_only;
    std::optional<std::string> token;  // what the page hands to set_token
    bool written;                      // whether that can succeed
  };
  const std::string long_token(6000, 'n');  // longer than the one page left
  const Case cases[] = {
      {"full disk, new sign-in", 64 << 10, true, false, "new-account", false},
      {"disk fills during the write", 8 << 10, false, false, long_token, false},
      {"full disk, sign-out", 64 << 10, true, false, std::nullopt, true},
      {"read-only folder, sign-out", 64 << 10, false, true, std::nullopt, false},
      {"read-only folder, new sign-in", 64 << 10, false, true, "new-account", false},
  };
  fs::create_directories(home.data_dir());
  const fs::path dir = home.data_dir();
  const fs::path file = home.token_file();
  for (const auto& c : cases) {
    std::string failures = testing_support::in_private_mounts([&](ChildReport& report) {
      if (!testing_support::mount_tmpfs(dir, c.tmpfs_bytes)) {
        report.check(false, "tmpfs not mounted");
        return;
      }
      std::ofstream(file, std::ios::binary) << "old-account";
      if (c.fill) testing_support::fill(dir / "filler");
      if (c.read_only) report.check(testing_support::remount(dir, true), "not read-only");

      Json answer = call("set_token", Json{{"token", c.token ? Json(*c.token) : Json()}});
      if (c.written) {
        report.check(answer == Json(), "answer " + answer.dump());
        report.check(!fs::exists(file), "the file is still there");
      } else {
        report.check(answer.contains("rejected"), "a failed write answered " + answer.dump());
        report.check(read_all(file) == "old-account", "old file changed: " + read_all(file));
      }
      std::vector<std::string> left = testing_support::names_in(dir);
      std::erase(left, "filler");
      std::erase(left, "session");
      report.check(left.empty(), "a temporary file is left: " + (left.empty() ? "" : left[0]));
      report.check(call("has_token", Json::object()) == Json(false), "has_token not false");
      report.check(authorization().empty(), "a request carries " + authorization());

      // Once the folder takes writes again, the next sign-in is used at once.
      if (c.read_only) report.check(testing_support::remount(dir, false), "not writable again");
      fs::remove(dir / "filler");
      answer = call("set_token", Json{{"token", "fresh"}});
      report.check(answer == Json(), "afterwards set_token answered " + answer.dump());
      report.check(authorization() == "Bearer fresh", "afterwards sends " + authorization());
    });
    EXPECT_EQ(failures, "") << c.name;
  }
  EXPECT_EQ(testing_support::names_in(dir), std::vector<std::string>{})
      << "the tmpfs showed outside the child";
}

// The read rules on a tmpfs of its own: what stays (not a regular file, a
// symlink, no permission, a token no header can carry) is signed out, so the
// page shows its sign-in and a new one replaces the file.
TEST_F(TokenFaults, WhatCannotBeReadOnATmpfsIsSignedOut) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> plant;
  };
  const fs::path dir = home.data_dir();
  const Case cases[] = {
      {"a directory", [](const fs::path& at) { fs::create_directory(at); }},
      {"a FIFO", [](const fs::path& at) { ::mkfifo(at.c_str(), 0600); }},
      {"a symlink",
       [&](const fs::path& at) {
         std::ofstream(dir / "elsewhere") << "tok";
         fs::create_symlink(dir / "elsewhere", at);
       }},
      {"unreadable",
       [](const fs::path& at) {
         std::ofstream(at) << "tok";
         fs::permissions(at, fs::perms::none);
       }},
      {"a carriage return", [](const fs::path& at) { std::ofstream(at) << "TOK\r\nEN"; }},
  };
  fs::create_directories(dir);
  for (const auto& c : cases) {
    std::string failures = testing_support::in_private_mounts([&](ChildReport& report) {
      if (!testing_support::mount_tmpfs(dir, 64 << 10)) {
        report.check(false, "tmpfs not mounted");
        return;
      }
      c.plant(home.token_file());
      // Root meets file modes as a user does: no file-permission overrides.
      if (geteuid() == 0) report.check(testing_support::drop_file_overrides(), "caps kept");
      report.check(call("has_token", Json::object()) == Json(false), "has_token not false");
      report.check(authorization().empty(), "a request carries " + authorization());
      if (std::string(c.name) != "a directory") {
        Json answer = call("set_token", Json{{"token", "fresh"}});
        report.check(answer == Json(), "set_token answered " + answer.dump());
        report.check(authorization() == "Bearer fresh", "afterwards sends " + authorization());
      }
    });
    EXPECT_EQ(failures, "") << c.name;
  }
}

}  // namespace
