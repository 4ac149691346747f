#pragma once

// Desktop entries: the application they start and the quoting of their values.

#include <sys/types.h>

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace base {

struct DesktopApp {
  std::string id;    // e.g. a reverse-DNS application id
  std::string name;  // shown name of the entries
  // The program the entries start; empty means the running executable.
  std::filesystem::path executable;
};

// One argument of an Exec= value by the Desktop Entry rules: quoted only when empty or
// holding a reserved character (then `"`, `` ` ``, `$` and `\` escaped inside the
// quotes); `%` always doubled.
std::string exec_argument(std::string_view argument);
// Escapes a value for a desktop entry line (`\` doubled; newline, tab, CR as \n, \t, \r).
std::string escape_entry_value(std::string_view value);
// The running executable (/proc/self/exe).
std::optional<std::filesystem::path> executable_path();
// The program behind /proc/self/exe's target: without the " (deleted)" that the kernel
// adds once the file was replaced or removed, unless a file has that very name.
std::filesystem::path running_executable(const std::filesystem::path& link_target);

// Desktop entries are read by the desktop, not secrets: the usual 0644 (less the umask).
inline constexpr mode_t kDesktopEntryMode = 0644;

}  // namespace base
