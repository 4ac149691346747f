#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace base {

// One file compressed into the program as a Brotli stream.
struct PackedFile {
  const char* key;  // path below the frontend directory, with a leading "/"
  const char* mime;
  const unsigned char* data;
  size_t packed_size;
  size_t size;
};

struct PackedTable {
  const PackedFile* files;
  size_t count;
  const char* const* script_hashes;
  size_t hash_count;
};

struct Asset {
  std::vector<uint8_t> bytes;
  std::string mime;
};

// Decompresses the file with exactly this key; a stream that does not decompress counts as missing.
std::optional<Asset> lookup_asset(const PackedTable& table, std::string_view key);

// Resolves a request path to a served file: the path's own file, else the fallback page.
std::optional<Asset> serve_asset(const PackedTable& table, std::string_view path,
                                 std::string_view fallback_key);

}  // namespace base

// The table generated from ui/ at build time.
extern const base::PackedTable tolvera_packaged_files;
