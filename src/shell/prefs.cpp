#include "shell/prefs.h"

#include <fstream>
#include <sstream>

#include "base/atomic_file.h"
#include "base/dirs.h"
#include "base/identity.h"
#include "base/utf8.h"
#include "platform/autostart.h"

namespace shell {

std::optional<std::filesystem::path> prefs_path() {
  auto dir = base::config_dir(base::kIdentity.identifier);
  if (!dir) return std::nullopt;
  return *dir / "prefs.json";
}

base::Status write_prefs(const std::filesystem::path& path, std::string_view text) {
  // Through a temporary file: a full disk or a crash keeps the old content,
  // and a symlink planted at the path is replaced, not written through.
  return base::write_file_atomic(path, text, 0666);
}

bool hotkey_enabled_in(const std::optional<std::filesystem::path>& path) {
  if (!path) return true;
  std::error_code error;
  if (!std::filesystem::is_regular_file(*path, error)) return true;
  std::ifstream in(*path, std::ios::binary);
  if (!in) return true;
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return true;
  std::string content = text.str();
  if (!base::is_valid_utf8(content)) return true;
  base::Json value = base::Json::parse(content, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded() || !value.is_object()) return true;
  auto it = value.find("hotkey");
  if (it == value.end() || !it->is_boolean()) return true;
  return it->get<bool>();
}

bool hotkey_enabled() { return hotkey_enabled_in(prefs_path()); }

platform::LoginStart& autostart_manager(platform::AppHandle& app) {
  return app.state<platform::LoginStart>();
}

platform::GlobalShortcuts& shortcut_manager(platform::AppHandle& app) {
  return app.state<platform::GlobalShortcuts>();
}

base::Json prefs_value(platform::AppHandle& app) {
  bool autostart = autostart_manager(app).is_enabled().value_or(false);
  bool hotkey = hotkey_enabled();
  return base::Json{{"autostart", autostart}, {"hotkey", hotkey}};
}

void set_pref(platform::AppHandle& app, const std::string& name, bool on) {
  if (name == "hotkey") {
    if (auto path = prefs_path()) {
      write_prefs(*path, base::Json{{"hotkey", on}}.dump());
    }
    // The switch follows the stored choice; a shortcut the desktop will not
    // give (or has not given) changes nothing the page is told.
    auto& shortcuts = shortcut_manager(app);
    (void)(on ? shortcuts.register_shortcut(kQuickShortcut)
              : shortcuts.unregister_shortcut(kQuickShortcut));
  } else if (name == "autostart") {
    // A switch that does not take stays as it is; the answer's state says so.
    auto& login_start = autostart_manager(app);
    (void)(on ? login_start.enable() : login_start.disable());
  }
}

}  // namespace shell
