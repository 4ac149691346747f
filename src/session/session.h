#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/oneshot.h"
#include "platform/http.h"
#include "session/token_file.h"

namespace session {

inline constexpr std::chrono::milliseconds kRequestTimeout{30000};

// Builds the one HTTP client of the program (user agent, total time-out),
// or tells why it cannot.
platform::HttpClient::Created make_http_client();

// What a waiting browser sign-in receives: a code, or none when cancelled.
using CodeSender = base::OneshotSender<std::optional<std::string>>;
using CodeReceiver = base::OneshotReceiver<std::optional<std::string>>;

// Where requests go and where the browser sign-in page lives. The program
// always uses the build's addresses; tests hand in a loopback server's.
struct Endpoints {
  std::string api_base;    // ends in "/api/v1", no trailing "/"
  std::string web_origin;  // no trailing "/"
  static Endpoints from_build();
};

// The application state shared by the GUI thread, the link handler and the
// network tasks. Each lock is held only for a copy, a swap or a take.
struct Session {
  explicit Session(std::shared_ptr<platform::HttpClient> client,
                   Endpoints endpoints = Endpoints::from_build());
  // Shuts down first.
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  const std::shared_ptr<platform::HttpClient> http;
  const Endpoints endpoints;
  // The bearer token, read from its file for every request.
  TokenStore token;

  // The interface language, "ro" at start.
  std::string lang() const;
  // Takes exactly "ro" or "en"; anything else is dropped. Returns whether
  // the language was replaced.
  bool set_lang(std::string lang);

  // Ends a waiting browser sign-in without a code. Returns whether one waited.
  bool cancel_pending();
  // Hands `code` to the waiting browser sign-in. False when none waited.
  bool deliver_code(std::string code);

  // Puts the sender of a new sign-in into the slot. The older sender, if any,
  // is dropped (outside the lock), which ends its sign-in without a code.
  void replace_pending(CodeSender sender);
  // Empties the slot when it still holds the sender of `receiver`'s channel.
  void clear_pending_of(const CodeReceiver& receiver);

  // The end of the program, while everything the network commands use still
  // exists: a waiting sign-in ends without a code, transfers in flight end
  // without an answer, and the network thread stops. Later requests end at
  // once without an answer.
  void shutdown();

 private:
  std::optional<CodeSender> take_pending();

  mutable std::mutex lang_mutex_;
  std::string lang_ = "ro";
  std::mutex pending_mutex_;
  std::optional<CodeSender> pending_;
};

}  // namespace session
