#pragma once

#include <gtk/gtk.h>

#include <string>
#include <vector>

#include "base/result.h"

namespace platform {

// The few functions of libayatana-appindicator3 / libappindicator3 we call,
// looked up at run time so the program starts without the library's headers.
struct IndicatorApi {
  using Indicator = GObject;
  Indicator* (*indicator_new)(const char* id, const char* icon_name, int category);
  void (*set_status)(Indicator*, int status);
  void (*set_menu)(Indicator*, GtkMenu* menu);
  void (*set_icon_full)(Indicator*, const char* icon_name, const char* icon_desc);

  static constexpr int kCategoryApplicationStatus = 0;
  static constexpr int kStatusActive = 1;
};

// Loads the first library that opens, once per process. The failure, of kind
// missing_library, reads "Failed to load ayatana-appindicator3 or
// appindicator3 dynamic library" followed by one line per file tried with the
// reason it did not load.
base::Result<const IndicatorApi*> load_indicator_api();

// The same for the given files, in order, without caching.
base::Result<IndicatorApi> open_indicator_library(const std::vector<std::string>& files);

}  // namespace platform
