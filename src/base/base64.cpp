/*
 * Turns bytes into Base64 text in either alphabet, and standard text back into bytes. Both
 * encoders share one routine, told which alphabet to use and whether to pad. The decoder looks
 * symbols up in a compile-time table and refuses any text the standard encoder would not write.
 */
#include "base/base64.h"

#include <array>
#include <cstdint>

namespace base {

namespace {

constexpr std::string_view kStandard =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kUrlSafe =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::string encode(std::string_view bytes, std::string_view alphabet, bool pad) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // The uint8_t casts keep bytes from 0x80 up from being sign-extended over their neighbours'
    // bits.
    uint32_t n = uint32_t(uint8_t(bytes[i])) << 16 | uint32_t(uint8_t(bytes[i + 1])) << 8 |
                 uint8_t(bytes[i + 2]);
    out += alphabet[n >> 18 & 63];
    out += alphabet[n >> 12 & 63];
    out += alphabet[n >> 6 & 63];
    out += alphabet[n & 63];
  }
  size_t rest = bytes.size() - i;
  if (rest == 0) return out;
  uint32_t n = uint32_t(uint8_t(bytes[i])) << 16;
  if (rest == 2) n |= uint32_t(uint8_t(bytes[i + 1])) << 8;
  // One leftover byte makes two symbols and two bytes make three, with zeros in the unused low
  // bits.
  out += alphabet[n >> 18 & 63];
  out += alphabet[n >> 12 & 63];
  if (rest == 2) out += alphabet[n >> 6 & 63];
  if (pad) out.append(3 - rest, '=');
  return out;
}

constexpr std::array<int8_t, 256> decode_table() {
  std::array<int8_t, 256> table{};
  // Zero is the value of "A", so -1 marks bytes outside the alphabet.
  for (auto& entry : table) entry = -1;
  for (size_t i = 0; i < kStandard.size(); ++i) table[uint8_t(kStandard[i])] = int8_t(i);
  return table;
}

constexpr auto kDecode = decode_table();

}  // namespace

std::string base64_encode(std::string_view bytes) { return encode(bytes, kStandard, true); }

std::string base64url_encode(std::string_view bytes) { return encode(bytes, kUrlSafe, false); }

std::optional<std::string> base64_decode_strict(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  size_t padding = 0;
  // A non-empty text has at least 4 characters here, so looking two back stays in range.
  if (!text.empty() && text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;
  std::string_view symbols = text.substr(0, text.size() - padding);

  std::string out;
  out.reserve(symbols.size() / 4 * 3 + 2);
  uint32_t bits = 0;
  int count = 0;
  for (char c : symbols) {
    int8_t value = kDecode[uint8_t(c)];
    if (value < 0) return std::nullopt;  // "=" inside the text lands here too
    bits = bits << 6 | uint32_t(value);
    if (++count == 4) {
      out += char(bits >> 16 & 0xFF);
      out += char(bits >> 8 & 0xFF);
      out += char(bits & 0xFF);
      bits = 0;
      count = 0;
    }
  }
  // `count` symbols of the last group remain: 2 or 3 after padding 2 or 1.
  if (count != 0) {
    if (count + int(padding) != 4) return std::nullopt;
    if (count == 2) {
      // Two symbols hold 12 bits for one byte, so the low 4 must be zero: "QQ==" gives 0x410 and
      // decodes to "A", "QR==" gives 0x411 and is refused.
      if (bits & 0xF) return std::nullopt;
      out += char(bits >> 4 & 0xFF);
    } else {
      if (bits & 0x3) return std::nullopt;
      out += char(bits >> 10 & 0xFF);
      out += char(bits >> 2 & 0xFF);
    }
  }
  return out;
}

}  // namespace base
