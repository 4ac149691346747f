#pragma once

//   app.manage<platform::UrlOpener>(std::make_shared<platform::GioUrlOpener>());

#include <string>

#include "platform/url_opener.h"

namespace platform {

// Opens addresses with the desktop's default handler (g_app_info_launch_default_for_uri).
class GioUrlOpener : public UrlOpener {
 public:
  bool open(const std::string& url) override;
};

}  // namespace platform
