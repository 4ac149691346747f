#include "platform/url_opener_gio.h"

#include <gio/gio.h>

#include "platform/gobject_ptr.h"

namespace platform {

bool GioUrlOpener::open(const std::string& url) {
  GErrorPtr error;
  return g_app_info_launch_default_for_uri(url.c_str(), nullptr, error.out());
}

}  // namespace platform
