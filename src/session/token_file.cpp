#include "session/token_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/atomic_file.h"
#include "base/dirs.h"
#include "base/identity.h"
#include "base/utf8.h"

namespace session {

namespace {

StoredToken unreadable(std::string why) {
  return StoredToken{StoredToken::Kind::unreadable, std::move(why)};
}

// Faults that pass: the same file reads again a moment later. Anything else
// (a symlink, a directory or other non-file, no permission) stays until the
// user signs in again, which replaces the file.
bool passing(int error) {
  return error == EMFILE || error == ENFILE || error == ENOMEM || error == EIO || error == EINTR;
}

StoredToken failed(const char* step) {
  if (!passing(errno)) return {};
  return unreadable(std::string(step) + ": " + std::strerror(errno));
}

StoredToken from_content(const std::string& content) {
  if (!base::is_valid_utf8(content)) return {};
  std::string_view token = base::trim_unicode_space(content);
  if (token.empty() || !sendable_token(token)) return {};
  return StoredToken{StoredToken::Kind::token, std::string(token)};
}

}  // namespace

bool sendable_token(std::string_view token) {
  for (char ch : token) {
    auto c = static_cast<unsigned char>(ch);
    if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
  }
  return true;
}

std::optional<std::filesystem::path> session_file() {
  auto dir = base::data_dir(base::kIdentity.identifier);
  if (!dir) return std::nullopt;
  return *dir / "session";
}

StoredToken read_token_file() {
  auto path = session_file();
  if (!path) return {};
  // O_NONBLOCK: opening a FIFO would otherwise wait for a writer for ever.
  int fd = ::open(path->c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    if (errno == ENOENT) return {};
    return failed("open");
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    StoredToken result = failed("fstat");
    ::close(fd);
    return result;
  }
  if (!S_ISREG(info.st_mode)) {
    ::close(fd);
    return {};
  }
  std::string content;
  char buffer[4096];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      StoredToken result = failed("read");
      ::close(fd);
      return result;
    }
    if (n == 0) break;
    content.append(buffer, size_t(n));
  }
  ::close(fd);
  return from_content(content);
}

base::Status write_token_file(const std::optional<std::string>& token) {
  auto path = session_file();
  // Without a data directory there is no file to hold a token: signed out.
  if (!path) return token ? base::Status::failure("no data directory") : base::Status::success();
  if (!token) return base::remove_file(*path);
  return base::write_file_atomic(*path, *token, 0600);
}

StoredToken TokenStore::read() {
  std::lock_guard lock(mutex_);
  if (file_overruled_) return {};
  return read_token_file();
}

base::Status TokenStore::write(const std::optional<std::string>& token) {
  std::lock_guard lock(mutex_);
  // Stored, such a token would make every request fail unsent: refused like a
  // failed write, so the page stays signed out.
  base::Status written = token && !sendable_token(base::trim_unicode_space(*token))
                             ? base::Status::failure("the token holds a control character")
                             : write_token_file(token);
  // After a failed sign-out the old token must not go out again; after a
  // failed sign-in neither may the previous account's.
  file_overruled_ = !written.ok();
  return written;
}

}  // namespace session
