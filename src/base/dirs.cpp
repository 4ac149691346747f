/*
 * Finds the per-user base directory from the environment, with the password database behind it,
 * and creates the directory named by the id below it. Both public lookups run base_dir and then
 * ensure_dir, which passes a missing base on as nothing. No answer is cached, so a changed
 * environment shows on the next call.
 */
#include "base/dirs.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <system_error>
#include <vector>

namespace base {

namespace {

std::optional<std::filesystem::path> password_home() {
  long suggested = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf answers -1 when it has no size to suggest; the first try then uses 4096 bytes.
  std::vector<char> buffer(suggested > 0 ? size_t(suggested) : 4096);
  passwd entry{};
  passwd* found = nullptr;
  for (;;) {
    int rc = getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found);
    // ERANGE means the buffer was too small. From 4096 bytes, eight doublings reach 1 MiB, where a
    // further ERANGE ends as a failure.
    if (rc == ERANGE && buffer.size() < (size_t(1) << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (rc != 0 || found == nullptr || found->pw_dir == nullptr || *found->pw_dir == '\0') {
      return std::nullopt;
    }
    // The entry's strings lie in `buffer`, so the path must copy them before it goes.
    return std::filesystem::path(found->pw_dir);
  }
}

// The XDG variable when it holds an absolute path, else `fallback` under home.
std::optional<std::filesystem::path> base_dir(const char* variable, const char* fallback) {
  const char* value = std::getenv(variable);
  if (value != nullptr && value[0] == '/') return std::filesystem::path(value);
  auto home = home_dir();
  if (!home) return std::nullopt;
  return *home / fallback;
}

std::optional<std::filesystem::path> ensure_dir(std::optional<std::filesystem::path> base,
                                                std::string_view id) {
  if (!base) return std::nullopt;
  std::filesystem::path dir = *base / std::string(id);
  std::error_code error;
  std::filesystem::create_directories(dir, error);
  // Another thread may have made it a moment ago: only the outcome counts.
  if (!std::filesystem::is_directory(dir, error)) return std::nullopt;
  return dir;
}

}  // namespace

std::optional<std::filesystem::path> home_dir() {
  const char* home = std::getenv("HOME");
  if (home != nullptr && *home != '\0') return std::filesystem::path(home);
  return password_home();
}

std::optional<std::filesystem::path> data_dir(std::string_view id) {
  return ensure_dir(base_dir("XDG_DATA_HOME", ".local/share"), id);
}

std::optional<std::filesystem::path> config_dir(std::string_view id) {
  return ensure_dir(base_dir("XDG_CONFIG_HOME", ".config"), id);
}

}  // namespace base
