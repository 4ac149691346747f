#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "config/identity.h"
#include "platform/http.h"
#include "session/network_commands.h"
#include "session/request.h"
#include "session/session.h"
#include "support/loopback_server.h"

namespace testing_support {

// Sets an environment variable for the life of the object, then restores it.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      setenv(name, value->c_str(), 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// A throw-away home directory with XDG_DATA_HOME unset.
class TempHome {
 public:
  TempHome() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tolvera-home-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
    path_ = pattern;
    home_.emplace("HOME", path_.string());
    data_.emplace("XDG_DATA_HOME", std::nullopt);
  }
  ~TempHome() {
    data_.reset();
    home_.reset();
    std::error_code ignored;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path data_dir() const { return path_ / ".local/share/ro.tolvera.app"; }
  std::filesystem::path token_file() const { return data_dir() / "session"; }

 private:
  std::filesystem::path path_;
  std::optional<ScopedEnv> home_;
  std::optional<ScopedEnv> data_;
};

// The names in a folder, sorted.
inline std::vector<std::string> names_in(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

inline std::shared_ptr<platform::HttpClient> make_client(
    std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
  auto created = platform::HttpClient::create(config::user_agent(), timeout);
  return created.value();
}

// Starts a network command with `start(done)` and waits for its one answer.
template <typename Start>
platform::Json answer_of(Start start,
                         std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
  auto promise = std::make_shared<std::promise<platform::Json>>();
  std::future<platform::Json> answer = promise->get_future();
  start([promise](platform::Json value) { promise->set_value(std::move(value)); });
  if (answer.wait_for(timeout) != std::future_status::ready) {
    ADD_FAILURE() << "the command never answered";
    return "never answered";
  }
  return answer.get();
}

inline platform::Json sync_send(session::Request request) {
  return answer_of([&](session::Answer done) { session::send_request(std::move(request), done); });
}
inline platform::Json sync_api(session::Session& s, const std::string& method,
                               const std::string& path, const std::optional<platform::Json>& body) {
  return answer_of([&](session::Answer done) { session::api(s, method, path, body, done); });
}
inline platform::Json sync_photo(session::Session& s, uint64_t id) {
  return answer_of([&](session::Answer done) { session::photo(s, id, done); });
}
inline platform::Json sync_chat_send(session::Session& s, const std::string& body,
                                     const std::optional<std::string>& photo) {
  return answer_of([&](session::Answer done) { session::chat_send(s, body, photo, done); });
}

// A session whose requests go to `server`, in a home of its own.
struct SessionFixture : ::testing::Test {
  TempHome home;
  LoopbackServer server;
  session::Session session{make_client(), {server.origin() + "/api/v1", server.origin() + "/web"}};

  void store_token(const std::string& content) {
    std::filesystem::create_directories(home.data_dir());
    FILE* file = std::fopen(home.token_file().c_str(), "wb");
    std::fwrite(content.data(), 1, content.size(), file);
    std::fclose(file);
  }
};

}  // namespace testing_support
