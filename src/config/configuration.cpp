/*
 * Builds the application's start-up description from compiled-in values, and turns the build
 * settings into a script for the pages.
 */
#include "config/configuration.h"

#include "build_config.h"
#include "config/default_icon.h"

namespace config {

platform::AppConfig packaged_configuration() {
  platform::AppConfig config;
  config.identifier = base::kIdentity.identifier;
  config.product_name = base::kIdentity.product_name;
  config.main_window = platform::WindowDefinition{
      .label = "main",
      .page = "index.html",
      .title = std::string(base::kIdentity.product_name),
      .width = 1040,
      .height = 700,
      .min_size = std::pair{880, 600},
      .resizable = true,
      .decorations = true,
      .transparent = false,
      .always_on_top = false,
      .skip_taskbar = false,
      .centered = true,
      .card_shape = std::nullopt,
  };
  config.files = &tolvera_packaged_files;
  config.link_schemes = {std::string(base::kLinkScheme)};
  config.default_icon = default_window_icon();
  // The build settings the pages need, without a file of their own.
  const base::Json settings = {{"webOrigin", build_config::web_origin},
                               {"demoCode", build_config::demo_code}};
  // The dumped JSON is spliced in as a JavaScript object literal. A property defined without
  // "writable" cannot be reassigned, and the freeze fixes its fields, so page scripts can read the
  // settings but not change them.
  config.page_prelude = "Object.defineProperty(window, 'TOLVERA_CONFIG', {value: Object.freeze(" +
                        settings.dump() + ")});";
  return config;
}

}  // namespace config
