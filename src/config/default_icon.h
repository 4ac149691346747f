#pragma once

#include "platform/application.h"

namespace config {

// The 32 by 32 default window icon: purple rounded square, amber ring, white initial.
platform::RgbaImage default_window_icon();

}  // namespace config
