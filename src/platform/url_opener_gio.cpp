#include "platform/url_opener_gio.h"

#include <gio/gio.h>

#include "platform/gobject_ptr.h"

namespace platform {

bool GioUrlOpener::open(const std::string& url) {
  g_autofree char* scheme = g_uri_parse_scheme(url.c_str());
  if (!scheme) return false;
  GObjectPtr<GAppInfo> handler(g_app_info_get_default_for_uri_scheme(scheme));
  if (handler) {
    GErrorPtr error;
    return g_app_info_launch_default_for_uri(url.c_str(), nullptr, error.out());
  }
  return open_with_xdg_open(url);
}

bool GioUrlOpener::open_with_xdg_open(const std::string& url) {
  // Minimal sessions may know the browser only through $BROWSER or the desktop's own
  // opener, which xdg-open reads. It runs the browser in the foreground, so it is not
  // waited for: started is taken as opened. The address is one argument, no shell.
  const char* argv[] = {"xdg-open", url.c_str(), nullptr};
  GErrorPtr error;
  return g_spawn_async(nullptr, const_cast<char**>(argv), nullptr,
                       GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL), nullptr,
                       nullptr, nullptr, error.out());
}

}  // namespace platform
