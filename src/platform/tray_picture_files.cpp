/*
 * Turns RGBA pictures into PNG files that a panel can read by path. A write encodes the picture
 * first, then makes sure the folder exists, writes a file under a new number and drops all but the
 * two newest files. The folder is made at the first write and again if it has vanished, and the
 * destructor removes it with its contents.
 */
#include "platform/tray_picture_files.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "base/atomic_file.h"
#include "platform/owned.h"

namespace platform {

namespace {

base::Result<std::string> encode_png(const RgbaPicture& picture) {
  using R = base::Result<std::string>;
  if (!picture.well_formed()) return R::failure("picture size does not match its pixels");
  // The row length below is width * 4 as an int, so a width above INT_MAX / 4 = 536870911 would
  // overflow it.
  if (picture.width > INT_MAX / 4 || picture.height > INT_MAX) return R::failure("too large");
  // The pixbuf borrows the pixels without copying them, so `picture` has to outlive it, as it does
  // within this call.
  Owned<GdkPixbuf, g_object_unref> pixbuf(
      gdk_pixbuf_new_from_data(picture.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, int(picture.width),
                               int(picture.height), int(picture.width) * 4, nullptr, nullptr));
  if (!pixbuf) return R::failure("cannot make a picture");
  Owned<gchar, g_free> buffer;
  gsize length = 0;
  Owned<GError, g_error_free> error;
  if (!gdk_pixbuf_save_to_buffer(pixbuf.get(), out(buffer), &length, "png", out(error), nullptr)) {
    return R::failure(message_of(error, "cannot encode PNG"));
  }
  return std::string(buffer.get(), length);
}

}  // namespace

TrayPictureFiles::TrayPictureFiles(std::string folder_prefix) : prefix_(std::move(folder_prefix)) {}

TrayPictureFiles::~TrayPictureFiles() {
  if (folder_.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(folder_, ignored);
}

base::Status TrayPictureFiles::ensure_folder() {
  std::error_code error;
  if (!folder_.empty() && std::filesystem::is_directory(folder_, error))
    return base::Status::success();
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::filesystem::path base =
      runtime && runtime[0] == '/' && std::filesystem::is_directory(runtime, error)
          ? std::filesystem::path(runtime)
          : std::filesystem::temp_directory_path(error);
  if (base.empty()) return base::Status::failure("no folder for tray pictures");
  // mkdtemp replaces the six X in place, so `pattern` holds the folder's real name afterwards.
  std::string pattern = (base / (prefix_ + "-XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    return base::Status::failure(pattern + ": " + std::strerror(errno));
  }
  folder_ = pattern;
  // The new folder has none of the old files. `counter_` is not reset, so file names go on from
  // the last number.
  files_.clear();
  return base::Status::success();
}

base::Result<std::filesystem::path> TrayPictureFiles::write(const RgbaPicture& picture) {
  using R = base::Result<std::filesystem::path>;
  auto png = encode_png(picture);
  if (!png) return R::failure(png.error());
  if (auto ready = ensure_folder(); !ready) return R::failure(ready.error());

  std::filesystem::path path = folder_ / ("icon-" + std::to_string(++counter_) + ".png");
  // Whole or not at all: the panel may read the file as soon as it is named.
  if (auto written = base::write_file_atomic(path, png.value(), 0600); !written) {
    return R::failure(path.string() + ": " + written.error());
  }
  // With icon-1 and icon-2 kept, adding icon-3 makes three, and icon-1 is unlinked.
  files_.push_back(path);
  // The panel may still be reading the one before; older ones can go.
  while (files_.size() > 2) {
    ::unlink(files_.front().c_str());
    files_.pop_front();
  }
  return path;
}

}  // namespace platform
