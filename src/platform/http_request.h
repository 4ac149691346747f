#pragma once

// What one request of the HTTP client asks and what it comes to.

#include <functional>
#include <optional>
#include <string>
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

// Nothing when no answer's status line came (name lookup, connection, TLS,
// time-out, too many redirects, a malformed request, the client shut down);
// otherwise the last answer's status. A redirect that is not followed (to
// another scheme, to an address curl cannot read, or content that would
// leave its origin) is the last answer, without a body.
using HttpOutcome = std::optional<HttpAnswer>;
using HttpDone = std::function<void(HttpOutcome)>;

}  // namespace platform
