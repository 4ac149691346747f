/*
 * Decodes UTF-8 byte by byte and trims white space from text. Validation and lossy conversion
 * share one state machine, so they agree on what is invalid: validation passes no output string
 * and keeps the verdict, conversion keeps the text and ignores the verdict. Trimming has its own
 * helpers, which trust each lead byte for the length, so it relies on text that is already valid.
 */
#include "base/utf8.h"

#include <cstdint>

namespace base {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

void append_code_point(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += char(cp);
  } else if (cp < 0x800) {
    out += char(0xC0 | cp >> 6);
    out += char(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += char(0xE0 | cp >> 12);
    out += char(0x80 | (cp >> 6 & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  } else {
    out += char(0xF0 | cp >> 18);
    out += char(0x80 | (cp >> 12 & 0x3F));
    out += char(0x80 | (cp >> 6 & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  }
}

// The decoder's state between the bytes of one sequence.
struct Sequence {
  uint32_t cp = 0;
  int needed = 0, seen = 0;
  uint8_t lower = 0x80, upper = 0xBF;  // the bounds of the next byte
};

// Starts a sequence of two to four bytes at its lead byte; false when none
// starts with `b`.
bool start_sequence(Sequence& sequence, uint8_t b) {
  // C0 and C1 are left out because they could only begin overlong forms of ASCII.
  if (b >= 0xC2 && b <= 0xDF) {
    sequence.needed = 1;
    sequence.cp = b & 0x1F;
  } else if (b >= 0xE0 && b <= 0xEF) {
    // Narrowing the second byte's bounds rules out overlong forms after E0 and F0, surrogates
    // after ED and values above U+10FFFF after F4.
    if (b == 0xE0) sequence.lower = 0xA0;
    if (b == 0xED) sequence.upper = 0x9F;
    sequence.needed = 2;
    sequence.cp = b & 0xF;
  } else if (b >= 0xF0 && b <= 0xF4) {
    if (b == 0xF0) sequence.lower = 0x90;
    if (b == 0xF4) sequence.upper = 0x8F;
    sequence.needed = 3;
    sequence.cp = b & 0x7;
  } else {
    return false;
  }
  return true;
}

// The decoder of the WHATWG Encoding standard. Returns whether the input was
// valid; `out`, when given, receives the decoded text with replacements.
bool decode(std::string_view bytes, std::string* out) {
  bool valid = true;
  Sequence sequence;
  auto invalid = [&] {
    valid = false;
    if (out) out->append(kReplacement);
  };
  for (size_t i = 0; i < bytes.size(); ++i) {
    auto b = uint8_t(bytes[i]);
    if (sequence.needed == 0) {
      if (b < 0x80) {
        if (out) *out += char(b);
      } else if (!start_sequence(sequence, b)) {
        invalid();
      }
      continue;
    }
    if (b < sequence.lower || b > sequence.upper) {
      // The reset comes before the step back, so the same byte is read again as a possible lead:
      // E2 82 41 gives one U+FFFD, then "A".
      sequence = Sequence{};
      invalid();
      --i;  // the byte starts afresh
      continue;
    }
    // The narrowed bounds hold for the second byte only.
    sequence.lower = 0x80;
    sequence.upper = 0xBF;
    sequence.cp = sequence.cp << 6 | (b & 0x3F);
    if (++sequence.seen == sequence.needed) {
      if (out) append_code_point(*out, sequence.cp);
      sequence = Sequence{};
    }
  }
  // Input that stops inside a sequence gets one replacement for the whole unfinished tail.
  if (sequence.needed != 0) invalid();
  return valid;
}

bool is_space(uint32_t cp) {
  return (cp >= 0x9 && cp <= 0xD) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
         cp == 0x205F || cp == 0x3000;
}

size_t sequence_length(uint8_t lead) {
  if (lead < 0x80) return 1;
  if (lead < 0xE0) return 2;
  if (lead < 0xF0) return 3;
  return 4;
}

uint32_t code_point_at(std::string_view text, size_t at, size_t length) {
  static constexpr uint8_t kLeadMask[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
  uint32_t cp = uint8_t(text[at]) & kLeadMask[length];
  for (size_t k = 1; k < length; ++k) cp = cp << 6 | (uint8_t(text[at + k]) & 0x3F);
  return cp;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) { return decode(bytes, nullptr); }

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  decode(bytes, &out);
  return out;
}

std::string_view trim_unicode_space(std::string_view text) {
  size_t begin = 0;
  while (begin < text.size()) {
    size_t length = sequence_length(uint8_t(text[begin]));
    // The length check comes first, so a sequence cut short is never read past the end.
    if (begin + length > text.size() || !is_space(code_point_at(text, begin, length))) break;
    begin += length;
  }
  size_t end = text.size();
  while (end > begin) {
    size_t start = end - 1;
    while (start > begin && (uint8_t(text[start]) & 0xC0) == 0x80) --start;
    size_t length = end - start;
    // Comparing lengths first also keeps a long run of continuation bytes from indexing past
    // kLeadMask. A final E3 80 80 has length 3, decodes to U+3000 and is dropped.
    if (length != sequence_length(uint8_t(text[start])) ||
        !is_space(code_point_at(text, start, length))) {
      break;
    }
    end = start;
  }
  return text.substr(begin, end - begin);
}

}  // namespace base
