/*
 * Runs the hidden-flag check over a table of command lines, each handed over as an argc/argv pair.
 * An argument counts when it matches whole and in the same case.
 */
#include "startup/run.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The pointers refer into `args`, which lives until the call returns. The closing null is left out
// of the count, as for main().
bool hidden(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  return startup::hidden_flag(int(args.size()), argv.data());
}

TEST(HiddenFlag, OnlyTheExactArgumentAnywhereCounts) {
  const struct {
    std::vector<std::string> args;
    bool hidden;
  } cases[] = {
      {{"tolvera"}, false},
      {{"tolvera", "--hidden"}, true},
      {{"tolvera", "--quick", "x", "--hidden"}, true},
      {{"--hidden"}, true},  // the program's own name is compared too
      {{"tolvera", "--Hidden"}, false},
      {{"tolvera", "--HIDDEN"}, false},
      {{"tolvera", "--hidden=1"}, false},
      {{"tolvera", " --hidden"}, false},
      {{"tolvera", "--hidden "}, false},
      {{"tolvera", "-hidden"}, false},
      {{"tolvera", "--quick"}, false},
      {{"tolvera", "tolvera-login://auth?code=abc"}, false},
  };
  for (const auto& c : cases) {
    std::string joined;
    for (const auto& a : c.args) joined += "[" + a + "]";
    // The brackets make stray spaces visible in a failing row, as in [tolvera][ --hidden].
    EXPECT_EQ(hidden(c.args), c.hidden) << joined;
  }
}

}  // namespace
