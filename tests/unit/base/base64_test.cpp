#include "base/base64.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct EncodeCase {
  std::string bytes;
  std::string standard;
  std::string url_safe;
};

TEST(Base64, EncodesBothAlphabets) {
  const EncodeCase cases[] = {
      {"", "", ""},
      {"f", "Zg==", "Zg"},
      {"fo", "Zm8=", "Zm8"},
      {"foo", "Zm9v", "Zm9v"},
      {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
      {std::string("\xfb\xff\xbf", 3), "+/+/", "-_-_"},
      {std::string("\0\0", 2), "AAA=", "AAA"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base::base64_encode(c.bytes), c.standard) << c.standard;
    EXPECT_EQ(base::base64url_encode(c.bytes), c.url_safe) << c.url_safe;
  }
}

TEST(Base64, ThirtyTwoBytesGiveFortyThreeUrlSafeCharacters) {
  EXPECT_EQ(base::base64url_encode(std::string(32, '\xff')).size(), 43u);
}

TEST(Base64, StrictDecoderAcceptsCanonicalText) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"Zg==", "f"},
      {"Zm8=", "fo"},
      {"Zm9v", "foo"},
      {"Zm9vYmFy", "foobar"},
      {"+/+/", "\xfb\xff\xbf"},
      {"AAA=", std::string("\0\0", 2)},
  };
  for (const auto& [text, bytes] : cases) {
    auto decoded = base::base64_decode_strict(text);
    ASSERT_TRUE(decoded.has_value()) << text;
    EXPECT_EQ(*decoded, bytes) << text;
  }
}

TEST(Base64, StrictDecoderRefusesEverythingElse) {
  const char* cases[] = {
      "Zg",                           // padding missing
      "Zg=",                          // length not a multiple of four
      "Zm9v\n",                       // line break
      "Zm9 v",                        // blank inside
      "Zm9v Zm9v",                    // blank between groups
      "-_-_",                         // URL-safe symbols
      "data:image/jpeg;base64,Zm9v",  // a data address
      "Z===",                         // one symbol in the last group
      "====",                         // padding only
      "Zg==Zm9v",                     // symbols after padding
      "Z=g=",                         // "=" inside a group
      "Zh==",                         // set bits beyond the byte (non-canonical)
      "Zm9=",                         // set bits beyond the two bytes
      "Zm9vYg=",                      // wrong padding length
      "\xc3\xa9\xc3\xa9",             // non-ASCII
  };
  for (const char* text : cases) {
    EXPECT_FALSE(base::base64_decode_strict(text).has_value()) << text;
  }
}

TEST(Base64, RoundTripOfEveryByteValue) {
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes += char(i);
  for (size_t length = 0; length <= bytes.size(); length += 37) {
    std::string part = bytes.substr(0, length);
    EXPECT_EQ(base::base64_decode_strict(base::base64_encode(part)), part);
  }
}

}  // namespace
