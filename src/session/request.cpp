#include "session/request.h"

#include "session/request_url.h"
#include "session/token_file.h"

namespace session {

namespace {

bool is_token_char(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool is_http_token(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (!is_token_char(c)) return false;
  }
  return true;
}

// Control characters other than the tab would end or split the header line.
bool allowed_header_value(std::string_view value) {
  for (char ch : value) {
    auto c = static_cast<unsigned char>(ch);
    if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
  }
  return true;
}

base::Status add_header(Request& request, std::string name, std::string value,
                        bool sensitive = false) {
  if (!allowed_header_value(value)) {
    return base::Status::failure("the " + name + " header holds a control character");
  }
  request.http.headers.push_back({std::move(name), std::move(value), sensitive});
  return base::Status::success();
}

// Far deeper than any answer of the service. Writing and copying JSON recurse
// once per level, so a body of a few hundred kilobytes of brackets would
// otherwise overflow a worker's stack.
constexpr size_t kMaxReplyDepth = 512;

// Nesting of arrays and objects outside strings; exact for valid JSON, and
// text that is not valid JSON becomes null anyway.
bool nested_too_deep(std::string_view text) {
  size_t depth = 0;
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxReplyDepth) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return false;
}

}  // namespace

void Request::set_body(std::string content_type, std::string body) {
  http.headers.push_back({"Content-Type", std::move(content_type), false});
  http.body = std::move(body);
}

base::Result<Request> build_request(Session& session, std::string_view method,
                                    std::string_view path) {
  using Built = base::Result<Request>;
  if (!is_http_token(method)) return Built::failure("the method is not an HTTP token");
  std::string lang = session.lang();

  Request request;
  request.client = session.http;
  request.http.method = std::string(method);
  auto url = join_url(session.endpoints.api_base, path);
  base::Status headers = add_header(request, "Accept", "application/json");
  if (headers) headers = add_header(request, "Accept-Language", std::move(lang));
  // Read for every request (also one that has failed already), so a token
  // written a moment ago is used at once. A file that cannot be read for a
  // passing fault is not a sign-out: sent without the token, the request
  // would come back 401 and the page would drop the account.
  StoredToken token = session.token.read();
  if (!url) return Built::failure("the address does not parse");
  if (!headers) return Built::failure(headers);
  if (token.kind == StoredToken::Kind::unreadable) {
    return Built::failure("the token file cannot be read");
  }
  if (token.has_token()) {
    if (auto added = add_header(request, "Authorization", "Bearer " + token.text, true); !added) {
      return Built::failure(added);
    }
  }
  request.http.url = std::move(*url);
  return request;
}

std::string compact_json(const base::Json& value) {
  return value.dump(-1, ' ', false, base::Json::error_handler_t::replace);
}

base::Json reply_data(std::string_view body) {
  // The JSON reader skips a leading byte order mark, but a body that starts
  // with one is not one JSON text.
  if (body.starts_with("\xEF\xBB\xBF")) return nullptr;
  // The reader stops at a NUL as if the text ended there; a raw NUL is never
  // part of a JSON text.
  if (body.find('\0') != std::string_view::npos) return nullptr;
  if (nested_too_deep(body)) return nullptr;
  base::Json data = base::Json::parse(body, nullptr, false);
  if (data.is_discarded()) return nullptr;
  return data;
}

base::Json envelope(base::Json data, long status) {
  return base::Json{{"data", std::move(data)}, {"status", status}};
}

base::Json envelope_of(const platform::HttpOutcome& outcome) {
  if (!outcome) return envelope(nullptr, 0);
  base::Json data = outcome->body ? reply_data(*outcome->body) : nullptr;
  return envelope(std::move(data), outcome->status);
}

void send_request(Request request, Answer done, ReadReply read) {
  if (!request.client) return done(read(std::nullopt));
  request.client->start(std::move(request.http), [done = std::move(done), read = std::move(read)](
                                                     auto outcome) { done(read(outcome)); });
}

}  // namespace session
