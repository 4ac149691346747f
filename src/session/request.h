#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "platform/http.h"
#include "session/answer.h"
#include "session/session.h"

namespace session {

// A request to the service, ready to send.
struct Request {
  std::shared_ptr<platform::HttpClient> client;
  platform::HttpRequest http;

  // Attaches a body with its type.
  void set_body(std::string content_type, std::string body);
};

// Checks that `method` is an HTTP token (case-sensitive, used as it is),
// joins the session's API base and `path`, and adds Accept, Accept-Language
// and, when a token is stored, Authorization. Fails when the method is not a
// token (then nothing else is read), when the address does not parse, when a
// header value would break its line, or when the token file cannot be read;
// a command answers such a failure with status 0, without network traffic.
base::Result<Request> build_request(Session& session, std::string_view method,
                                    std::string_view path);

// Compact JSON text of `value`, object keys in ascending byte order. Text
// that is not UTF-8 is replaced rather than thrown over, so a worker never dies
// on it.
std::string compact_json(const base::Json& value);

// An answer's body as `data`: exactly one JSON text (white space around it
// allowed) nested at most 512 arrays or objects deep, else null.
base::Json reply_data(std::string_view body);

// The reply envelope: {"data": ..., "status": ...}.
base::Json envelope(base::Json data, long status);

// The reply envelope of a request's outcome: the answer's status and its body
// parsed as one JSON text (null when it is not, or could not be read), or
// status 0 with null when no answer came.
base::Json envelope_of(const platform::HttpOutcome& outcome);

// How a command reads its request's outcome into its answer.
using ReadReply = std::function<base::Json(const platform::HttpOutcome&)>;

// Sends `request` without waiting and answers `read` of its outcome, by
// default the envelope. Never fails.
void send_request(Request request, Answer done, ReadReply read = envelope_of);

}  // namespace session
