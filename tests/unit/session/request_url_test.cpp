/*
 * Checks how session::join_url glues a request path to a base address and what the URL parser then
 * makes of the whole. One table runs many paths against a fixed base, a second test varies scheme,
 * host and port, and the last feeds in bases that must give an empty optional. The tests share no
 * changing state, so their order does not matter.
 */
#include "session/request_url.h"

#include <gtest/gtest.h>

namespace {

// Without a trailing slash, because the path is appended as plain text: "x" gives "v1x", not
// "v1/x".
constexpr const char* kBase = "https://tolvera.ro/api/v1";

TEST(SessionUrl, JoinsBaseAndPathAsTheUrlStandardParsesThem) {
  // Dot segments are resolved after joining, so "/a/../b" drops only "a", while "/../../../x"
  // climbs out of "api/v1" and stops at the root. A single quote is escaped in the query but kept
  // in the path, a caret the other way round.
  const std::pair<const char*, const char*> cases[] = {
      {"/me", "https://tolvera.ro/api/v1/me"},
      {"/", "https://tolvera.ro/api/v1/"},
      {"/chat/since/41?watch=41", "https://tolvera.ro/api/v1/chat/since/41?watch=41"},
      {"//double", "https://tolvera.ro/api/v1//double"},
      {"/with blank", "https://tolvera.ro/api/v1/with%20blank"},
      {"/q?a b=\"c\"&d='e'", "https://tolvera.ro/api/v1/q?a%20b=%22c%22&d=%27e%27"},
      {"/p'q", "https://tolvera.ro/api/v1/p'q"},
      {"/{x}`<y>", "https://tolvera.ro/api/v1/%7Bx%7D%60%3Cy%3E"},
      {"/a^b?c^d", "https://tolvera.ro/api/v1/a%5Eb?c^d"},
      {"/\xc8\x99", "https://tolvera.ro/api/v1/%C8%99"},
      {"/a/./b", "https://tolvera.ro/api/v1/a/b"},
      {"/a/../b", "https://tolvera.ro/api/v1/b"},
      {"/../../../x", "https://tolvera.ro/x"},
      {"/%2e%2E/x", "https://tolvera.ro/api/x"},
      {"/a/..", "https://tolvera.ro/api/v1/"},
      {"/a/.", "https://tolvera.ro/api/v1/a/"},
      {"/a\\b", "https://tolvera.ro/api/v1/a/b"},
      {"/a\tb\nc\r", "https://tolvera.ro/api/v1/abc"},
      {"/x#frag ment", "https://tolvera.ro/api/v1/x"},
      {"/x?q#f", "https://tolvera.ro/api/v1/x?q"},
      {"/%zz", "https://tolvera.ro/api/v1/%zz"},
      {"x", "https://tolvera.ro/api/v1x"},
      {"@evil.example/", "https://tolvera.ro/api/v1@evil.example/"},
  };
  for (const auto& [path, url] : cases) {
    EXPECT_EQ(session::join_url(kBase, path), url) << path;
  }
}

TEST(SessionUrl, BaseHostAndPortAreNormalised) {
  EXPECT_EQ(session::join_url("HTTP://127.0.0.1:8080/api/v1", "/me"),
            "http://127.0.0.1:8080/api/v1/me");
  // 443 is the https default and is dropped; 8080 above is not the http default and stays.
  EXPECT_EQ(session::join_url("https://Tolvera.RO:443/api/v1", "/me"),
            "https://tolvera.ro/api/v1/me");
  EXPECT_EQ(session::join_url("http://[::1]:9/api/v1", "/me"), "http://[::1]:9/api/v1/me");
}

TEST(SessionUrl, BasesThatDoNotParseOrHaveNoHostGiveNothing) {
  // An ftp base and one with user info are refused although both are well-formed URLs. 99999 is
  // past the highest port, 65535.
  const char* bases[] = {
      "",
      "/api/v1",
      "tolvera.ro/api/v1",
      "https://:443/api/v1",
      "https://a b/api/v1",
      "https://host:99999/api/v1",
      "https://host:x/api/v1",
      "ftp://host/api/v1",
      "https://user@host/api/v1",
      "https://[::1/api/v1",
  };
  for (const char* base : bases) {
    EXPECT_FALSE(session::join_url(base, "/me").has_value()) << base;
  }
}

}  // namespace
