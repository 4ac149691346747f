#include "platform/http_transfer.h"

#include <algorithm>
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

struct Origin {
  std::string scheme;
  std::string text;  // "scheme://host:port", empty when the address does not parse
};

Origin origin_of(const std::string& address) {
  UrlPtr url(curl_url());
  if (!url || curl_url_set(url.get(), CURLUPART_URL, address.c_str(), CURLU_NON_SUPPORT_SCHEME) !=
                  CURLUE_OK) {
    return {};
  }
  Origin origin;
  origin.scheme = url_part(url.get(), CURLUPART_SCHEME);
  std::string host = url_part(url.get(), CURLUPART_HOST);
  if (origin.scheme.empty() || host.empty()) return origin;
  for (auto& c : origin.scheme) c = base::ascii::lower(c);
  for (auto& c : host) c = base::ascii::lower(c);
  origin.text = origin.scheme + "://" + host + ":" + url_part(url.get(), CURLUPART_PORT);
  return origin;
}

bool same_name(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](char x, char y) { return base::ascii::lower(x) == base::ascii::lower(y); });
}

bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

long response_code(CURL* easy) {
  long code = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
  return code;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const size_t length = size * count;
  // curl's own reading of the status line, the one it acts on.
  const long status = response_code(transfer->easy.get());
  // What a redirect carries is never shown: followed, the next answer counts;
  // not followed, its data is null.
  if (is_redirect(status)) return length;
  if (transfer->request.body_only_on_success && (status < 200 || status > 299)) {
    return 0;  // aborts the transfer; the status is kept
  }
  if (transfer->body.size() + length > kMaxBodyBytes) {
    transfer->too_large = true;
    return 0;
  }
  transfer->body.append(data, length);
  return length;
}

bool append_header(SlistPtr& list, const std::string& line) {
  curl_slist* grown = curl_slist_append(list.get(), line.c_str());
  if (grown == nullptr) return false;
  // The old head is part of the grown list, which the owner takes over.
  static_cast<void>(list.release());
  list.reset(grown);
  return true;
}

// Methods whose content has a meaning announce its length, even an empty one:
// some servers answer 411 to a POST without Content-Length.
bool announces_length(const std::string& method) {
  return method == "POST" || method == "PUT" || method == "PATCH" || method == "DELETE";
}

void set_method_and_body(CURL* h, const HttpRequest& request) {
  const std::string& method = request.method;
  static const char kNothing[] = "";
  // HEAD answers carry no body: curl must not wait for the announced length,
  // which it would with HEAD as a custom method and a body. A HEAD's own
  // content has no meaning and is left off.
  if (method == "HEAD") {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    return;
  }
  if (request.body || announces_length(method)) {
    const std::string_view content = request.body ? std::string_view(*request.body) : kNothing;
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(content.size()));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, content.data());
    if (method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
  } else if (method == "GET") {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
  }
}

bool has_header(const HttpRequest& request, std::string_view name) {
  return std::any_of(request.headers.begin(), request.headers.end(),
                     [&](const HttpHeader& header) { return same_name(header.name, name); });
}

void drop_headers(HttpRequest& request, bool (*unwanted)(const HttpHeader&)) {
  std::erase_if(request.headers, unwanted);
}

bool describes_content(const HttpHeader& header) {
  for (std::string_view name : {"Content-Type", "Content-Length", "Content-Encoding",
                                "Content-Language", "Content-Location"}) {
    if (same_name(header.name, name)) return true;
  }
  return false;
}

bool is_credential(const HttpHeader& header) {
  return header.sensitive || same_name(header.name, "Authorization");
}

// The next hop of a redirect by the fetch rules: 303 (but for HEAD), and 301
// or 302 of a POST, go on as a GET without content; any other keeps its
// method and content. Nothing when it is not to be followed.
bool redirect_to(Transfer& transfer, long status, const std::string& target) {
  HttpRequest& request = transfer.request;
  const bool as_get = (status == 303 && request.method != "HEAD") ||
                      ((status == 301 || status == 302) && request.method == "POST");
  if (as_get) {
    request.method = "GET";
    request.body.reset();
    drop_headers(request, describes_content);
  }
  const Origin next = origin_of(target);
  if (next.text.empty() || (next.scheme != "http" && next.scheme != "https")) return false;
  // Content goes to the request's own origin only: the redirect's status is
  // the answer then.
  if (request.body && next.text != transfer.origin) return false;
  if (next.text != origin_of(request.url).text) drop_headers(request, is_credential);
  request.url = target;
  return true;
}

}  // namespace

bool prepare(Transfer& transfer, const std::string& user_agent, CURLSH* share) {
  transfer.easy.reset(curl_easy_init());
  transfer.headers.reset();
  transfer.body.clear();
  transfer.too_large = false;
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
  // otherwise give content that came without one.
  ok = ok && append_header(transfer.headers, "Expect:");
  if ((request.body || announces_length(request.method)) && !has_header(request, "Content-Type")) {
    ok = ok && append_header(transfer.headers, "Content-Type:");
  }
  if (!ok) return false;
  if (transfer.redirects == 0) transfer.origin = origin_of(request.url).text;

  // The total time-out spans every hop.
  auto left = std::chrono::ceil<std::chrono::milliseconds>(transfer.deadline -
                                                           std::chrono::steady_clock::now());
  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_PRIVATE, &transfer);
  if (share) curl_easy_setopt(h, CURLOPT_SHARE, share);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_USERAGENT, user_agent.c_str());
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, std::max<long>(1, long(left.count())));
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  // Redirects are followed here, one hop at a time, from what curl itself
  // read of each answer (its status and the address it would go to).
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  // On HTTPS (HTTP/2 where the server offers it) a burst waits for the first
  // connection's handshake and shares it. Plain HTTP is HTTP/1.1 only, where
  // waiting would run a burst one call after another.
  if (origin_of(request.url).scheme == "https") curl_easy_setopt(h, CURLOPT_PIPEWAIT, 1L);
  curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, transfer.headers.get());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
  set_method_and_body(h, request);
  return true;
}

HopEnd end_of_hop(Transfer& transfer, CURLcode result) {
  const long status = response_code(transfer.easy.get());
  if (status == 0) return {};  // no status line came
  if (!is_redirect(status)) {
    HttpAnswer answer{status, std::nullopt};
    if (result == CURLE_OK && !transfer.too_large) answer.body = std::move(transfer.body);
    return {false, std::move(answer)};
  }
  auto unfollowed = [status] { return HopEnd{false, HttpAnswer{status, std::nullopt}}; };
  if (result != CURLE_OK) return unfollowed();
  char* target = nullptr;
  if (curl_easy_getinfo(transfer.easy.get(), CURLINFO_REDIRECT_URL, &target) != CURLE_OK ||
      target == nullptr) {
    return unfollowed();  // no Location, or one curl cannot read
  }
  if (transfer.redirects >= kMaxRedirects) return {};
  if (!redirect_to(transfer, status, target)) return unfollowed();
  ++transfer.redirects;
  return {true, std::nullopt};
}

}  // namespace platform::http_detail
