#pragma once

//   app.manage<platform::UrlOpener>(std::make_shared<platform::GioUrlOpener>());

#include <string>

#include "platform/url_opener.h"

namespace platform {

// Opens addresses with the desktop's default handler as GIO knows it; where GIO knows
// none for the scheme, with xdg-open.
class GioUrlOpener : public UrlOpener {
 public:
  base::Status open(const std::string& url) override;

 private:
  static base::Status open_with_xdg_open(const std::string& url);
};

}  // namespace platform
