#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace session {

// Parses `base` immediately followed by `path` with base::parse_url (the
// URL Standard): characters outside the allowed sets are percent-encoded,
// "." and ".." segments are resolved, tabs and line breaks are dropped. The
// fragment is left off, since it never goes on the wire. Nothing when the
// text does not parse, is no http or https address, has no host or carries
// credentials.
std::optional<std::string> join_url(std::string_view base, std::string_view path);

}  // namespace session
