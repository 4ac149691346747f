/*
 * Joins two pieces of text and rebuilds them as a normalised http or https address, or returns
 * nothing. The text is consumed from left to right: scheme, authority, then path and query, with
 * the fragment cut off in between. Characters the host may not hold cause a refusal, while those
 * in the path and query are percent-encoded. An existing "%" is left alone, so text that is
 * already encoded is not encoded twice.
 */
#include "session/url.h"

#include <vector>

namespace session {

namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

// Includes every byte from 0x7F up, so a UTF-8 character is encoded byte by byte: C3 A9 becomes
// "%C3%A9".
bool in_c0_set(unsigned char c) { return c < 0x20 || c > 0x7E; }

bool in_query_set(unsigned char c) {
  return in_c0_set(c) || c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '\'';
}

bool in_path_set(unsigned char c) {
  return (in_query_set(c) && c != '\'') || c == '?' || c == '`' || c == '{' || c == '}';
}

void percent_encode(std::string& out, std::string_view text, bool (*in_set)(unsigned char)) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (char ch : text) {
    // Unsigned before the shift: a negative char would index outside the digit table.
    auto c = static_cast<unsigned char>(ch);
    if (in_set(c)) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    } else {
      out += ch;
    }
  }
}

// Folds only `text`; `lower_text` must be in lower case already.
bool equals_lower(std::string_view text, std::string_view lower_text) {
  if (text.size() != lower_text.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    if (lower(text[i]) != lower_text[i]) return false;
  }
  return true;
}

bool single_dot(std::string_view s) { return s == "." || equals_lower(s, "%2e"); }

// Encoded dots count as dots, in either case, so "%2E%2e" also removes the segment before it.
bool double_dot(std::string_view s) {
  return s == ".." || equals_lower(s, ".%2e") || equals_lower(s, "%2e.") ||
         equals_lower(s, "%2e%2e");
}

// Host and optional port, lower-cased, with the scheme's default port left off.
std::optional<std::string> parse_authority(std::string_view authority, std::string_view scheme) {
  if (authority.empty() || authority.find('@') != std::string_view::npos) return std::nullopt;
  std::string_view host = authority, port;
  if (authority.front() == '[') {
    // The closing bracket is found first because an IPv6 address has colons of its own:
    // "[::1]:8080" splits into "[::1]" and "8080".
    size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = authority.substr(0, close + 1);
    std::string_view rest = authority.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return std::nullopt;
      port = rest.substr(1);
    }
    for (char c : host.substr(1, host.size() - 2)) {
      if (!is_digit(c) && !(lower(c) >= 'a' && lower(c) <= 'f') && c != ':' && c != '.') {
        return std::nullopt;
      }
    }
  } else {
    // With several colons only the last one splits, so "a:b:80" leaves the host "a:b", which the
    // character check below refuses.
    size_t colon = authority.rfind(':');
    if (colon != std::string_view::npos) {
      host = authority.substr(0, colon);
      port = authority.substr(colon + 1);
    }
    for (char c : host) {
      if (!is_alpha(c) && !is_digit(c) && c != '-' && c != '.' && c != '_') return std::nullopt;
    }
  }
  if (host.empty() || host == "[]") return std::nullopt;
  unsigned long port_number = 0;
  for (char c : port) {
    if (!is_digit(c)) return std::nullopt;
    port_number = port_number * 10 + unsigned(c - '0');
    // Checked after each digit, so the number cannot overflow however long the port is. Leading
    // zeros vanish: "0080" is 80.
    if (port_number > 65535) return std::nullopt;
  }
  std::string out;
  for (char c : host) out += lower(c);
  bool default_port =
      (scheme == "http" && port_number == 80) || (scheme == "https" && port_number == 443);
  // An empty port, as in "host:", is dropped like a default one. Port 443 is dropped for https but
  // kept for http.
  if (!port.empty() && !default_port) out += ":" + std::to_string(port_number);
  return out;
}

}  // namespace

std::optional<std::string> join_url(std::string_view base, std::string_view path) {
  std::string input;
  // Filtered after joining, so white space at the end of `base` is treated as part of the whole
  // text. A space at the seam is not trimmed below; in the path it becomes "%20".
  for (char c : std::string(base) + std::string(path)) {
    if (c != '\t' && c != '\n' && c != '\r') input += c;
  }
  size_t begin = 0, end = input.size();
  while (begin < end && static_cast<unsigned char>(input[begin]) <= 0x20) ++begin;
  while (end > begin && static_cast<unsigned char>(input[end - 1]) <= 0x20) --end;
  std::string_view text = std::string_view(input).substr(begin, end - begin);

  size_t colon = text.find(':');
  // An address without a scheme fails here or just below: "localhost:80/x" yields the scheme
  // "localhost".
  if (colon == std::string_view::npos || colon == 0 || !is_alpha(text[0])) return std::nullopt;
  std::string scheme;
  for (char c : text.substr(0, colon)) scheme += lower(c);
  if (scheme != "http" && scheme != "https") return std::nullopt;
  text.remove_prefix(colon + 1);
  while (!text.empty() && (text.front() == '/' || text.front() == '\\')) text.remove_prefix(1);

  size_t authority_end = text.find_first_of("/\\?#");
  auto authority = parse_authority(text.substr(0, authority_end), scheme);
  if (!authority) return std::nullopt;
  // `substr` throws when given npos, so a text that ends with the host needs its own case.
  text = authority_end == std::string_view::npos ? std::string_view() : text.substr(authority_end);

  // Cut before the query is looked for, since a "?" after "#" belongs to the fragment: "/a#b?c"
  // leaves just "/a".
  size_t fragment = text.find('#');
  if (fragment != std::string_view::npos) text = text.substr(0, fragment);
  size_t query_start = text.find('?');
  std::string_view path_part = text.substr(0, query_start);

  // Works as a stack: "/a/b/../c" pushes a and b, drops b, pushes c and gives "/a/c". A ".." with
  // nothing left to drop is ignored.
  std::vector<std::string> segments;
  if (!path_part.empty()) path_part.remove_prefix(1);  // the "/" after the host
  for (;;) {
    size_t cut = path_part.find_first_of("/\\");
    bool last = cut == std::string_view::npos;
    std::string_view raw = path_part.substr(0, cut);
    if (double_dot(raw)) {
      if (!segments.empty()) segments.pop_back();
      // A final dot segment leaves an empty one behind, which keeps the closing slash: "/a/b/.."
      // becomes "/a/".
      if (last) segments.emplace_back();
    } else if (single_dot(raw)) {
      if (last) segments.emplace_back();
    } else {
      std::string segment;
      percent_encode(segment, raw, in_path_set);
      segments.push_back(std::move(segment));
    }
    if (last) break;
    path_part.remove_prefix(cut + 1);
  }

  std::string url = scheme + "://" + *authority;
  for (const auto& segment : segments) url += "/" + segment;
  if (segments.empty()) url += "/";
  // Tests for the "?" itself, not for text after it, so "/a?" keeps its bare "?".
  if (query_start != std::string_view::npos) {
    url += '?';
    percent_encode(url, text.substr(query_start + 1), in_query_set);
  }
  return url;
}

}  // namespace session
