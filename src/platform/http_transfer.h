#pragma once

// One request's libcurl easy handle and what it collects while the network
// thread runs it. Internal to the HTTP client.

#include <curl/curl.h>

#include <chrono>
#include <memory>
#include <string>

#include "platform/http_request.h"
#include "platform/owned.h"

namespace platform::http_detail {

using EasyPtr = Owned<CURL, curl_easy_cleanup>;
using SlistPtr = Owned<curl_slist, curl_slist_free_all>;

struct Transfer {
  HttpRequest request;
  HttpDone done;
  EasyPtr easy;
  SlistPtr headers;
  std::chrono::steady_clock::time_point deadline;

  std::string origin;  // scheme, host and port of the first address
  long last_status = 0;
  long final_status_lines = 0;  // status lines other than 1xx, one per answer
  std::string location;         // the current answer's Location header
  bool refused_redirect = false;
  std::string body;
};

// Sets the easy handle up for `transfer.request`. False when it cannot be.
bool prepare(Transfer& transfer, const std::string& user_agent,
             std::chrono::milliseconds total_timeout, CURLSH* share);

// What the caller learns once curl has ended the transfer with `result`.
HttpOutcome outcome(Transfer& transfer, CURLcode result);

}  // namespace platform::http_detail
