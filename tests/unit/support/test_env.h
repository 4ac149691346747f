/*
 * Gives a test its own environment variables and home folder, and puts the old state back when the
 * objects go out of scope. The temporary home holds two scoped variables, so code that reads HOME
 * or XDG_DATA_HOME meanwhile sees the test's values. The environment belongs to the whole process,
 * so overlapping scopes for one variable must end in reverse order.
 */
#pragma once

// Environment variables and a home directory of a test's own.

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace testing_support {

// Sets an environment variable for the life of the object, then restores it.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    // Copied into a string before the change below, because setenv or unsetenv may invalidate the
    // pointer from getenv.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      setenv(name, value->c_str(), 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  // Not copied, so the text must outlive the object; string literals do.
  const char* name_;
  std::optional<std::string> old_;
};

// A throw-away home directory with XDG_DATA_HOME unset.
class TempHome {
 public:
  TempHome() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tolvera-home-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, so the pattern holds the real path only after this
    // call.
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
    path_ = pattern;
    home_.emplace("HOME", path_.string());
    data_.emplace("XDG_DATA_HOME", std::nullopt);
  }
  ~TempHome() {
    data_.reset();
    home_.reset();
    std::error_code ignored;
    // Gives the owner access again, in case a test took it away from the top folder, since removal
    // needs it.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path data_dir() const { return path_ / ".local/share/ro.tolvera.app"; }
  std::filesystem::path token_file() const { return data_dir() / "session"; }

 private:
  std::filesystem::path path_;
  std::optional<ScopedEnv> home_;
  std::optional<ScopedEnv> data_;
};

// The names in a folder, sorted.
inline std::vector<std::string> names_in(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    names.push_back(entry.path().filename().string());
  }
  // directory_iterator gives no fixed order, so sorting lets tests compare whole lists.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace testing_support
