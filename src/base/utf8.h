#pragma once

#include <string>
#include <string_view>

namespace base {

bool is_valid_utf8(std::string_view bytes);

// Decodes `bytes` as UTF-8, putting U+FFFD in place of each maximal invalid
// sequence, as browsers do.
std::string utf8_lossy(std::string_view bytes);

// Strips characters with the Unicode White_Space property from both ends of
// valid UTF-8 text.
std::string_view trim_unicode_space(std::string_view text);

}  // namespace base
