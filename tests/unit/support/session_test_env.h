/*
 * Turns the callback-style session commands into blocking calls and gives tests a session that
 * talks to a local server. Each wrapper hands its command a callback that fulfils a promise, then
 * waits for the value.
 */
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

#include "session/network_commands.h"
#include "session/request.h"
#include "session/session.h"
#include "support/loopback_server.h"
#include "support/test_client.h"
#include "support/test_env.h"

namespace testing_support {

// Starts a network command with `start(done)` and waits for its one answer.
template <typename Start>
base::Json answer_of(Start start, std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
  // Shared with the callback, because a command may still answer after the wait has timed out and
  // this function has returned.
  auto promise = std::make_shared<std::promise<base::Json>>();
  std::future<base::Json> answer = promise->get_future();
  start([promise](base::Json value) { promise->set_value(std::move(value)); });
  if (answer.wait_for(timeout) != std::future_status::ready) {
    ADD_FAILURE() << "the command never answered";
    // Returned so that the caller can carry on; the test is already marked as failed.
    return "never answered";
  }
  return answer.get();
}

inline base::Json sync_send(session::Request request) {
  // `request` can be moved out because answer_of() calls this lambda once, before it returns.
  return answer_of([&](session::Answer done) { session::send_request(std::move(request), done); });
}
inline base::Json sync_api(session::Session& s, const std::string& method, const std::string& path,
                           const std::optional<base::Json>& body) {
  return answer_of([&](session::Answer done) { session::api(s, method, path, body, done); });
}
inline base::Json sync_photo(session::Session& s, uint64_t id) {
  return answer_of([&](session::Answer done) { session::photo(s, id, done); });
}
inline base::Json sync_chat_send(session::Session& s, const std::string& body,
                                 const std::optional<std::string>& photo) {
  return answer_of([&](session::Answer done) { session::chat_send(s, body, photo, done); });
}

// A session whose requests go to `server`, in a home of its own.
struct SessionFixture : ::testing::Test {
  TempHome home;
  // Must be declared before `session`, whose initializer asks the running server for its origin.
  LoopbackServer server;
  session::Session session{make_client(), {server.origin() + "/api/v1", server.origin() + "/web"}};

  // Writes the bytes exactly as given, so malformed contents can be stored as well, and replaces
  // an earlier file.
  void store_token(const std::string& content) {
    std::filesystem::create_directories(home.data_dir());
    FILE* file = std::fopen(home.token_file().c_str(), "wb");
    std::fwrite(content.data(), 1, content.size(), file);
    std::fclose(file);
  }
};

}  // namespace testing_support
