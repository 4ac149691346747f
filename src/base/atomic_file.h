#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string_view>

#include "base/result.h"

namespace base {

// Replaces `path` with a file holding exactly `bytes`, or leaves whatever was
// there untouched. The bytes go to a new file in the same folder (created
// exclusively with `mode`, narrowed by the umask), are flushed to disk and
// then renamed over `path`, so a reader sees the old content or the new one,
// never a part; a symlink at `path` is replaced, not followed. A directory at
// `path` is not replaced.
Status write_file_atomic(const std::filesystem::path& path, std::string_view bytes, mode_t mode);

// Removes the file (or symlink) at `path`; one that is not there counts as
// removed. A directory is not removed.
Status remove_file(const std::filesystem::path& path);

}  // namespace base
