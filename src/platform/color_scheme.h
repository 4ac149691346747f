#pragma once

namespace platform {

// GTK 3 does not follow the desktop's light/dark preference by itself, and
// WebKitGTK derives `prefers-color-scheme` from GTK's dark-theme setting. This
// reads the preference from the desktop portal and keeps the setting in step
// with it. Without a portal nothing changes. GUI thread; call once the
// toolkit is initialised.
void follow_desktop_color_scheme();

}  // namespace platform
