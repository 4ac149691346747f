#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace session {

// The token file "session" in the data directory, which is created first.
// Nothing when there is no data directory.
std::optional<std::filesystem::path> session_file();

// What the token file says at one moment.
struct StoredToken {
  enum class Kind {
    // No file, blank, not UTF-8, a token no header can carry, not a regular
    // file, a symlink, no permission, or no data directory: signed out.
    none,
    token,       // `text` is the token, trimmed of white space
    unreadable,  // a passing fault (descriptors, memory, I/O); `text` says why
  };
  Kind kind = Kind::none;
  std::string text;

  bool has_token() const { return kind == Kind::token; }
};

// Whether a header value can carry the token: no control character but the tab.
bool sendable_token(std::string_view token);

// Reads the file afresh. Only a regular file is read, and it is opened
// without following a symlink and without waiting on a FIFO. A fault that
// passes (too many open files, no memory, an I/O error) is `unreadable`;
// anything else that stops the read is `none`, so the user can sign in again.
StoredToken read_token_file();

// Replaces the file with one holding exactly `token` (mode 0600), or removes
// it for none. On failure the previous file is left as it was.
base::Status write_token_file(const std::optional<std::string>& token);

// The process's view of the token: the file, except after a write or removal
// that failed. Then the user asked to leave the account on disk, so nothing
// is read from the file (no token) until a later write succeeds.
class TokenStore {
 public:
  StoredToken read();
  base::Status write(const std::optional<std::string>& token);

 private:
  std::mutex mutex_;
  bool file_overruled_ = false;
};

}  // namespace session
