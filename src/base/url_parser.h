#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace base {

struct ParsedUrl {
  std::string scheme;               // lower case
  std::string href;                 // the serialisation
  std::optional<std::string> host;  // serialised; none for a URL without one
  bool has_credentials = false;     // a user name or password before the host
};

// The URL Standard's basic parser without a base URL, then its serialiser.
// Hosts of special schemes are taken in ASCII only (no IDNA mapping): a
// non-ASCII domain is refused. Nothing when the input is no valid URL.
std::optional<ParsedUrl> parse_url(std::string_view input);

}  // namespace base
