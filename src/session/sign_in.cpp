#include "session/sign_in.h"

#include <chrono>
#include <memory>

#include "base/base64.h"
#include "base/crypto.h"
#include "session/device_name.h"
#include "session/network_commands.h"
#include "session/request.h"

namespace session {

namespace {

struct Pkce {
  std::string secret;  // the code verifier, never stored or shown
  std::string proof;   // its S256 challenge
};

std::optional<Pkce> make_pkce() {
  auto random = base::secure_random_bytes(32);
  if (!random) return std::nullopt;
  Pkce pkce;
  pkce.secret = base::base64url_encode(*random);
  pkce.proof = base::base64url_encode(base::sha256(pkce.secret));
  return pkce;
}

void hand_off(Session& session, const std::string& code, const std::string& secret, Answer done) {
  auto request = build_request(session, "POST", "/auth/handoff");
  if (!request) return settle(*session.http, std::move(done), envelope(nullptr, 0));
  base::Json body{{"code", code}, {"device", device_name()}, {"secret", secret}};
  request->set_body("application/json", compact_json(body));
  send_request(std::move(*request), std::move(done));
}

// A sign-in that waits for its code: the receiving end of its channel and the
// timer that ends the wait.
struct Waiting {
  explicit Waiting(CodeReceiver receiver) : receiver(std::move(receiver)) {}
  CodeReceiver receiver;
  platform::HttpClient::TimerId timer = 0;
};

}  // namespace

void web_sign_in(platform::AppHandle& app, platform::UrlOpener& opener, Session& session,
                 const std::string& via, Answer done, ShowMain show_main,
                 std::chrono::milliseconds code_wait) {
  if (via != "apple" && via != "google")
    return settle(*session.http, std::move(done), envelope(nullptr, 0));
  auto pkce = make_pkce();
  if (!pkce) return settle(*session.http, std::move(done), envelope(nullptr, 0));
  std::string locale = session.lang();

  auto [sender, receiver] = base::oneshot<std::optional<std::string>>();
  // In the slot before the browser opens: a link may come back while the
  // opener is still at work.
  session.replace_pending(std::move(sender));

  std::string url = session.endpoints.web_origin + "/login/app/" + via + "?proof=" + pkce->proof +
                    "&locale=" + locale;
  if (!opener.open(url)) {
    session.clear_pending_of(receiver);
    return settle(*session.http, std::move(done), envelope(nullptr, 0));
  }

  // Whichever comes first ends the wait: the code, its cancellation or
  // replacement (both close the channel), or the timer. Nothing blocks.
  auto waiting = std::make_shared<Waiting>(std::move(receiver));
  std::weak_ptr<Waiting> weak = waiting;
  waiting->timer = session.http->after(code_wait, [weak] {
    if (auto still = weak.lock()) still->receiver.expire();
  });
  waiting->receiver.on_receive([&app, &session, waiting, done = std::move(done),
                                show_main = std::move(show_main),
                                secret = pkce->secret](auto got) mutable {
    session.http->cancel(waiting->timer);
    if (got.status != base::RecvStatus::kValue || !*got.value) {
      // Cancelled, replaced by a newer sign-in, or out of time.
      session.clear_pending_of(waiting->receiver);
      return settle(*session.http, std::move(done), envelope(nullptr, -1));
    }
    app.post([&app, &session, code = std::move(**got.value), secret = std::move(secret),
              show_main = std::move(show_main), done = std::move(done)]() mutable {
      if (show_main) show_main(app);
      hand_off(session, code, secret, std::move(done));
    });
  });
}

}  // namespace session
