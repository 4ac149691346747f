#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace base {

// Standard alphabet, "=" padding (RFC 4648 section 4).
std::string base64_encode(std::string_view bytes);

// URL-safe alphabet, no padding (RFC 4648 section 5).
std::string base64url_encode(std::string_view bytes);

// Strict decoder of the standard alphabet: padding required, no white space,
// no stray "=", and no set bits beyond the last byte. Nothing for invalid text.
std::optional<std::string> base64_decode_strict(std::string_view text);

}  // namespace base
