/*
 * Pins the identifier, main window, link scheme and page prelude of the packaged configuration, so
 * changing one of these values means changing it here too.
 */
#include "config/configuration.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

TEST(Configuration, MainWindowAndPagePrelude) {
  const platform::AppConfig c = config::packaged_configuration();
  EXPECT_EQ(c.identifier, "ro.tolvera.app");
  EXPECT_EQ(c.main_window.label, "main");
  EXPECT_EQ(c.main_window.page, "index.html");
  EXPECT_EQ(c.main_window.width, 1040);
  EXPECT_EQ(c.main_window.height, 700);
  EXPECT_EQ(c.main_window.min_size, (std::pair{880, 600}));
  EXPECT_EQ(c.link_schemes, std::vector<std::string>{"tolvera-login"});
  // Only the name has to appear; its value is not checked.
  EXPECT_NE(c.page_prelude.find("TOLVERA_CONFIG"), std::string::npos);
}

}  // namespace
