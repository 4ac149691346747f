#pragma once

#include <nlohmann/json.hpp>

namespace base {

// The one JSON type of the program: page calls, answers and the service's bodies.
using Json = nlohmann::json;

}  // namespace base
