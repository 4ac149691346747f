#pragma once

// Where the desktop portal's frontend answers on the session bus.
namespace platform::portal {

inline constexpr const char* kName = "org.freedesktop.portal.Desktop";
inline constexpr const char* kPath = "/org/freedesktop/portal/desktop";

}  // namespace platform::portal
