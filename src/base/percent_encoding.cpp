/*
 * Escapes byte by byte, so a UTF-8 character may become several escapes; `%` passes unless the set
 * holds it.
 */
#include "base/percent_encoding.h"

namespace base {

void percent_encode_into(std::string& out, std::string_view text, bool (*in_set)(unsigned char)) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (unsigned char c : text) {
    if (in_set(c)) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += char(c);
    }
  }
}

}  // namespace base
