#pragma once

#include "platform/application.h"
#include "platform/result.h"

namespace startup {

// Completes the desktop side once the main window exists; an error ends the start-up.
platform::Status setup(platform::Application& app, bool hidden);

// The quick-entry window's definition.
platform::WindowDefinition quick_window_definition();

}  // namespace startup
