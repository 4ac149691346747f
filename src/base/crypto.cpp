/*
 * Wraps OpenSSL's random generator and SHA-256, returning raw bytes in strings.
 */
#include "base/crypto.h"

#include <openssl/rand.h>
#include <openssl/sha.h>

#include <climits>

namespace base {

std::optional<std::string> secure_random_bytes(size_t count) {
  // RAND_bytes takes an int length, so a larger count would not survive the cast below.
  if (count > size_t(INT_MAX)) return std::nullopt;
  std::string bytes(count, '\0');
  // Any result but 1 drops the still unfilled buffer.
  if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), int(count)) != 1) {
    return std::nullopt;
  }
  return bytes;
}

std::string sha256(std::string_view data) {
  std::string digest(SHA256_DIGEST_LENGTH, '\0');
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(),
         reinterpret_cast<unsigned char*>(digest.data()));
  return digest;
}

}  // namespace base
