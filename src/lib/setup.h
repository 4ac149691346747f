#pragma once

#include <optional>
#include <string>

#include "platform/application.h"

namespace lib {

// Completes the desktop side once the main window exists; an error ends the start-up.
std::optional<std::string> setup(platform::Application& app, bool hidden);

// The quick-entry window's definition.
platform::WindowDefinition quick_window_definition();

}  // namespace lib
