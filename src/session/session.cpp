/*
 * Guards the language and the pending sign-in with separate locks. Delivering, cancelling and
 * shutting down empty the slot through `take_pending`, so each sender leaves it once and is used
 * by one caller. Senders are used or dropped after the lock is released, because a sign-in's
 * callback calls `clear_pending_of`, which takes the same non-recursive mutex.
 */
#include "session/session.h"

#include "base/identity.h"
#include "build_config.h"

namespace session {

platform::HttpClient::Created make_http_client() {
  return platform::HttpClient::create(base::user_agent(), kRequestTimeout);
}

Endpoints Endpoints::from_build() { return {build_config::api_base, build_config::web_origin}; }

Session::Session(std::shared_ptr<platform::HttpClient> client, Endpoints endpoints)
    : http(std::move(client)), endpoints(std::move(endpoints)) {}

Session::~Session() { shutdown(); }

void Session::shutdown() {
  // Before the client stops: the cancelled sign-in's callback still needs it to cancel the timer
  // and settle the answer.
  cancel_pending();
  if (http) http->shutdown();
}

std::string Session::lang() const {
  std::lock_guard lock(lang_mutex_);
  return lang_;
}

bool Session::set_lang(std::string lang) {
  if (lang != "ro" && lang != "en") return false;
  std::lock_guard lock(lang_mutex_);
  lang_.swap(lang);
  return true;
}

std::optional<CodeSender> Session::take_pending() {
  std::lock_guard lock(pending_mutex_);
  std::optional<CodeSender> taken = std::move(pending_);
  // A moved-from optional still counts as full, so without the reset the next caller would take an
  // empty shell.
  pending_.reset();
  return taken;
}

bool Session::cancel_pending() {
  std::optional<CodeSender> sender = take_pending();
  if (!sender) return false;
  sender->send(std::nullopt);  // the waiting side may have gone: ignored
  return true;
}

bool Session::deliver_code(std::string code) {
  std::optional<CodeSender> sender = take_pending();
  if (!sender) return false;
  sender->send(std::move(code));
  return true;
}

void Session::replace_pending(CodeSender sender) {
  std::optional<CodeSender> older;
  {
    std::lock_guard lock(pending_mutex_);
    older = std::move(pending_);
    pending_.emplace(std::move(sender));
  }
}

void Session::clear_pending_of(const CodeReceiver& receiver) {
  // Stays empty when a newer sign-in has taken the slot, whose sender must survive.
  std::optional<CodeSender> own;
  {
    std::lock_guard lock(pending_mutex_);
    if (pending_ && pending_->belongs_to(receiver)) {
      own = std::move(pending_);
      pending_.reset();
    }
  }
}

}  // namespace session
