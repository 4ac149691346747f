#include "platform/url_opener_gio.h"

#include <gio/gio.h>

#include "platform/owned.h"

namespace platform {

bool GioUrlOpener::open(const std::string& url) {
  Owned<GError, g_error_free> error;
  return g_app_info_launch_default_for_uri(url.c_str(), nullptr, out(error));
}

}  // namespace platform
