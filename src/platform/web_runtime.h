#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/packaged_files.h"
#include "platform/owned.h"
#include "platform/responder.h"

namespace platform {

inline constexpr const char* kAppScheme = "tolvera";
inline const std::string kAppOrigin = std::string(kAppScheme) + "://localhost";

// True for addresses served from the packaged files.
bool is_app_uri(const char* uri);

// The one web context both windows share: its persistent storage, the app
// scheme that serves the packaged files and the per-view script bridge.
class WebRuntime {
 public:
  // Called on the GUI thread with the calling window's label and the message text.
  using MessageHandler = std::function<void(const std::string& label, const std::string& message,
                                            std::shared_ptr<Responder> responder)>;

  // Without `data_dir` the website data is kept in memory only.
  WebRuntime(const base::PackedTable& files, const std::optional<std::string>& data_dir,
             const std::string& cache_dir, MessageHandler handler);
  WebRuntime(const WebRuntime&) = delete;
  WebRuntime& operator=(const WebRuntime&) = delete;

  WebKitWebContext* context() const { return context_.get(); }

  // Builds a view for `label`, sharing the web process of `related` when given.
  WebKitWebView* create_view(const std::string& label, WebKitWebView* related,
                             const std::string& extra_script);

 private:
  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self);

  const base::PackedTable& files_;
  Owned<WebKitWebContext, g_object_unref> context_;
  MessageHandler handler_;
};

}  // namespace platform
