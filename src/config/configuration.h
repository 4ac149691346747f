#pragma once

#include "base/identity.h"
#include "platform/application.h"

namespace config {

inline constexpr const char* kLinkScheme = "tolvera-login";

// The fixed description of the program handed to the application at start-up.
platform::AppConfig packaged_configuration();

// The 32 by 32 default window icon: purple rounded square, amber ring, white initial.
platform::RgbaImage default_window_icon();

}  // namespace config
