#include "session/token_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/dirs.h"
#include "platform/utf8.h"

namespace session {

namespace {

std::optional<std::string> read_file(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string content;
  char buffer[4096];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {  // a directory fails here with EISDIR
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    content.append(buffer, size_t(n));
  }
  ::close(fd);
  return content;
}

void write_all(int fd, const std::string& bytes) {
  size_t written = 0;
  while (written < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    written += size_t(n);
  }
}

}  // namespace

std::optional<std::filesystem::path> session_file() {
  auto dir = platform::data_dir(kAppId);
  if (!dir) return std::nullopt;
  return *dir / "session";
}

std::optional<std::string> read_token() {
  auto path = session_file();
  if (!path) return std::nullopt;
  auto content = read_file(*path);
  if (!content || !platform::is_valid_utf8(*content)) return std::nullopt;
  std::string_view token = platform::trim_unicode_space(*content);
  if (token.empty()) return std::nullopt;
  return std::string(token);
}

void write_token(const std::optional<std::string>& token) {
  auto path = session_file();
  if (!path) return;
  // unlink, not remove: an empty directory in the file's place must stay.
  ::unlink(path->c_str());
  if (!token) return;
  int fd = ::open(path->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return;
  write_all(fd, *token);
  ::close(fd);
}

}  // namespace session
