/*
 * Serves the packaged pages to WebKit views through a URI scheme and carries calls from those
 * pages to one message handler. The constructor sets up the web context and the scheme;
 * create_view() adds the scripts, the message channel and the navigation rules. A message goes
 * through on_script_message() to the handler together with a ScriptReply, which may be answered
 * later from another thread and posts its answer to the GUI thread. The context points to the
 * WebRuntime and each view to its handler, so the runtime has to outlive them.
 */
#include "platform/web_runtime.h"

#include <libsoup/soup.h>

#include <cstring>

#include "platform/bridge_script.h"
#include "platform/gui_thread.h"
#include "platform/trace.h"

namespace platform {
namespace {

// Answers a page call through a kept WebKitScriptMessageReply, on the GUI thread.
class ScriptReply final : public Responder {
 public:
  // Takes references of its own, since the answer may come long after the signal handler that lent
  // these objects has returned.
  ScriptReply(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)), context_(ref_object(context)) {}
  ~ScriptReply() override {
    // A call nobody answered must not leave the page waiting for ever.
    finish([](WebKitScriptMessageReply* reply, JSCContext*) {
      webkit_script_message_reply_return_error_message(reply, "call dropped");
    });
  }
  void resolve(base::Json value) override {
    // Shared, so that copies of the posted closure do not copy the text.
    auto text = std::make_shared<std::string>(value.dump());
    finish([text](WebKitScriptMessageReply* reply, JSCContext* context) {
      // The page receives the JSON as a string and not as an object.
      Owned<JSCValue, g_object_unref> answer(jsc_value_new_string(context, text->c_str()));
      webkit_script_message_reply_return_value(reply, answer.get());
    });
  }
  void reject(std::string error) override {
    auto text = std::make_shared<std::string>(std::move(error));
    finish([text](WebKitScriptMessageReply* reply, JSCContext*) {
      webkit_script_message_reply_return_error_message(reply, text->c_str());
    });
  }

 private:
  // Takes both pointers out under the lock, so the first caller alone gets a reply to answer.
  // After a resolve(), a reject() or the destructor finds null and posts nothing.
  template <typename F>
  void finish(F answer) {
    WebKitScriptMessageReply* reply = nullptr;
    JSCContext* context = nullptr;
    {
      std::lock_guard lock(mutex_);
      reply = reply_.release();
      context = context_.release();
    }
    if (!reply) return;
    // Owned again on the GUI thread, where WebKit's objects may be let go.
    post_to_gui([reply, context, answer] {
      Owned<WebKitScriptMessageReply, webkit_script_message_reply_unref> owned_reply(reply);
      Owned<JSCContext, g_object_unref> owned_context(context);
      TOLVERA_MARK("reply");
      answer(reply, context);
    });
  }

  // Guards the two pointers below, which may be taken from different threads.
  std::mutex mutex_;
  Owned<WebKitScriptMessageReply, webkit_script_message_reply_unref> reply_;
  Owned<JSCContext, g_object_unref> context_;
};

// How often the web process checks its own memory use.
constexpr double kMemoryPollSeconds = 300;

// User scripts are boxed, not GObjects.
using ScriptPtr = Owned<WebKitUserScript, webkit_user_script_unref>;

// Attached to a view and freed with it; `handler` is borrowed from the WebRuntime.
struct ViewData {
  WebRuntime::MessageHandler* handler;
  std::string label;
};

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value,
                           WebKitScriptMessageReply* reply, gpointer data) {
  // `data` is the view that create_view() connected this handler with.
  auto* view_data = static_cast<ViewData*>(g_object_get_data(G_OBJECT(data), "bridge-view"));
  WebKitWebView* view = WEBKIT_WEB_VIEW(data);
  // The signal names no sender: answer only views showing a packaged page.
  if (!view_data || !is_app_uri(webkit_web_view_get_uri(view)) || !jsc_value_is_string(value)) {
    webkit_script_message_reply_return_error_message(reply, "not allowed");
    return TRUE;
  }
  Owned<char, g_free> text(jsc_value_to_string(value));
  TOLVERA_MARK("message", text.get());
  auto responder = std::make_shared<ScriptReply>(reply, jsc_value_get_context(value));
  (*view_data->handler)(view_data->label, text.get(), responder);
  // TRUE tells WebKit that the reply is dealt with here, now or later through the responder.
  return TRUE;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer) {
  // A response decision is not a navigation decision, so the cast below would not hold for it;
  // FALSE leaves it to WebKit.
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  // Windows never leave the packaged pages and never open new ones.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION || !is_app_uri(uri)) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  return FALSE;
}

gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
  webkit_permission_request_deny(request);
  return TRUE;
}

}  // namespace

bool is_app_uri(const char* uri) {
  if (!uri) return false;
  const std::string prefix = std::string(kAppOrigin) + "/";
  return std::strncmp(uri, prefix.c_str(), prefix.size()) == 0;
}

WebRuntime::WebRuntime(const base::PackedTable& files, const std::optional<std::string>& data_dir,
                       const std::string& cache_dir, MessageHandler handler)
    : files_(files), handler_(std::move(handler)) {
  // Without a data folder nothing is kept on disk, and `cache_dir` goes unused.
  Owned<WebKitWebsiteDataManager, g_object_unref> data(
      data_dir ? webkit_website_data_manager_new("base-data-directory", data_dir->c_str(),
                                                 "base-cache-directory", cache_dir.c_str(), nullptr)
               : webkit_website_data_manager_new_ephemeral());
  // The web process measures its own memory (a full /proc/self/smaps read) every
  // 30 s by default, most of what it spends while the program sits in the tray.
  Owned<WebKitMemoryPressureSettings, webkit_memory_pressure_settings_free> memory(
      webkit_memory_pressure_settings_new());
  webkit_memory_pressure_settings_set_poll_interval(memory.get(), kMemoryPollSeconds);
  // Both properties can be set only while the context is constructed, hence g_object_new.
  context_.reset(
      WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data.get(),
                                      "memory-pressure-settings", memory.get(), nullptr)));
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_.get());
  // Secure and CORS-enabled, never local: local breaks fetch.
  webkit_security_manager_register_uri_scheme_as_secure(security, kAppScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kAppScheme);
  webkit_web_context_register_uri_scheme(context_.get(), kAppScheme, &WebRuntime::on_scheme_request,
                                         this, nullptr);
}

void WebRuntime::on_scheme_request(WebKitURISchemeRequest* request, gpointer self_ptr) {
  auto* self = static_cast<WebRuntime*>(self_ptr);
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  // A request without a view has a null address here, which is_app_uri() turns down like a foreign
  // one.
  const char* view_uri = view ? webkit_web_view_get_uri(view) : nullptr;
  if (!is_app_uri(view_uri)) {
    Owned<GError, g_error_free> error(
        g_error_new_literal(G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, "not allowed"));
    webkit_uri_scheme_request_finish_error(request, error.get());
    return;
  }
  TOLVERA_MARK("scheme request", webkit_uri_scheme_request_get_path(request));
  std::optional<base::Asset> asset =
      serve_asset(self->files_, webkit_uri_scheme_request_get_path(request), "/index.html");
  if (!asset) {
    Owned<GError, g_error_free> error(
        g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no such file"));
    webkit_uri_scheme_request_finish_error(request, error.get());
    return;
  }
  // The file's bytes move to the heap and are not copied again: the GBytes points at them and
  // deletes the vector once its last holder, such as the stream, lets go.
  auto* bytes = new std::vector<uint8_t>(std::move(asset->bytes));
  const auto length = gint64(bytes->size());
  Owned<GBytes, g_bytes_unref> data(g_bytes_new_with_free_func(
      bytes->data(), bytes->size(),
      +[](gpointer owner) { delete static_cast<std::vector<uint8_t>*>(owner); }, bytes));
  Owned<GInputStream, g_object_unref> stream(g_memory_input_stream_new_from_bytes(data.get()));
  Owned<WebKitURISchemeResponse, g_object_unref> response(
      webkit_uri_scheme_response_new(stream.get(), length));
  webkit_uri_scheme_response_set_content_type(response.get(), asset->mime.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", asset->mime.c_str());
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  // Takes ownership of `headers`, so nothing frees them here.
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);
  webkit_uri_scheme_request_finish_with_response(request, response.get());
  TOLVERA_MARK("scheme answered");
}

WebKitWebView* WebRuntime::create_view(const std::string& label, WebKitWebView* related,
                                       const std::string& extra_script) {
  // Each view gets its own content manager: the message signal names no view.
  Owned<WebKitUserContentManager, g_object_unref> manager(webkit_user_content_manager_new());
  // Runs in a script world of its own, which shares the page's DOM but not its JavaScript objects.
  ScriptPtr isolated(webkit_user_script_new_for_world(
      kIsolatedScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kBridgeWorld, nullptr, nullptr));
  // The newline keeps a last line without one, such as a // comment, from swallowing the start of
  // the next script.
  std::string page_source = std::string(kPageScript) + "\n" + extra_script;
#ifdef TOLVERA_TRACE
  page_source += std::string("\n") + kTracePageScript;
#endif
  ScriptPtr page(webkit_user_script_new(page_source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr,
                                        nullptr));
  webkit_user_content_manager_add_script(manager.get(), isolated.get());
  webkit_user_content_manager_add_script(manager.get(), page.get());
  // Registered for the bridge world alone: scripts in the page's own world cannot post to this
  // handler directly.
  webkit_user_content_manager_register_script_message_handler_with_reply(
      manager.get(), kBridgeHandler, kBridgeWorld);

  WebKitWebView* view = nullptr;
  if (related) {
    // A related view shares the web process and context of `related`, so no context is passed.
    view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related,
                                        "user-content-manager", manager.get(), nullptr));
  } else {
    view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_.get(),
                                        "user-content-manager", manager.get(), nullptr));
  }
  g_object_set_data_full(
      G_OBJECT(view), "bridge-view", new ViewData{&handler_, label},
      +[](gpointer data) { delete static_cast<ViewData*>(data); });
  // Tied to the view: GLib disconnects the handler when the view goes, so `data` cannot point to a
  // view that is gone.
  g_signal_connect_object(manager.get(), "script-message-with-reply-received",
                          G_CALLBACK(on_script_message), view, GConnectFlags(0));
#ifdef TOLVERA_TRACE
  webkit_settings_set_enable_write_console_messages_to_stdout(webkit_web_view_get_settings(view),
                                                              TRUE);
#endif
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(view, "permission-request", G_CALLBACK(on_permission_request), nullptr);
  // Returned with a floating reference, as GTK widgets start out; the container that takes the
  // view sinks it.
  return view;
}

}  // namespace platform
