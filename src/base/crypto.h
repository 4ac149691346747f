#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace base {

// `count` bytes from the operating system's secure random source; nothing
// when it cannot deliver.
std::optional<std::string> secure_random_bytes(size_t count);

// The 32-byte SHA-256 digest of `data`.
std::string sha256(std::string_view data);

}  // namespace base
