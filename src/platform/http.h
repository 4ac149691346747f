#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/result.h"

namespace platform {

struct HttpHeader {
  std::string name;
  std::string value;
  // Kept out of any diagnostic output (bearer tokens).
  bool sensitive = false;
};

struct HttpRequest {
  std::string method;
  std::string url;
  std::vector<HttpHeader> headers;
  // Sent with its exact length; the caller's headers give its type. A body
  // never follows a redirect to another origin than the request's own: the
  // redirect's status is the answer then.
  std::optional<std::string> body;
  // Stop as soon as the final status is known to lie outside 200 to 299,
  // without reading that answer's body.
  bool body_only_on_success = false;
  // Background requests (pictures) may take only a share of the connections,
  // so that what the user asks for never waits behind them. Their time-out
  // runs from the moment they get their turn.
  enum class Lane { foreground, background };
  Lane lane = Lane::foreground;
};

struct HttpAnswer {
  long status = 0;
  // Nothing when the body could not be read to its end (lost connection,
  // time-out) or was not wanted.
  std::optional<std::string> body;
};

// One client for the whole process: one network thread drives every transfer
// through one libcurl multi handle, so connections, name lookups and TLS
// sessions are reused between requests and the number of threads and sockets
// does not grow with the number of calls. The same thread runs the timers of
// the program's waits. Redirects are followed (at most 10, http and https
// only), proxies come from the environment, certificates are checked against
// the system store.
class HttpClient {
 public:
  using Created = Result<std::shared_ptr<HttpClient>>;
  // Nothing when no answer's status line came (name lookup, connection, TLS,
  // time-out, too many redirects, a malformed request, the client shut down);
  // otherwise the last answer's status. A redirect that is not followed (to
  // another scheme, to an address curl cannot read, or content that would
  // leave its origin) is the last answer, without a body.
  using Outcome = std::optional<HttpAnswer>;
  using Done = std::function<void(Outcome)>;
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
