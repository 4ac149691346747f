/*
 * Checks the built-in window icon's size and samples two pixels.
 */
#include "config/default_icon.h"

#include <gtest/gtest.h>

namespace {

TEST(Configuration, DefaultIconIsA32PixelRgbaPicture) {
  const platform::RgbaPicture icon = config::default_window_icon();
  ASSERT_TRUE(icon.well_formed());
  EXPECT_EQ(icon.width, 32u);
  EXPECT_EQ(icon.rgba.size(), 4096u);
  // Four bytes per pixel, row by row: (16, 3) starts at byte (3 * 32 + 16) * 4 = 448.
  auto px = [&](int x, int y) { return &icon.rgba[(y * 32 + x) * 4]; };
  EXPECT_EQ(px(0, 0)[3], 0) << "corners are transparent";
  EXPECT_EQ(px(16, 3)[0], 0x33) << "purple ground";
  EXPECT_EQ(px(16, 3)[3], 255);
}

}  // namespace
