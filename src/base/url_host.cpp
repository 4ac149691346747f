#include "base/url_host.h"

#include <array>
#include <cstdint>
#include <vector>

#include "base/ascii.h"
#include "base/percent_encoding.h"

namespace base {

namespace {

using ascii::hex_value;
using ascii::is_digit;
using ascii::lower;

bool forbidden_host(unsigned char c) {
  switch (c) {
    case 0:
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return true;
    default:
      return false;
  }
}
bool forbidden_domain(unsigned char c) {
  return forbidden_host(c) || c < 0x20 || c == '%' || c == 0x7F;
}

using Pieces = std::array<uint16_t, 8>;

// One decimal number of a dotted IPv4 tail at `p` (0 to 255, no leading
// zero), `p` moved past it; nothing when there is none.
std::optional<int> dotted_part(std::string_view s, size_t& p) {
  auto at = [&](size_t i) { return i < s.size() ? s[i] : '\0'; };
  if (!is_digit(at(p))) return std::nullopt;
  int part = -1;
  while (is_digit(at(p))) {
    int digit = s[p] - '0';
    if (part == 0) return std::nullopt;
    part = part == -1 ? digit : part * 10 + digit;
    if (part > 255) return std::nullopt;
    ++p;
  }
  return part;
}

// The dotted IPv4 tail from `p` to the end, written into two pieces from
// `piece` on (`piece` moved past them). False when it is no valid tail.
bool ipv4_tail(std::string_view s, size_t p, Pieces& a, int& piece) {
  int seen = 0;
  while (p < s.size()) {
    if (seen > 0) {
      if (s[p] != '.' || seen >= 4) return false;
      ++p;
    }
    auto part = dotted_part(s, p);
    if (!part) return false;
    a[size_t(piece)] = uint16_t(a[size_t(piece)] * 0x100 + *part);
    ++seen;
    if (seen == 2 || seen == 4) ++piece;
  }
  return seen == 4;
}

// Moves the `piece - compress` pieces that came after the "::" to the end.
// False when there was no "::" and fewer than eight pieces came.
bool expand_compressed(Pieces& a, int piece, int compress) {
  if (compress == -1) return piece == 8;
  int swaps = piece - compress;
  piece = 7;
  while (piece != 0 && swaps > 0) {
    std::swap(a[size_t(piece)], a[size_t(compress + swaps - 1)]);
    --piece;
    --swaps;
  }
  return true;
}

// Up to four hex digits at `p`, `p` moved past them; `length` tells how many.
unsigned hex_piece(std::string_view s, size_t& p, int& length) {
  unsigned value = 0;
  length = 0;
  while (length < 4 && p < s.size() && hex_value(s[p]) >= 0) {
    value = value * 16 + unsigned(hex_value(s[p++]));
    ++length;
  }
  return value;
}

// Past the ':' that ends a piece, unless the address ends there. False for
// anything else after a piece, or a ':' at the very end.
bool past_piece_end(std::string_view s, size_t& p) {
  if (p < s.size() && s[p] == ':') return ++p < s.size();
  return p >= s.size();
}

// The eight pieces of an IPv6 address (between its brackets); nothing when it is none.
std::optional<Pieces> ipv6_pieces(std::string_view s) {
  Pieces a{};
  int piece = 0, compress = -1;
  size_t p = 0;
  const size_t n = s.size();
  auto at = [&](size_t i) { return i < n ? s[i] : '\0'; };
  if (at(p) == ':') {
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    compress = ++piece;
  }
  while (p < n) {
    if (piece == 8) return std::nullopt;
    if (s[p] == ':') {
      if (compress != -1) return std::nullopt;
      ++p;
      compress = ++piece;
      continue;
    }
    int length = 0;
    const unsigned value = hex_piece(s, p, length);
    if (at(p) == '.') {
      if (length == 0 || piece > 6) return std::nullopt;
      if (!ipv4_tail(s, p - size_t(length), a, piece)) return std::nullopt;
      break;
    }
    if (!past_piece_end(s, p)) return std::nullopt;
    a[size_t(piece++)] = uint16_t(value);
  }
  if (!expand_compressed(a, piece, compress)) return std::nullopt;
  return a;
}

// Serialised with the first longest run of two or more zero pieces compressed.
std::string serialise_ipv6(const Pieces& a) {
  int best = -1, best_len = 1;
  for (int i = 0; i < 8;) {
    int j = i;
    while (j < 8 && a[size_t(j)] == 0) ++j;
    if (j - i > best_len) best = i, best_len = j - i;
    i = j == i ? i + 1 : j;
  }
  std::string out = "[";
  static const char* hex = "0123456789abcdef";
  for (int i = 0; i < 8; ++i) {
    if (i == best) {
      out += i == 0 ? "::" : ":";
      i += best_len - 1;
      continue;
    }
    std::string piece_text;
    uint16_t v = a[size_t(i)];
    do {
      piece_text.insert(piece_text.begin(), hex[v & 15]);
      v = uint16_t(v >> 4);
    } while (v != 0);
    out += piece_text;
    if (i != 7) out += ':';
  }
  return out + "]";
}

std::optional<std::string> ipv6(std::string_view s) {
  auto pieces = ipv6_pieces(s);
  if (!pieces) return std::nullopt;
  return serialise_ipv6(*pieces);
}

// One IPv4 number; nothing when it is not one.
std::optional<uint64_t> ipv4_number(std::string_view part) {
  if (part.empty()) return std::nullopt;
  int radix = 10;
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    part.remove_prefix(2);
    radix = 16;
  } else if (part.size() >= 2 && part[0] == '0') {
    part.remove_prefix(1);
    radix = 8;
  }
  uint64_t value = 0;
  for (char c : part) {
    int digit = hex_value(c);
    if (digit < 0 || digit >= radix) return std::nullopt;
    value = value * uint64_t(radix) + uint64_t(digit);
    if (value > (uint64_t(1) << 40)) value = uint64_t(1) << 40;  // past any valid address
  }
  return value;
}

std::vector<std::string_view> split_dots(std::string_view host) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    size_t dot = host.find('.', start);
    parts.push_back(host.substr(start, dot == std::string_view::npos ? dot : dot - start));
    if (dot == std::string_view::npos) return parts;
    start = dot + 1;
  }
}

bool ends_in_number(std::string_view host) {
  auto parts = split_dots(host);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  std::string_view last = parts.back();
  if (last.empty()) return false;
  bool digits = true;
  for (char c : last) digits = digits && is_digit(c);
  return digits || ipv4_number(last).has_value();
}

std::optional<std::string> ipv4(std::string_view host) {
  auto parts = split_dots(host);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<uint64_t> numbers;
  for (auto part : parts) {
    auto number = ipv4_number(part);
    if (!number) return std::nullopt;
    numbers.push_back(*number);
  }
  for (size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return std::nullopt;
  }
  uint64_t limit = uint64_t(1) << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return std::nullopt;
  uint64_t address = numbers.back();
  for (size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 255) + "." +
         std::to_string((address >> 8) & 255) + "." + std::to_string(address & 255);
}

}  // namespace

std::optional<std::string> parse_url_host(std::string_view input, bool special) {
  if (!input.empty() && input[0] == '[') {
    if (input.back() != ']') return std::nullopt;
    return ipv6(input.substr(1, input.size() - 2));
  }
  if (!special) {
    for (unsigned char c : input) {
      if (forbidden_host(c)) return std::nullopt;
    }
    std::string out;
    percent_encode_into(out, input, c0_control_set);
    return out;
  }
  std::string domain;
  for (size_t i = 0; i < input.size(); ++i) {
    if (input[i] == '%' && i + 2 < input.size() && hex_value(input[i + 1]) >= 0 &&
        hex_value(input[i + 2]) >= 0) {
      domain += char(hex_value(input[i + 1]) * 16 + hex_value(input[i + 2]));
      i += 2;
    } else {
      domain += input[i];
    }
  }
  for (char& c : domain) {
    if (static_cast<unsigned char>(c) >= 0x80) return std::nullopt;  // would need IDNA
    if (forbidden_domain(static_cast<unsigned char>(c))) return std::nullopt;
    c = lower(c);
  }
  if (domain.empty()) return std::nullopt;
  if (ends_in_number(domain)) return ipv4(domain);
  return domain;
}

}  // namespace base
