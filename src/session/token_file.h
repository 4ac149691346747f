#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace session {

inline constexpr const char* kAppId = "ro.tolvera.app";

// The token file "session" in the data directory, which is created first.
// Nothing when there is no data directory.
std::optional<std::filesystem::path> session_file();

// The stored bearer token, trimmed of white space; nothing when the file is
// missing, unreadable, not UTF-8 or blank.
std::optional<std::string> read_token();

// Replaces the token file: the old one is removed, and for a token a new file
// readable by the owner only is created and written in full. Failures are
// ignored: a file that cannot be removed stays and nothing is written.
void write_token(const std::optional<std::string>& token);

}  // namespace session
