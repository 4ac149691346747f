/*
 * Finds packed files by a linear search and decompresses them anew on each request, so the caller
 * owns the bytes. A missing or undecodable file gives way to the fallback page, and nothing is
 * returned when that fails too.
 */
#include "base/packaged_files.h"

#include <brotli/decode.h>

namespace base {

std::optional<Asset> lookup_asset(const PackedTable& table, std::string_view key) {
  for (size_t i = 0; i < table.count; ++i) {
    const PackedFile& file = table.files[i];
    if (key != file.key) continue;
    Asset asset{std::vector<uint8_t>(file.size), file.mime};
    // Holds the room in `out` going in and the bytes written coming out.
    size_t decoded = file.size;
    // An empty file decodes into nothing; give the decoder a valid pointer anyway.
    uint8_t empty = 0;
    uint8_t* out = file.size ? asset.bytes.data() : &empty;
    if (BrotliDecoderDecompress(file.packed_size, file.data, &decoded, out) !=
            BROTLI_DECODER_RESULT_SUCCESS ||
        decoded != file.size) {
      return std::nullopt;
    }
    return asset;
  }
  return std::nullopt;
}

std::optional<Asset> serve_asset(const PackedTable& table, std::string_view path,
                                 std::string_view fallback_key) {
  // "app.js" becomes "/app.js"; an empty path becomes "/".
  std::string key(path.empty() || path.front() != '/' ? "/" : "");
  key += path;
  if (key == "/") key = fallback_key;
  if (auto asset = lookup_asset(table, key)) return asset;
  return lookup_asset(table, fallback_key);
}

}  // namespace base
