#include "config/configuration.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

TEST(Configuration, DefaultIconIsA32PixelRgbaPicture) {
  const platform::RgbaImage icon = config::default_window_icon();
  ASSERT_TRUE(icon.valid());
  EXPECT_EQ(icon.width, 32);
  EXPECT_EQ(icon.pixels.size(), 4096u);
  auto px = [&](int x, int y) { return &icon.pixels[(y * 32 + x) * 4]; };
  EXPECT_EQ(px(0, 0)[3], 0) << "corners are transparent";
  EXPECT_EQ(px(16, 3)[0], 0x33) << "purple ground";
  EXPECT_EQ(px(16, 3)[3], 255);
}

TEST(Configuration, MainWindowAndPagePrelude) {
  const platform::AppConfig c = config::packaged_configuration();
  EXPECT_EQ(c.identifier, "ro.tolvera.app");
  EXPECT_EQ(c.main_window.label, "main");
  EXPECT_EQ(c.main_window.page, "index.html");
  EXPECT_EQ(c.main_window.width, 1040);
  EXPECT_EQ(c.main_window.height, 700);
  EXPECT_EQ(c.main_window.min_size, (std::pair{880, 600}));
  EXPECT_EQ(c.link_schemes, std::vector<std::string>{"tolvera-login"});
  EXPECT_NE(c.page_prelude.find("TOLVERA_CONFIG"), std::string::npos);
}

}  // namespace
