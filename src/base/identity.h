#pragma once

#include <array>
#include <string>
#include <string_view>

#include "build_config.h"

// Who the program is, recorded once. Plain constants without toolkit types,
// so that every layer may read them.
namespace base {

struct Identity {
  std::string_view product_name;
  std::string_view version;  // semantic version, no pre-release or build part
  // Names the single instance on the session bus and the per-user data and
  // configuration directories.
  std::string_view identifier;
  std::string_view package_name;
  std::string_view description;
  std::string_view authors;
  // As recorded, relative to the packaged configuration: the folder packed
  // into the packaged files (the packer takes ui/ at the top of the tree).
  std::string_view frontend_dir;
  // Installer icons; the running program does not read them.
  std::array<std::string_view, 5> bundle_icons;
};

inline constexpr Identity kIdentity{
    .product_name = "Tolvera",
    .version = build_config::version,
    .identifier = "ro.tolvera.app",
    .package_name = "tolvera",
    .description = "Tolvera for Windows and Linux",
    .authors = "",
    .frontend_dir = "../ui",
    .bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                     "icons/icon.png", "icons/icon.ico"},
};

// The scheme of the login links the browser hands back after a sign-in.
inline constexpr std::string_view kLinkScheme = "tolvera-login";

// The User-Agent of every request to the service.
inline std::string user_agent() { return "Tolvera-Desktop/" + std::string(kIdentity.version); }

}  // namespace base
