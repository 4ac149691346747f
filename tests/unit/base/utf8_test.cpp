#include "base/utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace {

TEST(Utf8, LossyDecodingReplacesEachMaximalInvalidSequence) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "plain"},
      {"a\xff"
       "b",
       "a\xef\xbf\xbd"
       "b"},
      {"\xe2\x82", "\xef\xbf\xbd"},  // truncated sequence: one replacement
      {"\xe2\x82"
       "a",
       "\xef\xbf\xbd"
       "a"},
      {"\xc0\x80", "\xef\xbf\xbd\xef\xbf\xbd"},  // overlong: two
      {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},  // an emoji stays
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(base::utf8_lossy(bytes), text) << bytes;
}

TEST(Utf8, TrimLeavesInnerSpaceAndNonSpaceMarks) {
  EXPECT_EQ(base::trim_unicode_space("\xe2\x80\xa8 a b \xc2\x85"), "a b");
  EXPECT_EQ(base::trim_unicode_space("\xe2\x80\x8b"
                                     "a"),
            "\xe2\x80\x8b"
            "a");  // ZWSP is not
  EXPECT_EQ(base::trim_unicode_space("   "), "");
}

}  // namespace
