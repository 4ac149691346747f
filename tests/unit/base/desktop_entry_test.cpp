#include "base/desktop_entry.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/test_env.h"

namespace {

using testing_support::TempHome;

// Quoted only where the Desktop Entry rules require it: launchers that split Exec at
// blanks (xdg-open without a known desktop) cannot run a quoted program path.
TEST(DesktopEntry, QuotesExecArgumentsOnlyWhereReservedCharactersDemandIt) {
  struct {
    const char* argument;
    const char* written;
  } cases[] = {
      {"/usr/bin/tolvera", "/usr/bin/tolvera"},
      {"--hidden", "--hidden"},
      {"/opt/tol-vera_1.0+x=y,z@host:/bin/tolvera", "/opt/tol-vera_1.0+x=y,z@host:/bin/tolvera"},
      {"/opt/100%/tolvera", "/opt/100%%/tolvera"},
      {"", R"("")"},
      {"/opt/My App/tolvera", R"("/opt/My App/tolvera")"},
      {"/opt/a\tb", "\"/opt/a\tb\""},
      {R"(a"b)", R"("a\"b")"},
      {"a'b", R"("a'b")"},
      {"a`b$c\\d", R"("a\`b\$c\\d")"},
      {"~/bin/tolvera", R"("~/bin/tolvera")"},
      {"a>b<c|d&e;f", R"("a>b<c|d&e;f")"},
      {"a*b?c#d(e)", R"x("a*b?c#d(e)")x"},
      {"50% off", R"("50%% off")"},
  };
  for (const auto& c : cases) EXPECT_EQ(base::exec_argument(c.argument), c.written) << c.argument;
  EXPECT_EQ(base::escape_entry_value("a\\b\nc\td"), "a\\\\b\\nc\\td");
}

// After an upgrade replaced the running file, /proc/self/exe names "<path> (deleted)".
TEST(DesktopEntry, RunningExecutableDropsTheDeletedMark) {
  TempHome home;
  const auto dir = home.path();
  std::ofstream(dir / "real (deleted)") << "";
  struct {
    std::filesystem::path target;
    std::filesystem::path program;
  } cases[] = {
      {"/usr/bin/tolvera", "/usr/bin/tolvera"},
      {"/usr/bin/tolvera (deleted)", "/usr/bin/tolvera"},
      {"/opt/My App/tolvera (deleted)", "/opt/My App/tolvera"},
      {"/usr/bin/tolvera (deleted) (deleted)", "/usr/bin/tolvera (deleted)"},
      {"/usr/bin/tolvera(deleted)", "/usr/bin/tolvera(deleted)"},
      // A file that really has that name is the program.
      {dir / "real (deleted)", dir / "real (deleted)"},
  };
  for (const auto& c : cases) EXPECT_EQ(base::running_executable(c.target), c.program) << c.target;
}

}  // namespace
