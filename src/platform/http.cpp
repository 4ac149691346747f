#include "platform/http.h"

#include <curl/curl.h>

#include <array>
#include <cctype>
#include <mutex>
#include <string_view>

namespace platform {

namespace {

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using EasyPtr = std::unique_ptr<CURL, EasyDeleter>;
using SlistPtr = std::unique_ptr<curl_slist, SlistDeleter>;

CURLcode global_init() {
  static CURLcode result = curl_global_init(CURL_GLOBAL_DEFAULT);
  return result;
}

// What one transfer collects while curl runs it.
struct Transfer {
  const HttpRequest* request = nullptr;
  long last_status = 0;
  long final_status_lines = 0;  // status lines other than 1xx, one per answer
  std::string body;
};

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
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
  }
  return size * count;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  if (transfer->request->body_only_on_success &&
      (transfer->last_status < 200 || transfer->last_status > 299)) {
    return 0;  // aborts the transfer; the status is kept
  }
  transfer->body.append(data, size * count);
  return size * count;
}

bool has_header(const HttpRequest& request, std::string_view name) {
  for (const auto& header : request.headers) {
    if (header.name.size() != name.size()) continue;
    bool same = true;
    for (size_t i = 0; i < name.size(); ++i) {
      if (std::tolower(static_cast<unsigned char>(header.name[i])) !=
          std::tolower(static_cast<unsigned char>(name[i]))) {
        same = false;
      }
    }
    if (same) return true;
  }
  return false;
}

bool append_header(SlistPtr& list, const std::string& line) {
  curl_slist* grown = curl_slist_append(list.get(), line.c_str());
  if (grown == nullptr) return false;
  list.release();
  list.reset(grown);
  return true;
}

}  // namespace

// The share object carries the connection pool, DNS cache and TLS sessions;
// curl asks us to lock each kind of data around its use.
struct HttpClient::Shared {
  CURLSH* handle = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

  ~Shared() {
    if (handle) curl_share_cleanup(handle);
  }

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Shared*>(user)->locks[data].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<Shared*>(user)->locks[data].unlock();
  }
};

HttpClient::Created HttpClient::create(std::string user_agent,
                                       std::chrono::milliseconds total_timeout) {
  if (CURLcode rc = global_init(); rc != CURLE_OK) {
    return std::string("libcurl initialisation failed: ") + curl_easy_strerror(rc);
  }
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  if (info == nullptr || !(info->features & CURL_VERSION_SSL)) {
    return std::string("libcurl was built without TLS support");
  }
  auto shared = std::make_unique<Shared>();
  shared->handle = curl_share_init();
  if (shared->handle == nullptr) return std::string("cannot create the connection share");
  bool ok =
      curl_share_setopt(shared->handle, CURLSHOPT_LOCKFUNC, &Shared::lock) == CURLSHE_OK &&
      curl_share_setopt(shared->handle, CURLSHOPT_UNLOCKFUNC, &Shared::unlock) == CURLSHE_OK &&
      curl_share_setopt(shared->handle, CURLSHOPT_USERDATA, shared.get()) == CURLSHE_OK;
  for (curl_lock_data data :
       {CURL_LOCK_DATA_DNS, CURL_LOCK_DATA_SSL_SESSION, CURL_LOCK_DATA_CONNECT}) {
    ok = ok && curl_share_setopt(shared->handle, CURLSHOPT_SHARE, data) == CURLSHE_OK;
  }
  if (!ok) return std::string("cannot configure the connection share");
  return std::shared_ptr<HttpClient>(
      new HttpClient(std::move(user_agent), total_timeout, std::move(shared)));
}

HttpClient::HttpClient(std::string user_agent, std::chrono::milliseconds total_timeout,
                       std::unique_ptr<Shared> shared)
    : user_agent_(std::move(user_agent)),
      total_timeout_(total_timeout),
      shared_(std::move(shared)) {}

HttpClient::~HttpClient() = default;

std::optional<HttpAnswer> HttpClient::send(const HttpRequest& request) const {
  EasyPtr easy(curl_easy_init());
  if (!easy) return std::nullopt;
  CURL* h = easy.get();
  Transfer transfer;
  transfer.request = &request;

  SlistPtr headers;
  bool ok = true;
  for (const auto& header : request.headers) {
    // "Name;" is curl's way of sending a header with an empty value.
    ok = ok && append_header(headers, header.value.empty() ? header.name + ";"
                                                           : header.name + ": " + header.value);
  }
  // No "Expect: 100-continue" round trip, and no form type that curl would
  // otherwise give a body that came without one.
  ok = ok && append_header(headers, "Expect:");
  if (request.body && !has_header(request, "Content-Type")) {
    ok = ok && append_header(headers, "Content-Type:");
  }
  if (!ok) return std::nullopt;

  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_SHARE, shared_->handle);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_USERAGENT, user_agent_.c_str());
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(total_timeout_.count()));
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);

  const std::string& method = request.method;
  if (request.body) {
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body->data());
    // A plain POST keeps curl's own handling of 301 to 303 redirects.
    if (method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
  } else if (method == "GET") {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else if (method == "HEAD") {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
  }

  CURLcode rc = curl_easy_perform(h);
  if (rc == CURLE_TOO_MANY_REDIRECTS) return std::nullopt;
  long redirects = 0;
  curl_easy_getinfo(h, CURLINFO_REDIRECT_COUNT, &redirects);
  // Each followed redirect used up one answer; the last one must have come.
  if (transfer.final_status_lines <= redirects) return std::nullopt;

  HttpAnswer answer;
  answer.status = transfer.last_status;
  if (rc == CURLE_OK) answer.body = std::move(transfer.body);
  return answer;
}

}  // namespace platform
