#pragma once

#include "platform/rgba_picture.h"

namespace config {

// The 32 by 32 default window icon: purple rounded square, amber ring, white initial.
platform::RgbaPicture default_window_icon();

}  // namespace config
