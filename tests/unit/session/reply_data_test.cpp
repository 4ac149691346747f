/*
 * Checks which reply bodies session::reply_data turns into JSON and which become null. One test
 * probes the nesting limit of 512 levels from both sides, the other the rule that a body is
 * exactly one JSON text. Both walk a table of named bodies, so a failure prints the name of its
 * case.
 */
#include <gtest/gtest.h>

#include <string>

#include "session/request.h"

namespace {

using namespace std::string_literals;

// arrays(2, "1") gives [[1]], and without an inner text [[]].
std::string arrays(size_t depth, const std::string& inner = "") {
  return std::string(depth, '[') + inner + std::string(depth, ']');
}

// objects(2) gives {"a":{"a":1}}.
std::string objects(size_t depth) {
  std::string text;
  for (size_t i = 0; i < depth; ++i) text += "{\"a\":";
  return text + "1" + std::string(depth, '}');
}

TEST(ReplyData, NestingBeyondTheLimitIsNull) {
  struct Case {
    const char* name;
    std::string body;
    bool kept;
  };
  const std::string brackets_in_string = "\"" + std::string(2000, '[') + "\"";
  // Depth counts what is open at once: an object around 512 arrays makes 513 and fails, while two
  // runs of 511 side by side in one array reach only 512. Brackets in strings do not count, even
  // after an escaped quote, which must not end the string.
  const Case cases[] = {
      {"arrays at the limit", arrays(512), true},
      {"arrays past it", arrays(513), false},
      {"objects at the limit", objects(512), true},
      {"objects past it", objects(513), false},
      {"mixed past it", "{\"a\":" + arrays(512) + "}", false},
      {"siblings do not add up", "[" + arrays(511) + "," + arrays(511) + "]", true},
      // Deep enough to overflow a thread's stack when written or copied.
      {"hostile depth", arrays(200000), false},
      {"brackets inside a string", arrays(10, brackets_in_string), true},
      {"after an escaped quote", arrays(10, "\"\\\"" + std::string(2000, '{') + "\""), true},
  };
  for (const auto& c : cases) {
    base::Json data = session::reply_data(c.body);
    EXPECT_EQ(!data.is_null(), c.kept) << c.name;
    if (c.kept) {
      // Runs only for kept bodies, and shows that the depth check leaves the value unchanged.
      EXPECT_EQ(data, base::Json::parse(c.body)) << c.name;
    }
  }
}

TEST(ReplyData, OnlyOneJsonTextIsKept) {
  struct Case {
    const char* name;
    std::string body;
    bool kept;
  };
  // The s suffix keeps the NUL bytes in the bodies; plain literals would stop at the first one.
  const Case cases[] = {
      {"object", R"({"b":1,"a":2})", true},
      {"white space around", " \r\n\t[1] \n", true},
      {"byte order mark first", "\xEF\xBB\xBF{\"a\":1}", false},
      {"byte order mark alone", "\xEF\xBB\xBF", false},
      {"byte order mark after white space", " \xEF\xBB\xBF{}", false},
      {"empty", "", false},
      {"html", "<html></html>", false},
      {"two values", "{} {}", false},
      {"trailing text", "[1]x", false},
      {"NUL after the value", "{\"a\":1}\0<html>"s, false},
      {"NUL inside a string", "[\"a\0b\"]"s, false},
      {"NUL alone", "\0"s, false},
  };
  for (const auto& c : cases) {
    base::Json data = session::reply_data(c.body);
    EXPECT_EQ(!data.is_null(), c.kept) << c.name;
  }
}

}  // namespace
