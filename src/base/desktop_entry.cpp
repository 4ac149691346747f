#include "base/desktop_entry.h"

namespace base {

namespace {

// The characters that the Desktop Entry rules reserve: an argument holding one is quoted.
constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";

}  // namespace

std::string exec_argument(std::string_view argument) {
  // Launchers that split Exec at blanks (xdg-open without a known desktop) cannot
  // run a quoted program path, so an argument is quoted only where it must be.
  const bool quoted =
      argument.empty() || argument.find_first_of(kReserved) != std::string_view::npos;
  std::string out = quoted ? "\"" : "";
  for (char c : argument) {
    if (quoted && (c == '"' || c == '`' || c == '$' || c == '\\')) out += '\\';
    if (c == '%') out += '%';
    out += c;
  }
  if (quoted) out += '"';
  return out;
}

std::string escape_entry_value(std::string_view value) {
  std::string out;
  for (char c : value) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::filesystem::path running_executable(const std::filesystem::path& link_target) {
  // Once the file was replaced (a package upgrade) or removed, the kernel names it
  // "<path> (deleted)"; the program to start next time is the one now at <path>.
  constexpr std::string_view kDeleted = " (deleted)";
  const std::string& text = link_target.native();
  if (!text.ends_with(kDeleted)) return link_target;
  std::error_code error;
  if (std::filesystem::exists(link_target, error)) return link_target;
  return text.substr(0, text.size() - kDeleted.size());
}

std::optional<std::filesystem::path> executable_path() {
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error || path.empty()) return std::nullopt;
  return running_executable(path);
}

}  // namespace base
