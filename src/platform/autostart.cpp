/*
 * Writes, deletes and inspects one autostart desktop file, named after the app's id in the user's
 * autostart directory. The file itself is the only state: nothing is cached, so changes made by
 * the desktop or the user show up in the next query. Writing goes through an atomic file
 * replacement, and each operation works out the path anew.
 */
#include "platform/autostart.h"

#include <glib.h>

#include "base/atomic_file.h"
#include "base/desktop_entry.h"
#include "base/dirs.h"
#include "platform/owned.h"

namespace platform {

AutostartEntry::AutostartEntry(base::DesktopApp app, std::vector<std::string> arguments)
    : app_(std::move(app)), arguments_(std::move(arguments)) {}

std::optional<std::filesystem::path> AutostartEntry::entry_path() const {
  auto dir = base::config_dir("autostart");
  if (!dir) return std::nullopt;
  return *dir / (app_.id + ".desktop");
}

// Two layers of escaping, in this order: each argument is quoted for Exec, then the joined command
// line is escaped as an entry value. A reader undoes them in reverse, so swapping them would
// corrupt arguments holding backslashes.
std::string AutostartEntry::entry_text(const std::filesystem::path& executable) const {
  std::string exec = base::exec_argument(executable.string());
  for (const auto& argument : arguments_) exec += " " + base::exec_argument(argument);
  return "[Desktop Entry]\nType=Application\nVersion=1.0\nName=" +
         base::escape_entry_value(app_.name) + "\nExec=" + base::escape_entry_value(exec) +
         "\nStartupNotify=false\nTerminal=false\nX-GNOME-Autostart-enabled=true\n";
}

base::Status AutostartEntry::enable() {
  auto path = entry_path();
  if (!path) return base::Status::failure("no autostart directory");
  // Resolved at each call, so without a configured executable the entry names the program running
  // now.
  auto executable = app_.executable.empty() ? base::executable_path() : app_.executable;
  if (!executable) return base::Status::failure("the program's own path is unknown");
  return base::write_file_atomic(*path, entry_text(*executable), base::kDesktopEntryMode);
}

base::Status AutostartEntry::disable() {
  auto path = entry_path();
  if (!path) return base::Status::failure("no autostart directory");
  std::error_code error;
  // Removing a missing file sets no error, so disabling twice succeeds.
  std::filesystem::remove(*path, error);
  if (error) return base::Status::failure(path->string() + ": " + error.message());
  return base::Status::success();
}

std::optional<bool> AutostartEntry::is_enabled() {
  auto path = entry_path();
  if (!path) return std::nullopt;
  std::error_code error;
  auto status = std::filesystem::status(*path, error);
  // Must come before the error test: a missing file can set the error too, and would then read as
  // unknown instead of off.
  if (status.type() == std::filesystem::file_type::not_found) return false;
  if (error) return std::nullopt;
  // An entry that the desktop hid (Hidden=true) does not start anything.
  Owned<GKeyFile, g_key_file_unref> file(g_key_file_new());
  bool hidden = false;
  if (g_key_file_load_from_file(file.get(), path->c_str(), G_KEY_FILE_NONE, nullptr)) {
    // A missing Hidden key reads as false, so the entries written above, which carry none, count
    // as enabled.
    hidden = g_key_file_get_boolean(file.get(), G_KEY_FILE_DESKTOP_GROUP,
                                    G_KEY_FILE_DESKTOP_KEY_HIDDEN, nullptr);
  }
  return !hidden;
}

}  // namespace platform
