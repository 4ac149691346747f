#pragma once

// Desktop integration through desktop entries and GIO.
//
//   auto links = std::make_shared<platform::LinkSchemes>(
//       platform::DesktopApp{"ro.tolvera.app", "Tolvera"},
//       std::vector<std::string>{"tolvera-login"});
//   app.manage(links);                       // keyed by LinkSchemes
//   links->register_with_desktop("tolvera-login");
//   app.manage<platform::UrlOpener>(std::make_shared<platform::GioUrlOpener>());
//   app.manage<platform::LoginStart>(std::make_shared<platform::AutostartEntry>(
//       platform::DesktopApp{"ro.tolvera.app", "Tolvera"}, std::vector<std::string>{"--hidden"}));

#include <sys/types.h>

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"
#include "platform/url_opener.h"

namespace platform {

struct DesktopApp {
  std::string id;    // e.g. a reverse-DNS application id
  std::string name;  // shown name of the entries
  // The program the entries start; empty means the running executable.
  std::filesystem::path executable;
};

// One argument of an Exec= value by the Desktop Entry rules: quoted only when empty or
// holding a reserved character (then `"`, `` ` ``, `$` and `\` escaped inside the
// quotes); `%` always doubled.
std::string exec_argument(std::string_view argument);
// Escapes a value for a desktop entry line (`\` doubled; newline, tab, CR as \n, \t, \r).
std::string escape_entry_value(std::string_view value);
// The running executable (/proc/self/exe).
std::optional<std::filesystem::path> executable_path();
// The program behind /proc/self/exe's target: without the " (deleted)" that the kernel
// adds once the file was replaced or removed, unless a file has that very name.
std::filesystem::path running_executable(const std::filesystem::path& link_target);

// The link schemes the app handles, their registration as the desktop's
// default handler, and the intake of links from a later launch.
class LinkSchemes {
 public:
  LinkSchemes(DesktopApp app, std::vector<std::string> schemes);

  const std::vector<std::string>& schemes() const { return schemes_; }

  // Writes $XDG_DATA_HOME/applications/<id>-handler.desktop (MimeType: every
  // configured scheme) and makes it the default for x-scheme-handler/<scheme>.
  Status register_with_desktop(const std::string& scheme);

  // A later launch's arguments: when they are exactly the program path and one
  // URL of a configured scheme, the normalised URL.
  std::optional<std::string> take_launch_link(const std::vector<std::string>& arguments) const;

  std::optional<std::filesystem::path> entry_path() const;

 private:
  DesktopApp app_;
  std::vector<std::string> schemes_;
};

// Pure: exactly program path + one URL (URL Standard) whose scheme is one of
// `schemes` gives that URL's serialisation; anything else gives nothing.
std::optional<std::string> link_from_launch(const std::vector<std::string>& arguments,
                                            const std::vector<std::string>& schemes);

// Start at login.
class LoginStart {
 public:
  virtual ~LoginStart() = default;
  virtual bool enable() = 0;
  virtual bool disable() = 0;
  // Nothing when the state cannot be read.
  virtual std::optional<bool> is_enabled() = 0;
};

// An XDG autostart entry, $XDG_CONFIG_HOME/autostart/<id>.desktop.
class AutostartEntry : public LoginStart {
 public:
  AutostartEntry(DesktopApp app, std::vector<std::string> arguments);
  bool enable() override;
  bool disable() override;
  std::optional<bool> is_enabled() override;
  std::optional<std::filesystem::path> entry_path() const;
  std::string entry_text(const std::filesystem::path& executable) const;

 private:
  DesktopApp app_;
  std::vector<std::string> arguments_;
};

// Opens addresses with the desktop's default handler (g_app_info_launch_default_for_uri).
class GioUrlOpener : public UrlOpener {
 public:
  bool open(const std::string& url) override;
};

// Desktop entries are read by the desktop, not secrets: the usual 0644 (less the umask).
inline constexpr mode_t kDesktopEntryMode = 0644;

}  // namespace platform
