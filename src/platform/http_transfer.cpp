#include "platform/http_transfer.h"

#include <string_view>

#include "base/ascii.h"

namespace platform::http_detail {

namespace {

using UrlPtr = Owned<CURLU, curl_url_cleanup>;

std::string url_part(CURLU* url, CURLUPart part) {
  Owned<char, curl_free> text;
  if (curl_url_get(url, part, out(text), CURLU_DEFAULT_PORT) != CURLUE_OK) return {};
  if (!text) return {};
  return text.get();
}

// "scheme://host:port" of `target`, resolved against `base` when it is
// relative; empty when it does not parse.
std::string origin_of(const char* base, std::string_view target) {
  UrlPtr url(curl_url());
  if (!url) return {};
  if (base && curl_url_set(url.get(), CURLUPART_URL, base, 0) != CURLUE_OK) return {};
  if (curl_url_set(url.get(), CURLUPART_URL, std::string(target).c_str(), 0) != CURLUE_OK) {
    return {};
  }
  std::string scheme = url_part(url.get(), CURLUPART_SCHEME);
  std::string host = url_part(url.get(), CURLUPART_HOST);
  if (scheme.empty() || host.empty()) return {};
  for (auto& c : host) c = base::ascii::lower(c);
  return scheme + "://" + host + ":" + url_part(url.get(), CURLUPART_PORT);
}

bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (base::ascii::lower(a[i]) != base::ascii::lower(b[i])) {
      return false;
    }
  }
  return true;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) {
    text.remove_suffix(1);
  }
  return text;
}

// A redirect that keeps the method and the body (307, 308) would carry the
// body to where it points: only to the request's own origin.
bool body_would_leave(Transfer& transfer) {
  if (!transfer.request.body || transfer.location.empty()) return false;
  if (transfer.last_status != 307 && transfer.last_status != 308) return false;
  char* current = nullptr;
  curl_easy_getinfo(transfer.easy.get(), CURLINFO_EFFECTIVE_URL, &current);
  std::string target = origin_of(current, transfer.location);
  return target.empty() || target != transfer.origin;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    transfer->location.clear();
    size_t space = line.find(' ');
    if (space != std::string_view::npos && space + 3 < line.size()) {
      long code = 0;
      bool digits = true;
      for (size_t i = space + 1; i < space + 4; ++i) {
        if (!std::isdigit(static_cast<unsigned char>(line[i]))) digits = false;
        code = code * 10 + (line[i] - '0');
      }
      if (digits && code >= 200) {
        transfer->last_status = code;
        ++transfer->final_status_lines;
      }
    }
  } else if (size_t colon = line.find(':'); colon != std::string_view::npos) {
    if (same_name(line.substr(0, colon), "location")) {
      transfer->location = std::string(trim(line.substr(colon + 1)));
    }
  } else if (trim(line).empty() && body_would_leave(*transfer)) {
    transfer->refused_redirect = true;
    return 0;  // ends the transfer before curl follows; the status is kept
  }
  return size * count;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  if (transfer->request.body_only_on_success &&
      (transfer->last_status < 200 || transfer->last_status > 299)) {
    return 0;  // aborts the transfer; the status is kept
  }
  transfer->body.append(data, size * count);
  return size * count;
}

bool has_header(const HttpRequest& request, std::string_view name) {
  for (const auto& header : request.headers) {
    if (same_name(header.name, name)) return true;
  }
  return false;
}

bool append_header(SlistPtr& list, const std::string& line) {
  curl_slist* grown = curl_slist_append(list.get(), line.c_str());
  if (grown == nullptr) return false;
  // The old head is part of the grown list, which the owner takes over.
  static_cast<void>(list.release());
  list.reset(grown);
  return true;
}

bool set_method_and_body(CURL* h, const HttpRequest& request) {
  const std::string& method = request.method;
  // HEAD answers carry no body: curl must not wait for the announced length,
  // which it would with HEAD as a custom method and a body. A HEAD's own
  // content has no meaning and is left off.
  if (method == "HEAD") {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else if (request.body) {
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body->data());
    // A plain POST keeps curl's own handling of 301 to 303 redirects.
    if (method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
  } else if (method == "GET") {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
  }
  return true;
}

}  // namespace

bool prepare(Transfer& transfer, const std::string& user_agent,
             std::chrono::milliseconds total_timeout, CURLSH* share) {
  transfer.easy.reset(curl_easy_init());
  if (!transfer.easy) return false;
  CURL* h = transfer.easy.get();
  const HttpRequest& request = transfer.request;

  bool ok = true;
  for (const auto& header : request.headers) {
    // "Name;" is curl's way of sending a header with an empty value.
    ok = ok &&
         append_header(transfer.headers, header.value.empty() ? header.name + ";"
                                                              : header.name + ": " + header.value);
  }
  // No "Expect: 100-continue" round trip, and no form type that curl would
  // otherwise give a body that came without one.
  ok = ok && append_header(transfer.headers, "Expect:");
  if (request.body && !has_header(request, "Content-Type")) {
    ok = ok && append_header(transfer.headers, "Content-Type:");
  }
  if (!ok) return false;
  transfer.origin = origin_of(nullptr, request.url);

  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_PRIVATE, &transfer);
  if (share) curl_easy_setopt(h, CURLOPT_SHARE, share);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_USERAGENT, user_agent.c_str());
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(total_timeout.count()));
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, transfer.headers.get());
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
  return set_method_and_body(h, request);
}

HttpOutcome outcome(Transfer& transfer, CURLcode result) {
  if (transfer.refused_redirect) return HttpAnswer{transfer.last_status, std::nullopt};
  if (result == CURLE_TOO_MANY_REDIRECTS) return std::nullopt;
  long redirects = 0;
  curl_easy_getinfo(transfer.easy.get(), CURLINFO_REDIRECT_COUNT, &redirects);
  // Each followed redirect used up one answer; the last one must have come.
  if (transfer.final_status_lines <= redirects) return std::nullopt;

  HttpAnswer answer;
  answer.status = transfer.last_status;
  if (result == CURLE_OK) answer.body = std::move(transfer.body);
  return answer;
}

}  // namespace platform::http_detail
