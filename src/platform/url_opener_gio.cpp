#include "platform/url_opener_gio.h"

#include <gio/gio.h>

#include "platform/owned.h"

namespace platform {

base::Status GioUrlOpener::open(const std::string& url) {
  Owned<char, g_free> scheme(g_uri_parse_scheme(url.c_str()));
  if (!scheme) return base::Status::failure("not an address with a scheme");
  Owned<GAppInfo, g_object_unref> handler(g_app_info_get_default_for_uri_scheme(scheme.get()));
  if (handler) {
    Owned<GError, g_error_free> error;
    if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, out(error))) {
      return base::Status::failure(message_of(error, "the default handler did not start"));
    }
    return base::Status::success();
  }
  return open_with_xdg_open(url);
}

base::Status GioUrlOpener::open_with_xdg_open(const std::string& url) {
  // Minimal sessions may know the browser only through $BROWSER or the desktop's own
  // opener, which xdg-open reads. It runs the browser in the foreground, so it is not
  // waited for: started is taken as opened. The address is one argument, no shell.
  const char* argv[] = {"xdg-open", url.c_str(), nullptr};
  Owned<GError, g_error_free> error;
  if (!g_spawn_async(nullptr, const_cast<char**>(argv), nullptr,
                     GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL), nullptr,
                     nullptr, nullptr, out(error))) {
    return base::Status::failure(message_of(error, "xdg-open did not start"));
  }
  return base::Status::success();
}

}  // namespace platform
