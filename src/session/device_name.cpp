/*
 * Derives a display name from the kernel's node name, with "PC" for a failed call or a blank name.
 */
#include "session/device_name.h"

#include <sys/utsname.h>

#include <cstring>

#include "base/utf8.h"

namespace session {

std::string device_name_from(std::string_view node_name) {
  // Without a NUL, find returns npos and substr keeps the whole view.
  std::string text = base::utf8_lossy(node_name.substr(0, node_name.find('\0')));
  std::string_view trimmed = base::trim_unicode_space(text);
  return trimmed.empty() ? "PC" : std::string(trimmed);
}

std::string device_name() {
  utsname names{};
  if (uname(&names) != 0) return "PC";
  return device_name_from(
      std::string_view(names.nodename, strnlen(names.nodename, sizeof names.nodename)));
}

}  // namespace session
