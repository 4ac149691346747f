#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "platform/http_request.h"

namespace platform {

// One client for the whole process: one network thread drives every transfer
// through one libcurl multi handle, so connections, name lookups and TLS
// sessions are reused between requests and the number of threads and sockets
// does not grow with the number of calls. The same thread runs the timers of
// the program's waits. Redirects are followed (at most 10, http and https
// only, by the fetch rules for methods and content), proxies come from the
// environment, certificates are checked against the system store.
class HttpClient {
 public:
  using Created = base::Result<std::shared_ptr<HttpClient>>;
  using Outcome = HttpOutcome;
  using Done = HttpDone;
  using TimerId = uint64_t;

  // The client, or a description of why it cannot be built.
  static Created create(std::string user_agent, std::chrono::milliseconds total_timeout);

  // Shuts down first.
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Starts the request and returns at once. `done` runs exactly once: on the
  // network thread, or for an answer with a large body on one of the client's
  // two reader threads (so that reading it holds up no other transfer); once
  // the client is shut down, at once on the caller's.
  void start(HttpRequest request, Done done) const;

  // Starts the request and waits for its outcome. For callers that may block;
  // never on the network thread (which answers nothing then).
  Outcome send(const HttpRequest& request) const;

  // Runs `job` on the network thread soon, also when the client shuts down
  // first; once it is shut down, at once on the caller's thread, as `start`.
  void post(std::function<void()> job) const;

  // Runs `job` on the network thread once `delay` has passed. Jobs still
  // waiting at shut-down are dropped without running.
  TimerId after(std::chrono::milliseconds delay, std::function<void()> job) const;
  void cancel(TimerId timer) const;

  // Ends every transfer in flight (its `done` gets nothing), drops the timers
  // and ends the network thread. Later requests end at once with nothing.
  // Safe to call more than once; never from the network thread.
  void shutdown() const;

  struct Loop;

 private:
  explicit HttpClient(std::unique_ptr<Loop> loop);

  std::unique_ptr<Loop> loop_;
};

}  // namespace platform
