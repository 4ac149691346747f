#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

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
  // Sent with its exact length; the caller's headers give its type.
  std::optional<std::string> body;
  // Stop as soon as the final status is known to lie outside 200 to 299,
  // without reading that answer's body.
  bool body_only_on_success = false;
};

struct HttpAnswer {
  long status = 0;
  // Nothing when the body could not be read to its end (lost connection,
  // time-out) or was not wanted.
  std::optional<std::string> body;
};

// One client for the whole process: connections, name lookups and TLS
// sessions are shared between requests. Safe for concurrent use. Redirects are
// followed (at most 10), proxies come from the environment, certificates are
// checked against the system store.
class HttpClient {
 public:
  using Created = std::variant<std::shared_ptr<HttpClient>, std::string>;

  // The client, or a description of why it cannot be built.
  static Created create(std::string user_agent, std::chrono::milliseconds total_timeout);

  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Blocks until the request ends. Nothing when no answer's status line came
  // (name lookup, connection, TLS, time-out, too many redirects, a malformed
  // request); otherwise the last answer's status.
  std::optional<HttpAnswer> send(const HttpRequest& request) const;

 private:
  struct Shared;
  HttpClient(std::string user_agent, std::chrono::milliseconds total_timeout,
             std::unique_ptr<Shared> shared);

  std::string user_agent_;
  std::chrono::milliseconds total_timeout_;
  std::unique_ptr<Shared> shared_;
};

}  // namespace platform
