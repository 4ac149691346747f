#pragma once

#include <gio/gio.h>

namespace platform {

// GTK 3 does not follow the desktop's light/dark preference by itself, and
// WebKitGTK derives `prefers-color-scheme` from GTK's dark-theme setting. This
// reads the preference from the desktop portal and keeps the setting in step
// with it. Without a portal nothing changes. GUI thread; call once the
// toolkit is initialised.
// `bus` defaults to the session bus.
void follow_desktop_color_scheme(GDBusConnection* bus = nullptr);

}  // namespace platform
