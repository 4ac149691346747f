// Arbitrary text as a later launch's link argument: the URL parser, the link
// intake and the sign-in code reader must never crash; a code that comes back
// is 1 to 200 of A-Z a-z 0-9 - _ and is the link's first "code=" piece; a
// parsed URL serialises to ASCII and parses again to itself.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/url_parser.h"
#include "platform/link_scheme.h"
#include "shell/second_launch.h"

namespace {

[[noreturn]] void fault(const char* what, std::string_view text) {
  std::fprintf(stderr, "%s: [%.*s]\n", what, int(text.size()), text.data());
  std::abort();
}

bool code_character(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

// The code by splitting the whole query first, written apart from the reader.
std::optional<std::string> expected_code(std::string_view url) {
  constexpr std::string_view prefix = "tolvera-login://";
  if (!url.starts_with(prefix)) return std::nullopt;
  size_t question = url.find('?', prefix.size());
  if (question == std::string_view::npos) return std::nullopt;
  std::vector<std::string_view> pieces;
  std::string_view query = url.substr(question + 1);
  size_t start = 0;
  for (size_t i = 0; i <= query.size(); ++i) {
    if (i == query.size() || query[i] == '&') {
      pieces.push_back(query.substr(start, i - start));
      start = i + 1;
    }
  }
  for (std::string_view piece : pieces) {
    if (!piece.starts_with("code=")) continue;
    std::string_view code = piece.substr(5);
    if (code.empty() || code.size() > 200) return std::nullopt;
    for (char c : code) {
      if (!code_character(c)) return std::nullopt;
    }
    return std::string(code);
  }
  return std::nullopt;
}

void check_code(std::string_view url) {
  auto code = shell::login_code(url);
  if (code) {
    if (code->empty() || code->size() > 200) fault("code of wrong length", url);
    for (char c : *code) {
      if (!code_character(c)) fault("code with a character outside the set", url);
    }
  }
  if (code != expected_code(url)) fault("code differs from the first code= piece", url);
}

void check_url(std::string_view text, const std::optional<base::ParsedUrl>& url) {
  if (!url) return;
  const std::string& scheme = url->scheme;
  if (scheme.empty() || !(scheme[0] >= 'a' && scheme[0] <= 'z')) fault("bad scheme", text);
  for (char c : scheme) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    if (!ok) fault("scheme not in lower case", text);
  }
  if (!url->href.starts_with(scheme + ":")) fault("serialisation lacks its scheme", text);
  for (char c : url->href) {
    auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte > 0x7E) fault("serialisation not printable ASCII", text);
  }
  auto again = base::parse_url(url->href);
  if (!again) fault("serialisation does not parse", url->href);
  if (again->href != url->href) fault("serialisation not stable", text);
  if (again->scheme != scheme) fault("scheme not stable", text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string> schemes = {"tolvera-login"};

  check_code(text);

  auto parsed = base::parse_url(text);
  check_url(text, parsed);

  auto link = platform::link_from_launch({"/usr/bin/tolvera", text}, schemes);
  bool ours = parsed && parsed->scheme == "tolvera-login";
  if (link.has_value() != ours) fault("link taken or refused against its scheme", text);
  if (link) {
    if (*link != parsed->href) fault("link is not the URL's serialisation", text);
    check_code(*link);
  }
  // Only a lone link after the program path is a link launch.
  if (platform::link_from_launch({text}, schemes) ||
      platform::link_from_launch({"/usr/bin/tolvera", text, text}, schemes)) {
    fault("link taken from a launch of another length", text);
  }
  return 0;
}
