#pragma once

#include "base/result.h"
#include "platform/application.h"

namespace startup {

// Completes the desktop side once the main window exists; an error ends the start-up.
base::Status setup(platform::Application& app, bool hidden);

// The quick-entry window's definition.
platform::WindowDefinition quick_window_definition();

}  // namespace startup
