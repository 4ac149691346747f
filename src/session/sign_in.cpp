#include <chrono>

#include "platform/base64.h"
#include "platform/crypto.h"
#include "platform/url_opener.h"
#include "session/commands.h"
#include "session/request.h"
#include "shell/windows.h"

namespace session {

namespace {

struct Pkce {
  std::string secret;  // the code verifier, never stored or shown
  std::string proof;   // its S256 challenge
};

std::optional<Pkce> make_pkce() {
  auto random = platform::secure_random_bytes(32);
  if (!random) return std::nullopt;
  Pkce pkce;
  pkce.secret = platform::base64url_encode(*random);
  pkce.proof = platform::base64url_encode(platform::sha256(pkce.secret));
  return pkce;
}

platform::Json hand_off(Session& session, const std::string& code, const std::string& secret) {
  auto request = build_request(session, "POST", "/auth/handoff");
  if (!request) return envelope(nullptr, 0);
  platform::Json body{{"code", code}, {"device", device_name()}, {"secret", secret}};
  request->set_body("application/json", compact_json(body));
  return send_request(*request);
}

}  // namespace

platform::Json web_sign_in(platform::AppHandle& app, Session& session, const std::string& via) {
  return web_sign_in(app, session, via, kCodeWait);
}

platform::Json web_sign_in(platform::AppHandle& app, Session& session, const std::string& via,
                           std::chrono::milliseconds code_wait) {
  if (via != "apple" && via != "google") return envelope(nullptr, 0);
  auto pkce = make_pkce();
  if (!pkce) return envelope(nullptr, 0);
  std::string locale = session.lang();

  auto [sender, receiver] = platform::oneshot<std::optional<std::string>>();
  // In the slot before the browser opens: a link may come back while the
  // opener is still at work.
  session.replace_pending(std::move(sender));

  std::string url = session.endpoints.web_origin + "/login/app/" + via + "?proof=" + pkce->proof +
                    "&locale=" + locale;
  auto* opener = app.try_state<platform::UrlOpener>();
  if (opener == nullptr || !opener->open(url)) {
    session.clear_pending_of(receiver);
    return envelope(nullptr, 0);
  }

  auto got = receiver.recv_until(std::chrono::steady_clock::now() + code_wait);
  if (got.status != platform::RecvStatus::kValue || !*got.value) {
    // Cancelled, replaced by a newer sign-in, or out of time.
    session.clear_pending_of(receiver);
    return envelope(nullptr, -1);
  }
  std::string code = std::move(**got.value);

  shell::show_main_window(app);
  return hand_off(session, code, pkce->secret);
}

}  // namespace session
