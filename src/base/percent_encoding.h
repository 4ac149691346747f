#pragma once

#include <string>
#include <string_view>

namespace base {

// The URL Standard's C0 control percent-encode set: controls and bytes above '~'.
constexpr bool c0_control_set(unsigned char c) { return c < 0x20 || c > 0x7E; }

// Appends `text` to `out`, every byte for which `in_set` holds written as
// "%XX" (upper-case hex).
void percent_encode_into(std::string& out, std::string_view text, bool (*in_set)(unsigned char));

}  // namespace base
