#include "base/url_parser.h"

#include <cstdint>
#include <utility>
#include <vector>

#include "base/ascii.h"
#include "base/percent_encoding.h"
#include "base/url_host.h"
#include "base/utf8.h"

namespace base {

namespace {

using Set = bool (*)(unsigned char);

bool fragment_set(unsigned char c) {
  return c0_control_set(c) || c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
}
bool query_set(unsigned char c) {
  return c0_control_set(c) || c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
}
bool special_query_set(unsigned char c) { return query_set(c) || c == '\''; }
bool path_set(unsigned char c) {
  return query_set(c) || c == '?' || c == '^' || c == '`' || c == '{' || c == '}';
}
bool userinfo_set(unsigned char c) {
  return path_set(c) || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' ||
         (c >= '[' && c <= '^') || c == '|';
}

std::string encoded(std::string_view text, Set set) {
  std::string out;
  percent_encode_into(out, text, set);
  return out;
}

using ascii::is_alpha;
using ascii::is_digit;
using ascii::lower;

int default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return -1;
}
bool is_special(std::string_view scheme) { return default_port(scheme) != -1 || scheme == "file"; }

bool single_dot(std::string_view s) { return s == "." || s == "%2e" || s == "%2E"; }
bool double_dot(std::string_view s) {
  if (s.size() == 2) return s == "..";
  std::string l;
  for (char c : s) l += lower(c);
  return l == ".%2e" || l == "%2e." || l == "%2e%2e";
}

struct Url {
  std::string scheme, username, password;
  std::optional<std::string> host;
  std::optional<int> port;
  std::vector<std::string> path;
  std::optional<std::string> opaque_path;
  std::optional<std::string> query, fragment;
};

// One path segment from `p` on, into `url.path` ("." and ".." resolved);
// answers where it ends and whether another follows.
std::pair<size_t, bool> parse_segment(Url& url, std::string_view s, size_t p, bool special) {
  auto separator = [&](char c) { return c == '/' || (special && c == '\\'); };
  size_t end = p;
  while (end < s.size() && !separator(s[end]) && s[end] != '?' && s[end] != '#') ++end;
  std::string segment = encoded(s.substr(p, end - p), path_set);
  const bool more = end < s.size() && separator(s[end]);
  if (double_dot(segment)) {
    if (!url.path.empty()) url.path.pop_back();
    if (!more) url.path.emplace_back();
  } else if (single_dot(segment)) {
    if (!more) url.path.emplace_back();
  } else {
    url.path.push_back(std::move(segment));
  }
  return {end, more};
}

// Where the path starts, past its first separator; nothing when there is no path.
std::optional<size_t> path_start(std::string_view s, bool special) {
  if (special) return !s.empty() && (s[0] == '/' || s[0] == '\\') ? 1 : 0;
  if (s.empty() || s[0] == '?' || s[0] == '#') return std::nullopt;
  return s[0] == '/' ? 1 : 0;
}

// From the path start state on; fills path, query and fragment.
void parse_rest(Url& url, std::string_view s, bool special) {
  size_t p = 0;
  const size_t n = s.size();
  if (auto start = path_start(s, special)) {
    for (p = *start;;) {
      auto [end, more] = parse_segment(url, s, p, special);
      p = end;
      if (!more) break;
      ++p;
    }
  }
  if (p < n && s[p] == '?') {
    size_t end = s.find('#', p);
    if (end == std::string_view::npos) end = n;
    url.query = encoded(s.substr(p + 1, end - p - 1), special ? special_query_set : query_set);
    p = end;
  }
  if (p < n && s[p] == '#') url.fragment = encoded(s.substr(p + 1), fragment_set);
}

// Takes the user name and password before the last '@' off `authority`.
// False when no host follows them.
bool take_userinfo(Url& url, std::string_view& authority) {
  size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return true;
  std::string_view userinfo = authority.substr(0, at);
  size_t colon = userinfo.find(':');
  url.username = encoded(userinfo.substr(0, colon), userinfo_set);
  if (colon != std::string_view::npos) {
    url.password = encoded(userinfo.substr(colon + 1), userinfo_set);
  }
  authority.remove_prefix(at + 1);
  return !authority.empty();
}

// Where the port's ':' stands: the first one outside brackets, or npos.
size_t port_colon(std::string_view authority) {
  bool brackets = false;
  for (size_t i = 0; i < authority.size(); ++i) {
    if (authority[i] == '[') brackets = true;
    if (authority[i] == ']') brackets = false;
    if (authority[i] == ':' && !brackets) return i;
  }
  return std::string_view::npos;
}

// The port's digits (none: the default); false when they are no number up to 65535.
bool parse_port(Url& url, std::string_view port) {
  if (port.empty()) return true;
  long value = 0;
  for (char c : port) {
    if (!is_digit(c)) return false;
    value = value * 10 + (c - '0');
    if (value > 65535) return false;
  }
  if (value != default_port(url.scheme)) url.port = int(value);
  return true;
}

// The authority up to the path; answers the rest, or nothing on failure.
std::optional<std::string_view> parse_authority(Url& url, std::string_view s, bool special) {
  size_t end = 0;
  while (end < s.size() && s[end] != '/' && s[end] != '?' && s[end] != '#' &&
         !(special && s[end] == '\\')) {
    ++end;
  }
  std::string_view authority = s.substr(0, end);
  if (!take_userinfo(url, authority)) return std::nullopt;
  const size_t colon = port_colon(authority);
  std::string_view host_text = authority.substr(0, colon);
  if (host_text.empty() && (special || colon != std::string_view::npos)) return std::nullopt;
  auto host = parse_url_host(host_text, special);
  if (!host) return std::nullopt;
  url.host = *host;
  if (colon != std::string_view::npos && !parse_port(url, authority.substr(colon + 1))) {
    return std::nullopt;
  }
  return s.substr(end);
}

std::string serialise(const Url& url) {
  std::string out = url.scheme + ":";
  if (url.host) {
    out += "//";
    if (!url.username.empty() || !url.password.empty()) {
      out += url.username;
      if (!url.password.empty()) out += ":" + url.password;
      out += "@";
    }
    out += *url.host;
    if (url.port) out += ":" + std::to_string(*url.port);
  }
  if (url.opaque_path) {
    out += *url.opaque_path;
  } else {
    if (!url.host && url.path.size() > 1 && url.path[0].empty()) out += "/.";
    for (const auto& segment : url.path) out += "/" + segment;
  }
  if (url.query) out += "?" + *url.query;
  if (url.fragment) out += "#" + *url.fragment;
  return out;
}

// The input without leading and trailing C0 controls and spaces, and without
// tabs and newlines anywhere.
std::string cleaned(std::string_view raw) {
  size_t begin = 0, end = raw.size();
  while (begin < end && static_cast<unsigned char>(raw[begin]) <= 0x20) ++begin;
  while (end > begin && static_cast<unsigned char>(raw[end - 1]) <= 0x20) --end;
  std::string input;
  for (char c : raw.substr(begin, end - begin)) {
    if (c != '\t' && c != '\n' && c != '\r') input += c;
  }
  return input;
}

// The scheme, lower case, into `url`; answers what follows its ':', or
// nothing when the input starts with no scheme.
std::optional<std::string_view> take_scheme(Url& url, std::string_view input) {
  if (input.empty() || !is_alpha(input[0])) return std::nullopt;
  size_t p = 0;
  while (p < input.size() && (is_alpha(input[p]) || is_digit(input[p]) || input[p] == '+' ||
                              input[p] == '-' || input[p] == '.')) {
    url.scheme += lower(input[p++]);
  }
  if (p >= input.size() || input[p] != ':') return std::nullopt;
  return input.substr(p + 1);
}

bool is_slash(std::string_view s, size_t i) {
  return i < s.size() && (s[i] == '/' || s[i] == '\\');
}

// A file URL after "file:": its host ("localhost" counts as none), then the path.
bool parse_file(Url& url, std::string_view rest) {
  url.host = "";
  if (is_slash(rest, 0) && is_slash(rest, 1)) {
    size_t end_host = 2;
    while (end_host < rest.size() && !is_slash(rest, end_host) && rest[end_host] != '?' &&
           rest[end_host] != '#') {
      ++end_host;
    }
    std::string_view host_text = rest.substr(2, end_host - 2);
    if (!host_text.empty()) {
      auto host = parse_url_host(host_text, true);
      if (!host) return false;
      url.host = *host == "localhost" ? "" : *host;
    }
    rest.remove_prefix(end_host);
  }
  parse_rest(url, rest, true);
  return true;
}

// An opaque path (a URL like "mailto:…"), then its query and fragment.
void parse_opaque(Url& url, std::string_view rest) {
  size_t stop = rest.find_first_of("?#");
  url.opaque_path = encoded(rest.substr(0, stop), c0_control_set);
  if (stop != std::string_view::npos) {
    Url tail;
    parse_rest(tail, rest.substr(stop), false);
    url.query = tail.query;
    url.fragment = tail.fragment;
  }
}

// Everything after the scheme's ':'. False when it is no valid URL.
bool parse_after_scheme(Url& url, std::string_view rest) {
  const bool special = is_special(url.scheme);
  if (url.scheme == "file") return parse_file(url, rest);
  if (special) {
    size_t skip = 0;
    while (is_slash(rest, skip)) ++skip;
    auto after = parse_authority(url, rest.substr(skip), true);
    if (!after) return false;
    parse_rest(url, *after, true);
  } else if (rest.size() >= 2 && rest[0] == '/' && rest[1] == '/') {
    auto after = parse_authority(url, rest.substr(2), false);
    if (!after) return false;
    parse_rest(url, *after, false);
  } else if (!rest.empty() && rest[0] == '/') {
    // Without a host the path starts right after the first "/".
    parse_rest(url, rest, false);
  } else {
    parse_opaque(url, rest);
  }
  return true;
}

}  // namespace

std::optional<ParsedUrl> parse_url(std::string_view raw) {
  if (!is_valid_utf8(raw)) return std::nullopt;
  const std::string input = cleaned(raw);
  Url url;
  auto rest = take_scheme(url, input);
  if (!rest || !parse_after_scheme(url, *rest)) return std::nullopt;
  return ParsedUrl{url.scheme, serialise(url), url.host,
                   !url.username.empty() || !url.password.empty()};
}

}  // namespace base
