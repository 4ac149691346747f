#pragma once

// Runs a piece of a test in a forked child with a mount namespace of its own,
// where it can mount a small tmpfs, fill it or make it read-only. Tests run
// as root in CI, and file modes do not stop root; a real read-only or full
// file system does.

#include <fcntl.h>
#include <linux/capability.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

namespace testing_support {

// What a child found wrong, one line each; empty when every check held.
struct ChildReport {
  std::string failures;
  void check(bool condition, const std::string& what) {
    if (!condition) failures += what + "\n";
  }
};

namespace detail {

inline bool write_text(const char* path, const std::string& text) {
  std::ofstream out(path);
  out << text;
  return bool(out.flush());
}

// Root needs only the mount namespace; anyone else maps their own ids into
// a new user namespace, which grants the mount rights inside it.
inline std::string enter_private_mounts() {
  uid_t uid = geteuid();
  gid_t gid = getegid();
  if (uid == 0) {
    if (unshare(CLONE_NEWNS) != 0) return std::string("unshare: ") + std::strerror(errno);
  } else {
    if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
      return std::string("unshare: ") + std::strerror(errno);
    }
    write_text("/proc/self/setgroups", "deny");
    if (!write_text("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1") ||
        !write_text("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1")) {
      return "cannot map the user's ids";
    }
  }
  // Nothing mounted here may show in the parent's namespace.
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    return std::string("private /: ") + std::strerror(errno);
  }
  return {};
}

}  // namespace detail

// Mounts a tmpfs of `bytes` over `dir` (inside the child).
inline bool mount_tmpfs(const std::filesystem::path& dir, size_t bytes) {
  std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
  return mount("tmpfs", dir.c_str(), "tmpfs", 0, options.c_str()) == 0;
}

inline bool remount(const std::filesystem::path& dir, bool read_only) {
  return mount(nullptr, dir.c_str(), nullptr, MS_REMOUNT | (read_only ? MS_RDONLY : 0), nullptr) ==
         0;
}

// Takes the file-permission overrides out of the calling thread's effective
// capabilities (they are per thread), so root meets file modes as a user does.
inline bool drop_file_overrides() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2] = {};
  if (syscall(SYS_capget, &header, data) != 0) return false;
  data[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
  return syscall(SYS_capset, &header, data) == 0;
}

// Writes into `path` until the file system is full.
inline void fill(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  char block[4096] = {};
  while (fd >= 0 && ::write(fd, block, sizeof block) > 0) {
  }
  if (fd >= 0) ::close(fd);
}

// Runs `body` in the child and gives its failures ("" when all held); the
// child leaves with _exit, so none of the parent's fixtures is torn down twice.
inline std::string in_private_mounts(const std::function<void(ChildReport&)>& body) {
  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) return "pipe failed";
  pid_t child = fork();
  if (child < 0) return "fork failed";
  if (child == 0) {
    ::close(pipe_fds[0]);
    ChildReport report;
    std::string entered = detail::enter_private_mounts();
    if (entered.empty()) {
      body(report);
    } else {
      report.failures = "no private mount namespace: " + entered + "\n";
    }
    const std::string& out = report.failures;
    size_t sent = 0;
    while (sent < out.size()) {
      ssize_t n = ::write(pipe_fds[1], out.data() + sent, out.size() - sent);
      if (n <= 0) break;
      sent += size_t(n);
    }
    _exit(0);
  }
  ::close(pipe_fds[1]);
  std::string failures;
  char buffer[1024];
  for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    failures.append(buffer, size_t(n));
  }
  ::close(pipe_fds[0]);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    failures += "the child did not end normally\n";
  return failures;
}

}  // namespace testing_support
