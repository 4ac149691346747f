#pragma once

#include <string>

#include "base/result.h"

namespace platform {

// Opens an address in the desktop's default browser.
class UrlOpener {
 public:
  virtual ~UrlOpener() = default;
  virtual base::Status open(const std::string& url) = 0;
};

}  // namespace platform
