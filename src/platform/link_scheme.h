#pragma once

// The link schemes the program handles:
//
//   auto links = std::make_shared<platform::LinkSchemes>(
//       base::DesktopApp{"ro.tolvera.app", "Tolvera"},
//       std::vector<std::string>{"tolvera-login"});
//   app.manage(links);                       // keyed by LinkSchemes
//   links->register_with_desktop("tolvera-login");

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/desktop_entry.h"
#include "base/result.h"

namespace platform {

// The link schemes the app handles, their registration as the desktop's
// default handler, and the intake of links from a later launch.
class LinkSchemes {
 public:
  LinkSchemes(base::DesktopApp app, std::vector<std::string> schemes);

  const std::vector<std::string>& schemes() const { return schemes_; }

  // Writes $XDG_DATA_HOME/applications/<id>.desktop (MimeType: every
  // configured scheme) and makes it the default for x-scheme-handler/<scheme>.
  // Named by the application id, it is also the entry desktop portals and
  // Wayland shells look the program up by.
  base::Status register_with_desktop(const std::string& scheme);

  // A later launch's arguments: when they are exactly the program path and one
  // URL of a configured scheme, the normalised URL.
  std::optional<std::string> take_launch_link(const std::vector<std::string>& arguments) const;

  std::optional<std::filesystem::path> entry_path() const;

 private:
  base::DesktopApp app_;
  std::vector<std::string> schemes_;
};

// Pure: exactly program path + one URL (URL Standard) whose scheme is one of
// `schemes` gives that URL's serialisation; anything else gives nothing.
std::optional<std::string> link_from_launch(const std::vector<std::string>& arguments,
                                            const std::vector<std::string>& schemes);

}  // namespace platform
