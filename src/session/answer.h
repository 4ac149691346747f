#pragma once

#include <functional>

#include "base/json.h"
#include "platform/http.h"

namespace session {

// What a network command answers: exactly once, and always on the network
// thread, never inside the call that started the command. A transfer's
// outcome and a wait's time-out arrive there; a command that ends anywhere
// else (an argument or a token file it refuses, a browser that does not open,
// a sign-in cancelled or replaced) hands its answer over with `settle`. Once
// the session's client is shut down, answers run at once on the thread that
// gives them, as the client's own do.
using Answer = std::function<void(base::Json)>;

// Answers `value` on the client's network thread (see Answer).
void settle(const platform::HttpClient& client, Answer done, base::Json value);

}  // namespace session
