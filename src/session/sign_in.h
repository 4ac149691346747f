#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "platform/app_handle.h"
#include "platform/url_opener.h"
#include "session/network_commands.h"
#include "session/session.h"

namespace session {

inline constexpr std::chrono::milliseconds kCodeWait{600000};

// Signs in through the service's page, opened in the browser by `opener`, and
// the login link. The wait for the code is a timer of the session's client and
// the one-shot channel in the pending slot; `code_wait` is shorter in tests.
// Call it on the GUI thread; the hand-off starts there too, right after
// `show_main` (the command layer's, handed in) has brought the main window up.
using ShowMain = std::function<void(platform::AppHandle&)>;
void web_sign_in(platform::AppHandle& app, platform::UrlOpener& opener, Session& session,
                 const std::string& via, Answer done, ShowMain show_main,
                 std::chrono::milliseconds code_wait = kCodeWait);

}  // namespace session
