#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace base {

// The URL Standard's host parser: opaque hosts for non-special schemes, IPv4,
// IPv6 and ASCII domains for special ones. Nothing on failure.
std::optional<std::string> parse_url_host(std::string_view input, bool special);

}  // namespace base
