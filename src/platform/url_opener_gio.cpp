#include <gio/gio.h>

#include "platform/desktop.h"

namespace platform {

bool GioUrlOpener::open(const std::string& url) {
  GError* error = nullptr;
  bool ok = g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error);
  g_clear_error(&error);
  return ok;
}

}  // namespace platform
