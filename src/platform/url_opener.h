#pragma once

#include <string>

namespace platform {

// Opens an address in the desktop's default browser.
class UrlOpener {
 public:
  virtual ~UrlOpener() = default;
  virtual bool open(const std::string& url) = 0;
};

}  // namespace platform
