#include "base/packaged_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace {

std::vector<uint8_t> read_ui_file(const std::string& key) {
  std::ifstream in(std::string(TOLVERA_SOURCE_DIR) + "/ui" + key, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

struct Served {
  const char* path;
  const char* key;
  const char* mime;
};

TEST(PackagedFiles, ServesEachFileWithItsTypeAndBytes) {
  const Served cases[] = {
      {"/index.html", "/index.html", "text/html"},
      {"/app.css", "/app.css", "text/css"},
      {"/core.js", "/core.js", "text/javascript"},
      {"/fonts/figtree-latin-wght-normal.woff2", "/fonts/figtree-latin-wght-normal.woff2",
       "application/font-woff"},
      {"/fonts/LICENSE.txt", "/fonts/LICENSE.txt", "text/plain"},
      {"/img/icon.png", "/img/icon.png", "image/png"},
      {"quick.html", "/quick.html", "text/html"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto asset = base::serve_asset(tolvera_packaged_files, c.path, "/index.html");
    ASSERT_TRUE(asset);
    EXPECT_EQ(asset->mime, c.mime);
    EXPECT_EQ(asset->bytes, read_ui_file(c.key));
  }
}

TEST(PackagedFiles, UnknownPathsGetTheMainPage) {
  for (const char* path : {"/", "", "/nope.js", "/fonts/", "/../CMakeLists.txt", "/INDEX.HTML"}) {
    SCOPED_TRACE(path);
    auto asset = base::serve_asset(tolvera_packaged_files, path, "/index.html");
    ASSERT_TRUE(asset);
    EXPECT_EQ(asset->mime, "text/html");
    EXPECT_EQ(asset->bytes, read_ui_file("/index.html"));
  }
}

TEST(PackagedFiles, ScriptHashesNameTheThreeScriptsInLoadOrder) {
  ASSERT_EQ(tolvera_packaged_files.hash_count, 3u);
  for (size_t i = 0; i < 3; ++i) {
    const std::string hash = tolvera_packaged_files.script_hashes[i];
    EXPECT_EQ(hash.size(), 53u);
    EXPECT_EQ(hash.rfind("'sha256-", 0), 0u);
    EXPECT_EQ(hash.back(), '\'');
  }
}

TEST(PackagedFiles, CorruptStreamCountsAsMissing) {
  static const unsigned char garbage[] = {0xff, 0xfe, 0x00, 0x13, 0x37};
  static const base::PackedFile files[] = {{"/broken.js", "text/javascript", garbage, 5, 10}};
  const base::PackedTable table{files, 1, nullptr, 0};
  EXPECT_FALSE(base::lookup_asset(table, "/broken.js"));
  EXPECT_FALSE(base::serve_asset(table, "/other", "/broken.js"));
}

}  // namespace
