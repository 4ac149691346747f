/*
 * Binds the indicator functions at run time, so an absent library becomes an error value, not a
 * failed program start. load_indicator_api names the candidates, open_indicator_library walks them
 * in order, and try_library accepts a file only if every symbol resolves. Between these helpers an
 * empty string means success; other text is a reason for the report.
 */
#include "platform/indicator_library.h"

#include <dlfcn.h>

#include <string>

#include "platform/tray_icon.h"

namespace platform {

namespace {

template <typename F>
bool find(void* library, const char* name, F& slot, std::string& missing) {
  // `missing` keeps only the first absent name, so a file lacking several symbols is reported by
  // the earliest lookup.
  slot = reinterpret_cast<F>(dlsym(library, name));
  if (!slot && missing.empty()) missing = name;
  return slot != nullptr;
}

// Opens one file; on failure answers why.
std::string try_library(const char* file, IndicatorApi& api) {
  void* library = dlopen(file, RTLD_LAZY | RTLD_LOCAL);
  if (!library) {
    const char* reason = dlerror();
    std::string text = reason ? reason : "cannot be opened";
    // dlerror usually starts with the file name already.
    return text.rfind(file, 0) == 0 ? text : std::string(file) + ": " + text;
  }
  std::string missing;
  find(library, "app_indicator_new", api.indicator_new, missing);
  find(library, "app_indicator_set_status", api.set_status, missing);
  find(library, "app_indicator_set_menu", api.set_menu, missing);
  find(library, "app_indicator_set_icon_full", api.set_icon_full, missing);
  if (missing.empty()) return {};  // stays loaded for the life of the process
  // Pointers already stored in `api` dangle from here on, so the caller starts each file with a
  // fresh table.
  dlclose(library);
  return std::string(file) + ": undefined symbol: " + missing;
}

// First line of the report when no indicator library loads.
constexpr const char* kIndicatorLoadFailure =
    "Failed to load ayatana-appindicator3 or appindicator3 dynamic library";

}  // namespace

base::Result<IndicatorApi> open_indicator_library(const std::vector<std::string>& files) {
  std::string report = kIndicatorLoadFailure;
  for (const auto& file : files) {
    IndicatorApi api{};
    std::string reason = try_library(file.c_str(), api);
    if (reason.empty()) return api;
    report += "\n" + reason;
  }
  return base::Result<IndicatorApi>::failure(report, base::ErrorKind::missing_library);
}

base::Result<const IndicatorApi*> load_indicator_api() {
  // A failure is kept too: a library installed later is not noticed until the program restarts.
  static const base::Result<IndicatorApi> loaded =
      open_indicator_library({"libayatana-appindicator3.so.1", "libappindicator3.so.1",
                              "libayatana-appindicator3.so", "libappindicator3.so"});
  if (!loaded) return base::Result<const IndicatorApi*>::failure(loaded);
  return &loaded.value();
}

}  // namespace platform
