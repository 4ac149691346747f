#pragma once

// Start at login:
//
//   app.manage<platform::LoginStart>(std::make_shared<platform::AutostartEntry>(
//       base::DesktopApp{"ro.tolvera.app", "Tolvera"}, std::vector<std::string>{"--hidden"}));

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/desktop_entry.h"
#include "base/result.h"

namespace platform {

class LoginStart {
 public:
  virtual ~LoginStart() = default;
  virtual base::Status enable() = 0;
  virtual base::Status disable() = 0;
  // Nothing when the state cannot be read.
  virtual std::optional<bool> is_enabled() = 0;
};

// An XDG autostart entry, $XDG_CONFIG_HOME/autostart/<id>.desktop.
class AutostartEntry : public LoginStart {
 public:
  AutostartEntry(base::DesktopApp app, std::vector<std::string> arguments);
  base::Status enable() override;
  base::Status disable() override;
  std::optional<bool> is_enabled() override;
  std::optional<std::filesystem::path> entry_path() const;
  std::string entry_text(const std::filesystem::path& executable) const;

 private:
  base::DesktopApp app_;
  std::vector<std::string> arguments_;
};

}  // namespace platform
