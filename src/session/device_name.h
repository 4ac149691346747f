#pragma once

#include <string>
#include <string_view>

namespace session {

// The machine's host name, trimmed, or "PC". Quick; runs on any thread.
std::string device_name();
// The rule behind it, for a node name as the kernel reports it.
std::string device_name_from(std::string_view node_name);

}  // namespace session
