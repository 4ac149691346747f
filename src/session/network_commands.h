#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "session/request.h"
#include "session/session.h"

// The network commands start on the GUI thread and return at once; each
// answers `done` as an `Answer` does (answer.h). No thread waits for them.
namespace session {

// Passes a page's request through; answers the reply envelope.
void api(Session& session, const std::string& method, const std::string& path,
         const std::optional<base::Json>& body, Answer done);

// A chat message's picture as "data:image/jpeg;base64,..." or null.
void photo(Session& session, uint64_t id, Answer done);

// Posts a message (text, picture in standard Base64, or both) to "/chat".
void chat_send(Session& session, const std::string& body,
               const std::optional<std::string>& photo_b64, Answer done);

}  // namespace session
