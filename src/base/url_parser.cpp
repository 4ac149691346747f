#include "base/url_parser.h"

#include <cstdint>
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

// From the path start state on; fills path, query and fragment.
void parse_rest(Url& url, std::string_view s, bool special) {
  size_t p = 0, n = s.size();
  auto separator = [&](char c) { return c == '/' || (special && c == '\\'); };
  bool has_path = true;
  if (special) {
    if (p < n && separator(s[p])) ++p;
  } else if (p < n && s[p] != '?' && s[p] != '#') {
    if (s[p] == '/') ++p;
  } else {
    has_path = false;
  }
  while (has_path) {
    size_t end = p;
    while (end < n && !separator(s[end]) && s[end] != '?' && s[end] != '#') ++end;
    std::string segment = encoded(s.substr(p, end - p), path_set);
    bool more = end < n && separator(s[end]);
    if (double_dot(segment)) {
      if (!url.path.empty()) url.path.pop_back();
      if (!more) url.path.emplace_back();
    } else if (single_dot(segment)) {
      if (!more) url.path.emplace_back();
    } else {
      url.path.push_back(std::move(segment));
    }
    p = end;
    if (!more) break;
    ++p;
  }
  if (p < n && s[p] == '?') {
    size_t end = s.find('#', p);
    if (end == std::string_view::npos) end = n;
    url.query = encoded(s.substr(p + 1, end - p - 1), special ? special_query_set : query_set);
    p = end;
  }
  if (p < n && s[p] == '#') url.fragment = encoded(s.substr(p + 1), fragment_set);
}

// The authority up to the path; answers the rest, or nothing on failure.
std::optional<std::string_view> parse_authority(Url& url, std::string_view s, bool special) {
  size_t end = 0;
  while (end < s.size() && s[end] != '/' && s[end] != '?' && s[end] != '#' &&
         !(special && s[end] == '\\')) {
    ++end;
  }
  std::string_view authority = s.substr(0, end);
  size_t at = authority.rfind('@');
  if (at != std::string_view::npos) {
    std::string_view userinfo = authority.substr(0, at);
    size_t colon = userinfo.find(':');
    url.username = encoded(userinfo.substr(0, colon), userinfo_set);
    if (colon != std::string_view::npos) {
      url.password = encoded(userinfo.substr(colon + 1), userinfo_set);
    }
    authority.remove_prefix(at + 1);
    if (authority.empty()) return std::nullopt;
  }
  size_t colon = std::string_view::npos;
  bool brackets = false;
  for (size_t i = 0; i < authority.size(); ++i) {
    if (authority[i] == '[') brackets = true;
    if (authority[i] == ']') brackets = false;
    if (authority[i] == ':' && !brackets) {
      colon = i;
      break;
    }
  }
  std::string_view host_text = authority.substr(0, colon);
  if (host_text.empty() && (special || colon != std::string_view::npos)) return std::nullopt;
  auto host = parse_url_host(host_text, special);
  if (!host) return std::nullopt;
  url.host = *host;
  if (colon != std::string_view::npos) {
    std::string_view port = authority.substr(colon + 1);
    if (!port.empty()) {
      long value = 0;
      for (char c : port) {
        if (!is_digit(c)) return std::nullopt;
        value = value * 10 + (c - '0');
        if (value > 65535) return std::nullopt;
      }
      if (value != default_port(url.scheme)) url.port = int(value);
    }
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

}  // namespace

std::optional<ParsedUrl> parse_url(std::string_view raw) {
  if (!is_valid_utf8(raw)) return std::nullopt;
  size_t begin = 0, end = raw.size();
  while (begin < end && static_cast<unsigned char>(raw[begin]) <= 0x20) ++begin;
  while (end > begin && static_cast<unsigned char>(raw[end - 1]) <= 0x20) --end;
  std::string input;
  for (char c : raw.substr(begin, end - begin)) {
    if (c != '\t' && c != '\n' && c != '\r') input += c;
  }
  if (input.empty() || !is_alpha(input[0])) return std::nullopt;

  Url url;
  size_t p = 0;
  while (p < input.size() && (is_alpha(input[p]) || is_digit(input[p]) || input[p] == '+' ||
                              input[p] == '-' || input[p] == '.')) {
    url.scheme += lower(input[p++]);
  }
  if (p >= input.size() || input[p] != ':') return std::nullopt;
  std::string_view rest = std::string_view(input).substr(p + 1);
  bool special = is_special(url.scheme);
  auto slash = [&](size_t i) {
    return i < rest.size() && (rest[i] == '/' || (special && rest[i] == '\\'));
  };

  if (url.scheme == "file") {
    url.host = "";
    if (slash(0) && slash(1)) {
      size_t end_host = 2;
      while (end_host < rest.size() && !slash(end_host) && rest[end_host] != '?' &&
             rest[end_host] != '#') {
        ++end_host;
      }
      std::string_view host_text = rest.substr(2, end_host - 2);
      if (!host_text.empty()) {
        auto host = parse_url_host(host_text, true);
        if (!host) return std::nullopt;
        url.host = *host == "localhost" ? "" : *host;
      }
      rest.remove_prefix(end_host);
    }
    parse_rest(url, rest, true);
  } else if (special) {
    size_t skip = 0;
    while (slash(skip)) ++skip;
    auto after = parse_authority(url, rest.substr(skip), true);
    if (!after) return std::nullopt;
    parse_rest(url, *after, true);
  } else if (rest.size() >= 2 && rest[0] == '/' && rest[1] == '/') {
    auto after = parse_authority(url, rest.substr(2), false);
    if (!after) return std::nullopt;
    parse_rest(url, *after, false);
  } else if (!rest.empty() && rest[0] == '/') {
    // Without a host the path starts right after the first "/".
    parse_rest(url, rest, false);
  } else {
    size_t stop = rest.find_first_of("?#");
    url.opaque_path = encoded(rest.substr(0, stop), c0_control_set);
    if (stop != std::string_view::npos) {
      Url tail;
      parse_rest(tail, rest.substr(stop), false);
      url.query = tail.query;
      url.fragment = tail.fragment;
    }
  }
  return ParsedUrl{url.scheme, serialise(url), url.host,
                   !url.username.empty() || !url.password.empty()};
}

}  // namespace base
