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

// The most redirects one request follows.
inline constexpr long kMaxRedirects = 10;
// The largest body kept: over ten times the largest picture of a chat (the
// pages send JPEGs of at most 1600 px, about 1 MB) and far above any JSON
// answer of the service. Past it the answer keeps its status and loses its
// body, so one reply cannot take gigabytes of memory once parsed.
inline constexpr size_t kMaxBodyBytes = 16u << 20;

struct Transfer {
  // The current hop: redirects change its method, address, headers and body.
  HttpRequest request;
  HttpDone done;
  EasyPtr easy;
  SlistPtr headers;
  std::chrono::steady_clock::time_point deadline;

  std::string origin;  // scheme, host and port of the first address
  long redirects = 0;  // followed so far
  bool too_large = false;
  std::string body;
};

// Sets a new easy handle up for the current hop of `transfer`, with what is
// left of its deadline. False when it cannot be.
bool prepare(Transfer& transfer, const std::string& user_agent, CURLSH* share);

// How curl's run of the current hop ended: either `transfer.request` now
// holds the next hop (a redirect to follow), or this is what the caller learns.
struct HopEnd {
  bool follow = false;
  HttpOutcome outcome;
};
HopEnd end_of_hop(Transfer& transfer, CURLcode result);

}  // namespace platform::http_detail
