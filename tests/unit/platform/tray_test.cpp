/*
 * Checks three parts of the tray without putting an icon on screen: pictures written as PNG files,
 * the building of menu items and menus, and the loading of the indicator library. The picture
 * tests share a fixture that points the runtime directory into a temporary home, so a test can
 * stat, decode and look for the files itself. The menu and library tests need no fixture, because
 * they judge only the returned result and its error text.
 */
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/indicator_library.h"
#include "platform/tray_icon.h"
#include "platform/tray_picture_files.h"
#include "support/test_env.h"

namespace {

using testing_support::ScopedEnv;
using testing_support::TempHome;

// Builds an opaque square with four bytes a pixel and only red set. The red value marks the
// picture, so a decoded file shows which one was written.
platform::RgbaPicture picture(uint32_t size, uint8_t red) {
  platform::RgbaPicture p{std::vector<uint8_t>(size_t(size) * size * 4, 0), size, size};
  for (size_t i = 0; i < p.rgba.size(); i += 4) {
    p.rgba[i] = red;
    p.rgba[i + 3] = 255;
  }
  return p;
}

struct TrayPictures : ::testing::Test {
  TempHome home;
  // Must stay after home, whose path it reads while the fixture is being built.
  ScopedEnv runtime{"XDG_RUNTIME_DIR", home.path().string()};
};

TEST_F(TrayPictures, EachPictureIsAFreshPrivatePngUnderTheRuntimeDir) {
  std::filesystem::path folder;
  {
    // The inner scope destroys the writer before the last check, which looks at what its
    // destructor leaves behind.
    platform::TrayPictureFiles files("tray-test");
    auto first = files.write(picture(4, 200));
    auto second = files.write(picture(4, 10));
    ASSERT_TRUE(first.ok()) << first.error();
    ASSERT_TRUE(second.ok()) << second.error();
    EXPECT_NE(first.value(), second.value());
    folder = files.folder();
    EXPECT_EQ(folder.parent_path(), home.path());
    struct stat info {};
    ASSERT_EQ(stat(folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    ASSERT_EQ(stat(second.value().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // Decoding the file proves it is a real PNG: the first byte of the first pixel is the red
    // value 10, so the channel order survived too.
    GdkPixbuf* loaded = gdk_pixbuf_new_from_file(second.value().c_str(), nullptr);
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(gdk_pixbuf_get_width(loaded), 4);
    EXPECT_TRUE(gdk_pixbuf_get_has_alpha(loaded));
    EXPECT_EQ(gdk_pixbuf_get_pixels(loaded)[0], 10);
    g_object_unref(loaded);

    auto third = files.write(picture(4, 1));
    ASSERT_TRUE(third.ok());
    EXPECT_FALSE(std::filesystem::exists(first.value()));  // only the last two stay
    EXPECT_TRUE(std::filesystem::exists(second.value()));
    // A 1 by 1 picture needs four bytes, so three are refused.
    EXPECT_FALSE(files.write(platform::RgbaPicture{{1, 2, 3}, 1, 1}).ok());
  }
  EXPECT_FALSE(std::filesystem::exists(folder));
}

TEST_F(TrayPictures, WithoutARuntimeDirTheTempDirServes) {
  // Overrides the fixture's absolute path; a relative one counts as no runtime directory.
  ScopedEnv relative("XDG_RUNTIME_DIR", "relative");
  ScopedEnv temp("TMPDIR", (home.path() / "tmp").string());
  std::filesystem::create_directories(home.path() / "tmp");
  platform::TrayPictureFiles files("tray-test");
  auto file = files.write(picture(2, 5));
  ASSERT_TRUE(file.ok()) << file.error();
  EXPECT_EQ(files.folder().parent_path(), home.path() / "tmp");
}

TEST(TrayMenuBuilder, RefusesWhatAMenuCannotShow) {
  EXPECT_TRUE(platform::make_menu_item("open", "", true).ok());
  EXPECT_FALSE(platform::make_menu_item("", "x", true).ok());
  // The explicit length 3 keeps the NUL in the text; a bare literal would end at "a" and be
  // accepted.
  EXPECT_FALSE(platform::make_menu_item("open", std::string("a\0b", 3), true).ok());
  auto item = platform::make_menu_item("a", "x", true).value();
  EXPECT_FALSE(platform::make_menu({}).ok());
  // The same item twice repeats its id, which a menu refuses, while one copy alone is fine.
  EXPECT_FALSE(platform::make_menu({item, item}).ok());
  EXPECT_TRUE(platform::make_menu({item}).ok());
}

}  // namespace

namespace {

TEST(IndicatorLibrary, ReportsEveryFileTriedInOrder) {
  // libz opens but holds no indicator functions.
  auto api =
      platform::open_indicator_library({"libnot-there-1.so.1", "libz.so.1", "libnot-there-2.so"});
  ASSERT_FALSE(api.ok());
  EXPECT_EQ(api.kind(), base::ErrorKind::missing_library);
  std::vector<std::string> lines;
  std::string text = api.error();
  for (size_t start = 0;;) {
    size_t end = text.find('\n', start);
    // On the last line end is npos, and the huge count is cut by substr to what remains.
    lines.push_back(text.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  // One heading and one line for each of the three files.
  ASSERT_EQ(lines.size(), 4u) << text;
  EXPECT_EQ(lines[0], "Failed to load ayatana-appindicator3 or appindicator3 dynamic library");
  EXPECT_EQ(lines[1].rfind("libnot-there-1.so.1: ", 0), 0u) << lines[1];
  EXPECT_NE(lines[1].find("No such file"), std::string::npos) << lines[1];
  EXPECT_EQ(lines[2], "libz.so.1: undefined symbol: app_indicator_new");
  EXPECT_EQ(lines[3].rfind("libnot-there-2.so: ", 0), 0u) << lines[3];
}

}  // namespace
