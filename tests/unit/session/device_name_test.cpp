/*
 * Checks how a node name becomes the device name: trimmed, repaired where it is not UTF-8, and PC
 * when nothing is left.
 */
#include "session/device_name.h"

#include <gtest/gtest.h>
#include <sys/utsname.h>

#include <string>
#include <utility>

namespace {

TEST(DeviceName, TrimsTheNodeNameOrSaysPC) {
  // The length 9 keeps the NUL inside the last case, and the name ends there: "host".
  const std::pair<std::string, std::string> cases[] = {
      {"laptop42", "laptop42"},
      {"  box \n", "box"},
      {"", "PC"},
      {"   ", "PC"},
      {"\xc2\xa0\xe2\x80\x83", "PC"},
      {"ana\xff"
       "pc",
       "ana\xef\xbf\xbd"
       "pc"},
      {std::string("host\0junk", 9), "host"},
  };
  for (const auto& [node, name] : cases) {
    EXPECT_EQ(session::device_name_from(node), name) << node;
  }
}

TEST(DeviceName, ReadsTheKernelsNodeName) {
  utsname names{};
  ASSERT_EQ(uname(&names), 0);
  EXPECT_EQ(session::device_name(), session::device_name_from(names.nodename));
}

}  // namespace
