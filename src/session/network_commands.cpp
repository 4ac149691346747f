/*
 * Each command builds a request from the session, fills it in and moves it with the callback into
 * send_request. When an earlier step fails, settle takes the callback instead, so one path or the
 * other owns it. Refusals answer envelope(nullptr, 0), but photo answers plain null.
 */
#include "session/network_commands.h"

#include "base/base64.h"
#include "base/multipart.h"

namespace session {

namespace {

// A picture's answer: a data address of exactly its bytes, or null for any failure.
base::Json photo_data(const platform::HttpOutcome& answer) {
  // A 200 whose body is "Man" gives "data:image/jpeg;base64,TWFu"; a 404, or a 204 without a body,
  // gives null.
  if (!answer || answer->status < 200 || answer->status > 299 || !answer->body) return nullptr;
  return "data:image/jpeg;base64," + base::base64_encode(*answer->body);
}

}  // namespace

void api(Session& session, const std::string& method, const std::string& path,
         const std::optional<base::Json>& body, Answer done) {
  // The empty test comes first because front() on an empty string is undefined.
  if (path.empty() || path.front() != '/')
    return settle(*session.http, std::move(done), envelope(nullptr, 0));
  auto request = build_request(session, method, path);
  if (!request) return settle(*session.http, std::move(done), envelope(nullptr, 0));
  // A JSON null counts as no body, just like an absent one.
  if (body && !body->is_null()) {
    // Compact, object keys in ascending byte order, UTF-8 as it is.
    request->set_body("application/json", compact_json(*body));
  }
  send_request(std::move(*request), std::move(done));
}

void photo(Session& session, uint64_t id, Answer done) {
  auto request = build_request(session, "GET", "/chat/photo/" + std::to_string(id));
  if (!request) return settle(*session.http, std::move(done), nullptr);
  request->http.body_only_on_success = true;
  // Pictures never take the connections the user's own calls need.
  request->http.lane = platform::HttpRequest::Lane::background;
  send_request(std::move(*request), std::move(done), photo_data);
}

void chat_send(Session& session, const std::string& body,
               const std::optional<std::string>& photo_b64, Answer done) {
  auto request = build_request(session, "POST", "/chat");
  if (!request) return settle(*session.http, std::move(done), envelope(nullptr, 0));
  base::MultipartForm form;
  if (!body.empty()) form.add_text("body", body);
  if (photo_b64) {
    auto bytes = base::base64_decode_strict(*photo_b64);
    // A picture that fails to decode stops the whole message, its text included, before anything
    // is sent.
    if (!bytes) return settle(*session.http, std::move(done), envelope(nullptr, 0));
    form.add_file("photo", "photo.jpg", "image/jpeg", std::move(*bytes));
  }
  // Both values come from one form, since the header must name the boundary used between the
  // encoded parts.
  request->set_body(form.content_type(), form.encode());
  send_request(std::move(*request), std::move(done));
}

}  // namespace session
