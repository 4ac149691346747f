// Arbitrary bytes through the Base64 coders. The strict decoder must give back
// every encoding's bytes, and whatever it accepts must be the one canonical
// encoding of what it decoded to; the URL-safe encoding is the standard one in
// the other alphabet, without padding.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/base64.h"

namespace {

[[noreturn]] void fault(const char* what, std::string_view input) {
  std::fprintf(stderr, "%s (input of %zu bytes)\n", what, input.size());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  // Bytes to text and back.
  const std::string encoded = base::base64_encode(input);
  if (encoded.size() != (size + 2) / 3 * 4) fault("encoding of wrong length", input);
  auto decoded = base::base64_decode_strict(encoded);
  if (!decoded) fault("own encoding refused", input);
  if (*decoded != input) fault("round trip changed the bytes", input);

  // Text to bytes and back: only the canonical form decodes.
  if (auto bytes = base::base64_decode_strict(input)) {
    if (base::base64_encode(*bytes) != input) fault("accepted a non-canonical text", input);
  }

  std::string url_safe = base::base64url_encode(input);
  for (char& c : url_safe) {
    if (c == '+' || c == '/' || c == '=') fault("URL-safe encoding outside its alphabet", input);
    if (c == '-') c = '+';
    if (c == '_') c = '/';
  }
  url_safe.append((4 - url_safe.size() % 4) % 4, '=');
  if (url_safe != encoded) fault("URL-safe encoding differs from the standard one", input);
  return 0;
}
