/*
 * Finds a command by name in one of two static tables, decodes its arguments through an
 * `ArgReader` and sees that the page gets an answer. Synchronous bodies return their JSON value to
 * `run_body`, which resolves or rejects before `invoke_handler` returns. Network bodies only start
 * their work through `start_command` and pass on a callback that resolves later. In both cases a
 * failed decode stops the body before it acts, and the reader's first error becomes the rejection.
 */
#include "shell/dispatcher.h"

#include <exception>
#include <functional>
#include <map>

#include "platform/url_opener.h"
#include "session/device_name.h"
#include "session/network_commands.h"
#include "session/session.h"
#include "session/sign_in.h"
#include "shell/prefs.h"
#include "shell/tray_commands.h"
#include "shell/windows.h"

namespace shell {

namespace {

using base::Json;

// What a body gets for one invocation. It lives on the stack of `run_body` or `start_command` and
// holds references, so a body must not keep it, or a reference to it, for work that goes on after
// it returns.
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
         // Two levels of optional: the outer one is empty only for a value of the wrong type. A
         // missing or null token decodes to an inner "none", which goes on to `set_token` and
         // removes the stored token.
         auto token = c.args.optional_string("token");
         if (!token) return std::nullopt;
         // Answering null would have the page show a sign-in or sign-out
         // that the file does not hold.
         if (auto written = set_token(c.session(), *token); !written) {
           c.refusal = "set_token: the token file was not changed: " + written.error();
         }
         // This is a present answer holding JSON null, unlike `std::nullopt`, which marks a failed
         // decode.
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
         // Both reads come before the test. If `name` is bad, the read of `on` answers nothing as
         // well, and the error still names `name`.
         auto name = c.args.string("name");
         auto on = c.args.boolean("on");
         if (!name || !on) return std::nullopt;
         set_pref(c.app, *name, *on);
         // The switches are read back after the change, so the page sees the state that took hold
         // rather than the one it asked for.
         return prefs_value(c.app);
       }},
      {"tray_update",
       [](Call& c) -> std::optional<Json> {
         // One `failed()` test covers the four reads, and past it each optional can be
         // dereferenced. With a good `rgba` and a text for `size`, the error names `size`, and
         // `tooltip` and `labels` are not looked at.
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

// Network bodies start their command and return; the command answers later,
// on the network thread (session::Answer). Nothing is answered when an
// argument failed to decode.
using Started = std::function<void(Call&, session::Answer)>;

const std::map<std::string, Started>& network_commands() {
  static const std::map<std::string, Started> table = {
      {"api",
       [](Call& c, session::Answer done) {
         auto method = c.args.string("method");
         auto path = c.args.string("path");
         // A missing or null body is passed on as "none"; it does not count as a failed read.
         auto body = c.args.optional_json("body");
         if (c.args.failed()) return;
         session::api(c.session(), *method, *path, *body, std::move(done));
       }},
      {"photo",
       [](Call& c, session::Answer done) {
         auto id = c.args.u64("id");
         if (!id) return;
         session::photo(c.session(), *id, std::move(done));
       }},
      {"chat_send",
       [](Call& c, session::Answer done) {
         auto body = c.args.string("body");
         auto photo = c.args.optional_string("photo");
         if (c.args.failed()) return;
         session::chat_send(c.session(), *body, *photo, std::move(done));
       }},
      {"web_sign_in",
       [](Call& c, session::Answer done) {
         auto via = c.args.string("via");
         if (!via) return;
         session::web_sign_in(c.app, c.app.state<platform::UrlOpener>(), c.session(), *via,
                              std::move(done), show_main_window);
       }},
  };
  return table;
}

// Answers exactly one of three ways. The decode error is tested first because a body that stopped
// on it returns no value, which would otherwise be resolved as null.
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
    invocation.responder->resolve(answer ? std::move(*answer) : Json());
  }
}

// Either the body starts its command and the callback answers, or a read failed, the body returned
// without using the callback, and the last line rejects. A body must therefore check its reads
// before it hands `done` on.
void start_command(const Started& body, platform::AppHandle& app,
                   const platform::Invocation& invocation, const Origins& origins) {
  ArgReader args(invocation.name, invocation.args);
  Call call{app, invocation, args, origins, std::nullopt};
  // The callback owns a share of the responder, since it can run after this function's locals are
  // gone.
  std::shared_ptr<platform::Responder> responder = invocation.responder;
  try {
    body(call, [responder](Json value) { responder->resolve(std::move(value)); });
  } catch (const std::exception& error) {
    responder->reject(invocation.name + ": " + error.what());
  }
  if (args.failed()) responder->reject(args.error());
}

}  // namespace

bool invoke_handler(platform::AppHandle& app, const platform::Invocation& invocation,
                    const Origins& origins) {
  const auto& sync = sync_commands();
  if (auto it = sync.find(invocation.name); it != sync.end()) {
    run_body(it->second, app, invocation, origins);
    return true;
  }
  const auto& network = network_commands();
  auto it = network.find(invocation.name);
  // The responder is left untouched for an unknown name, because the caller rejects on false and a
  // second answer here would clash with it.
  if (it == network.end()) return false;
  start_command(it->second, app, invocation, origins);
  return true;
}

}  // namespace shell
