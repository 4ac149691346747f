#include "config/default_icon.h"

#include <gtest/gtest.h>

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

}  // namespace
