#include "base/url_parser.h"

#include <gtest/gtest.h>

namespace {

struct UrlCase {
  const char* input;
  const char* href;  // null: not a URL
};

const UrlCase kCases[] = {
    {"TOLVERA-LOGIN://cb?code=abc", "tolvera-login://cb?code=abc"},
    {"tolvera-login://CB/x", "tolvera-login://CB/x"},
    {"tolvera-login://cb?code=a b", "tolvera-login://cb?code=a%20b"},
    {"  tolvera-login://cb?code=x\n", "tolvera-login://cb?code=x"},
    {"tolvera-login://c\tb?co\nde=x", "tolvera-login://cb?code=x"},
    {"tolvera-login://cb?q=\"<>`'", "tolvera-login://cb?q=%22%3C%3E`'"},
    {"tolvera-login://cb#a`b c", "tolvera-login://cb#a%60b%20c"},
    {"tolvera-login://cb?code=x#frag", "tolvera-login://cb?code=x#frag"},
    {"tolvera-login://cb/a/./b/../c", "tolvera-login://cb/a/c"},
    {"tolvera-login://u:p@cb:0099/", "tolvera-login://u:p@cb:99/"},
    {"tolvera-login://?code=x", "tolvera-login://?code=x"},
    {"tolvera-login:", "tolvera-login:"},
    {"tolvera-login:opaque path?x", "tolvera-login:opaque path?x"},
    {"foo:/a/../../b", "foo:/b"},
    {"foo:/.//p", "foo:/.//p"},
    {"javascript:alert(1)", "javascript:alert(1)"},
    {"tolvera-login://a b/", nullptr},
    {"tolvera-login://a<b/", nullptr},
    {"tolvera-login://host:99999/", nullptr},
    {"tolvera-login://:80/", nullptr},
    {"tolvera-login://user@/", nullptr},
    {"1abc:x", nullptr},
    {"no-colon", nullptr},
    {"", nullptr},
    {"   ", nullptr},
    {"tolvera-login://cb?code=\xff", nullptr},
    {"https://EXAMPLE.com:443/a/../b/./c?x y'#f g", "https://example.com/b/c?x%20y%27#f%20g"},
    {"http:///example.com", "http://example.com/"},
    {"http:\\\\example.com\\a\\b", "http://example.com/a/b"},
    {"http://exa%41mple.com/", "http://exaample.com/"},
    {"http://0x7f.1/", "http://127.0.0.1/"},
    {"http://192.168.0.257/", nullptr},
    {"http://256.0.0.1/", nullptr},
    {"http://[::1]:80/", "http://[::1]/"},
    {"http://[1:0:0:2::3:0]/", "http://[1::2:0:0:3:0]/"},
    {"http://[::ffff:192.168.0.1]/", "http://[::ffff:c0a8:1]/"},
    {"http://[1::2::3]/", nullptr},
    {"http://user:pa ss@host/", "http://user:pa%20ss@host/"},
    {"http://ex ample.com", nullptr},
    {"http://", nullptr},
    {"http://b\xc3\xbc"
     "cher.de/",
     nullptr},  // no IDNA mapping here
    {"file:///tmp/a b", "file:///tmp/a%20b"},
    {"file://localhost/x", "file:///x"},
};

TEST(Url, ParsesAndSerialisesLikeTheUrlStandard) {
  for (const auto& c : kCases) {
    auto url = base::parse_url(c.input);
    if (c.href == nullptr) {
      EXPECT_FALSE(url.has_value()) << c.input << " -> " << (url ? url->href : "");
    } else {
      ASSERT_TRUE(url.has_value()) << c.input;
      EXPECT_EQ(url->href, c.href) << c.input;
    }
  }
  EXPECT_EQ(base::parse_url("TolVera-Login://x")->scheme, "tolvera-login");
}

}  // namespace
