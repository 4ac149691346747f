#include "base/atomic_file.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>

namespace base {

namespace {

std::string reason(const char* step, int error) {
  return std::string(step) + ": " + std::strerror(error);
}

// Same folder as `path`, so the rename never crosses file systems; the dot
// keeps it out of sight, the suffix apart from other writers.
std::filesystem::path temporary_name(const std::filesystem::path& path) {
  static std::atomic<unsigned> counter{0};
  unsigned random = 0;
  if (getrandom(&random, sizeof random, GRND_NONBLOCK) != sizeof random) random = 0;
  std::string name = "." + path.filename().string() + ".tmp-" + std::to_string(getpid()) + "-" +
                     std::to_string(counter.fetch_add(1)) + "-" + std::to_string(random);
  return path.parent_path() / name;
}

int create_temporary(const std::filesystem::path& path, mode_t mode,
                     std::filesystem::path& created) {
  for (int attempt = 0; attempt < 16; ++attempt) {
    created = temporary_name(path);
    int fd = ::open(created.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

int write_all(int fd, std::string_view bytes) {
  size_t written = 0;
  while (written < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return ENOSPC;
    written += size_t(n);
  }
  return 0;
}

// Makes the rename itself survive a crash. A failure here changes nothing
// that this run can see, so it is not reported.
void sync_folder(const std::filesystem::path& path) {
  std::filesystem::path folder = path.parent_path();
  if (folder.empty()) folder = ".";
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

Status write_file_atomic(const std::filesystem::path& path, std::string_view bytes, mode_t mode) {
  std::filesystem::path temporary;
  int fd = create_temporary(path, mode, temporary);
  if (fd < 0) return Status::failure(reason("create", errno));

  int error = write_all(fd, bytes);
  const char* step = "write";
  // Without the flush, a crash soon after the rename can leave an empty file.
  if (error == 0 && ::fsync(fd) != 0) {
    error = errno;
    step = "fsync";
  }
  if (::close(fd) != 0 && error == 0 && errno != EINTR) {
    error = errno;
    step = "close";
  }
  if (error == 0 && ::rename(temporary.c_str(), path.c_str()) != 0) {
    error = errno;
    step = "rename";
  }
  if (error != 0) {
    ::unlink(temporary.c_str());
    return Status::failure(reason(step, error));
  }
  sync_folder(path);
  return Status::success();
}

Status remove_file(const std::filesystem::path& path) {
  if (::unlink(path.c_str()) == 0 || errno == ENOENT) return Status::success();
  return Status::failure(reason("remove", errno));
}

}  // namespace base
