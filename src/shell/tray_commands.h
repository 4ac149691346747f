#pragma once

// The tray icon's menu, its updates from the main page and its handlers. GUI thread only.
// The icon is found in the app's managed `platform::Trays` under `kTrayId`.

#include <cstdint>
#include <string>
#include <vector>

#include "base/result.h"
#include "platform/app_handle.h"
#include "platform/tray_icon.h"

namespace shell {

inline constexpr const char* kTrayId = "main";
inline constexpr const char* kTrayOpenLabel = "Deschide Tolvera";
inline constexpr const char* kTrayQuickLabel = "Notare rapidă";
inline constexpr const char* kTrayQuitLabel = "Închide Tolvera";

// The three items `open`, `quick`, `quit` with these labels.
base::Result<platform::TrayMenu> tray_menu(const std::string& open_label,
                                           const std::string& quick_label,
                                           const std::string& quit_label);

// Picture only when 1 <= size <= 256 and rgba holds size*size*4 bytes; tooltip
// always; menu only for exactly three labels. Each part on its own.
void update_tray(platform::AppHandle& app, const std::vector<uint8_t>& rgba, uint32_t size,
                 const std::string& tooltip, const std::vector<std::string>& labels);

void on_tray_menu(platform::AppHandle& app, const std::string& item_id);
void on_tray_click(platform::AppHandle& app, const platform::TrayEvent& event);

}  // namespace shell
