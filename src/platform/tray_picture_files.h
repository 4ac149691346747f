#pragma once

#include <deque>
#include <filesystem>
#include <string>

#include "base/result.h"
#include "platform/rgba_picture.h"

namespace platform {

// Tray pictures as PNG files in a private folder (0700) under $XDG_RUNTIME_DIR,
// or in the temp dir without one. Each picture gets a fresh name, since the
// panel reloads a picture only when its name changes; older files are removed,
// keeping the last two. The folder goes with the object.
class TrayPictureFiles {
 public:
  explicit TrayPictureFiles(std::string folder_prefix);
  ~TrayPictureFiles();
  TrayPictureFiles(const TrayPictureFiles&) = delete;
  TrayPictureFiles& operator=(const TrayPictureFiles&) = delete;

  // The new file (mode 0600), or why it could not be written.
  base::Result<std::filesystem::path> write(const RgbaPicture& picture);
  const std::filesystem::path& folder() const { return folder_; }

 private:
  base::Status ensure_folder();

  std::string prefix_;
  std::filesystem::path folder_;
  unsigned counter_ = 0;
  std::deque<std::filesystem::path> files_;
};

}  // namespace platform
