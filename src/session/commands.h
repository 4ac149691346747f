#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/app_handle.h"
#include "session/session.h"

// The network commands block until they are done and run on worker threads;
// device_name is quick and runs anywhere.
namespace session {

// Passes a page's request through; answers the reply envelope.
platform::Json api(Session& session, const std::string& method, const std::string& path,
                   const std::optional<platform::Json>& body);

// A chat message's picture as "data:image/jpeg;base64,..." or null.
platform::Json photo(Session& session, uint64_t id);

// Posts a message (text, picture in standard Base64, or both) to "/chat".
platform::Json chat_send(Session& session, const std::string& body,
                         const std::optional<std::string>& photo_b64);

// Signs in through the service's page in the browser and the login link.
platform::Json web_sign_in(platform::AppHandle& app, Session& session, const std::string& via);
// The same with another wait for the code, for tests.
platform::Json web_sign_in(platform::AppHandle& app, Session& session, const std::string& via,
                           std::chrono::milliseconds code_wait);

inline constexpr std::chrono::seconds kCodeWait{600};

// The machine's host name, trimmed, or "PC".
std::string device_name();
// The rule behind it, for a node name as the kernel reports it.
std::string device_name_from(std::string_view node_name);

}  // namespace session
