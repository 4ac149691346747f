#pragma once

#include <memory>

#include "base/result.h"
#include "platform/tray_icon.h"

namespace platform {

// A StatusNotifierItem with a com.canonical.dbusmenu menu, through
// libayatana-appindicator3 (or libappindicator3) loaded at run time. Fails with
// the loader's report when no library loads. Indicators deliver no clicks, so
// `on_event` is kept but never called; the tooltip is kept but not shown.
base::Result<std::shared_ptr<TrayIcon>> create_indicator_tray(TrayOptions options);

}  // namespace platform
