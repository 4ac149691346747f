#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/desktop.h"

namespace platform {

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

Status write_file_atomically(const std::filesystem::path& path, std::string_view text) {
  std::string temp = path.string() + ".XXXXXX";
  int fd = ::mkstemp(temp.data());
  if (fd < 0) return Status::failure(path.string() + ": " + std::strerror(errno));
  size_t written = 0;
  while (written < text.size()) {
    ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    written += size_t(n);
  }
  // Entries are read by the desktop, not secrets: the usual 0644.
  bool ok = written == text.size() && ::fchmod(fd, 0644) == 0;
  ok = ::close(fd) == 0 && ok;
  if (!ok || ::rename(temp.c_str(), path.c_str()) != 0) {
    std::string reason = std::strerror(errno);
    ::unlink(temp.c_str());
    return Status::failure(path.string() + ": " + reason);
  }
  return Status::success();
}

}  // namespace platform
