#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/app_handle.h"
#include "session/request.h"
#include "session/session.h"

// The network commands start on the GUI thread and return at once; each
// answers `done` once, when its outcome is known, from the thread it arrives
// on. No thread waits for them. device_name is quick and runs anywhere.
namespace session {

// Passes a page's request through; answers the reply envelope.
void api(Session& session, const std::string& method, const std::string& path,
         const std::optional<platform::Json>& body, Answer done);

// A chat message's picture as "data:image/jpeg;base64,..." or null.
void photo(Session& session, uint64_t id, Answer done);

// Posts a message (text, picture in standard Base64, or both) to "/chat".
void chat_send(Session& session, const std::string& body,
               const std::optional<std::string>& photo_b64, Answer done);

inline constexpr std::chrono::milliseconds kCodeWait{600000};

// Signs in through the service's page in the browser and the login link. The
// wait for the code is a timer of the session's client and the one-shot
// channel in the pending slot; `code_wait` is shorter in tests. Call it on
// the GUI thread; the hand-off starts there too, right after `show_main`
// (the shell's, handed in) has brought the main window up.
using ShowMain = std::function<void(platform::AppHandle&)>;
void web_sign_in(platform::AppHandle& app, Session& session, const std::string& via, Answer done,
                 ShowMain show_main, std::chrono::milliseconds code_wait = kCodeWait);

// The machine's host name, trimmed, or "PC".
std::string device_name();
// The rule behind it, for a node name as the kernel reports it.
std::string device_name_from(std::string_view node_name);

}  // namespace session
