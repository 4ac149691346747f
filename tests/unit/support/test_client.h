#pragma once

// The program's HTTP client, as the service layer makes it.

#include <chrono>
#include <memory>

#include "base/identity.h"
#include "platform/http.h"

namespace testing_support {

inline std::shared_ptr<platform::HttpClient> make_client(
    std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
  auto created = platform::HttpClient::create(base::user_agent(), timeout);
  return created.value();
}

}  // namespace testing_support
