#include "shell/dispatcher.h"

#include <exception>
#include <functional>
#include <map>

#include "platform/tasks.h"
#include "session/commands.h"
#include "session/session.h"
#include "shell/prefs.h"
#include "shell/tray.h"
#include "shell/windows.h"

namespace shell {

namespace {

using platform::Json;

struct Call {
  platform::AppHandle& app;
  const platform::Invocation& invocation;
  ArgReader& args;
  const Origins& origins;
  // Set by a body whose work failed in a way the page must not take for done.
  std::optional<std::string> refusal;
  session::Session& session() { return app.state<session::Session>(); }
};

// A body answers its JSON value, or nothing when an argument failed to decode.
using Body = std::function<std::optional<Json>(Call&)>;

const std::map<std::string, Body>& sync_commands() {
  static const std::map<std::string, Body> table = {
      {"device_name", [](Call&) -> std::optional<Json> { return session::device_name(); }},
      {"set_token",
       [](Call& c) -> std::optional<Json> {
         auto token = c.args.optional_string("token");
         if (!token) return std::nullopt;
         // Answering null would have the page show a sign-in or sign-out
         // that the file does not hold.
         if (auto written = set_token(c.session(), *token); !written) {
           c.refusal = "set_token: the token file was not changed: " + written.error();
         }
         return nullptr;
       }},
      {"has_token", [](Call& c) -> std::optional<Json> { return has_token(c.session()); }},
      {"set_lang",
       [](Call& c) -> std::optional<Json> {
         auto lang = c.args.string("lang");
         if (!lang) return std::nullopt;
         set_lang(c.session(), std::move(*lang));
         return nullptr;
       }},
      {"open_url",
       [](Call& c) -> std::optional<Json> {
         auto url = c.args.string("url");
         if (!url) return std::nullopt;
         open_url(c.app, *url, c.origins);
         return nullptr;
       }},
      {"cancel_sign_in",
       [](Call& c) -> std::optional<Json> {
         cancel_sign_in(c.session());
         return nullptr;
       }},
      {"show_main",
       [](Call& c) -> std::optional<Json> {
         show_main_window(c.app);
         return nullptr;
       }},
      {"quick_hide",
       [](Call& c) -> std::optional<Json> {
         quick_hide(c.app);
         return nullptr;
       }},
      {"quick_size",
       [](Call& c) -> std::optional<Json> {
         auto height = c.args.number("height");
         if (!height) return std::nullopt;
         quick_size(c.app, *height);
         return nullptr;
       }},
      {"prefs", [](Call& c) -> std::optional<Json> { return prefs_value(c.app); }},
      {"set_pref",
       [](Call& c) -> std::optional<Json> {
         auto name = c.args.string("name");
         auto on = c.args.boolean("on");
         if (!name || !on) return std::nullopt;
         set_pref(c.app, *name, *on);
         return prefs_value(c.app);
       }},
      {"tray_update",
       [](Call& c) -> std::optional<Json> {
         auto rgba = c.args.bytes("rgba");
         auto size = c.args.u32("size");
         auto tooltip = c.args.string("tooltip");
         auto labels = c.args.strings("labels");
         if (c.args.failed()) return std::nullopt;
         update_tray(c.app, *rgba, *size, *tooltip, *labels);
         return nullptr;
       }},
  };
  return table;
}

// Network bodies run inside their task; they may block for a long time.
const std::map<std::string, Body>& task_commands() {
  static const std::map<std::string, Body> table = {
      {"api",
       [](Call& c) -> std::optional<Json> {
         auto method = c.args.string("method");
         auto path = c.args.string("path");
         auto body = c.args.optional_json("body");
         if (c.args.failed()) return std::nullopt;
         return session::api(c.session(), *method, *path, *body);
       }},
      {"photo",
       [](Call& c) -> std::optional<Json> {
         auto id = c.args.u64("id");
         if (!id) return std::nullopt;
         return session::photo(c.session(), *id);
       }},
      {"chat_send",
       [](Call& c) -> std::optional<Json> {
         auto body = c.args.string("body");
         auto photo = c.args.optional_string("photo");
         if (c.args.failed()) return std::nullopt;
         return session::chat_send(c.session(), *body, *photo);
       }},
      {"web_sign_in",
       [](Call& c) -> std::optional<Json> {
         auto via = c.args.string("via");
         if (!via) return std::nullopt;
         return session::web_sign_in(c.app, c.session(), *via);
       }},
  };
  return table;
}

void run_body(const Body& body, platform::AppHandle& app, const platform::Invocation& invocation,
              const Origins& origins) {
  ArgReader args(invocation.name, invocation.args);
  Call call{app, invocation, args, origins, std::nullopt};
  std::optional<Json> answer = body(call);
  if (args.failed()) {
    invocation.responder->reject(args.error());
  } else if (call.refusal) {
    invocation.responder->reject(*call.refusal);
  } else {
    respond_json(invocation, answer ? std::move(*answer) : Json());
  }
}

}  // namespace

bool invoke_handler(platform::AppHandle& app, platform::Invocation invocation,
                    const Origins& origins) {
  const auto& sync = sync_commands();
  if (auto it = sync.find(invocation.name); it != sync.end()) {
    run_body(it->second, app, invocation, origins);
    return true;
  }
  const auto& tasks = task_commands();
  auto it = tasks.find(invocation.name);
  if (it == tasks.end()) return false;

  auto responder = invocation.responder;
  const Body* body = &it->second;
  bool started = platform::spawn_task([&app, body, invocation = std::move(invocation), origins]() {
    try {
      run_body(*body, app, invocation, origins);
    } catch (const std::exception& error) {
      invocation.responder->reject(invocation.name + ": " + error.what());
    }
  });
  // Without a thread the page would wait for ever: tell it.
  if (!started) responder->reject("command could not be started: no worker thread");
  return true;
}

}  // namespace shell
