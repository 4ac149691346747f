#pragma once

#include "base/identity.h"
#include "platform/application.h"

namespace config {

// The fixed description of the program handed to the application at start-up.
platform::AppConfig packaged_configuration();

}  // namespace config
