#pragma once

// The quick-entry shortcut's stored switch (prefs.json in the configuration
// directory) and the two preference commands. GUI thread only.
//
// The app's managed state must hold `platform::LoginStart` and
// `platform::GlobalShortcuts` (keyed by those interface types).

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/app_handle.h"
#include "platform/autostart.h"
#include "platform/key_grab.h"

namespace shell {

// Control+Alt+Space.
inline constexpr platform::Shortcut kQuickShortcut{platform::kControl | platform::kAlt,
                                                   platform::Key::Space};
// Its stable id with the desktop portal, which keeps the user's own binding under it.
inline constexpr const char* kQuickShortcutId = "quick-entry";

// The full path of prefs.json; creates the configuration directory on the way.
std::optional<std::filesystem::path> prefs_path();
// Replaces the file whole, atomically; created with mode 0666 less the umask.
base::Status write_prefs(const std::filesystem::path& path, std::string_view text);
// Only a stored JSON false under `hotkey` switches the shortcut off.
bool hotkey_enabled();
// The rule behind it, for one file.
bool hotkey_enabled_in(const std::optional<std::filesystem::path>& path);

platform::LoginStart& autostart_manager(platform::AppHandle& app);
platform::GlobalShortcuts& shortcut_manager(platform::AppHandle& app);

// {"autostart":…,"hotkey":…}
base::Json prefs_value(platform::AppHandle& app);
// Applies one switch; unknown names change nothing. Answer with prefs_value afterwards.
void set_pref(platform::AppHandle& app, const std::string& name, bool on);

}  // namespace shell
