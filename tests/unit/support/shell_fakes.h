/*
 * Each fake keeps what it was given in public fields, and the shortcut and login-start fakes can
 * be switched to fail. The fixture holds a shared pointer to each one and registers the same
 * object with the app, so whatever the tested code does through the app can be read from the
 * fixture's members.
 */
#pragma once

// Fakes of the platform services that the shell's logic reaches through the
// app's managed state, and a fixture that puts them there.

#include <gtest/gtest.h>

#include <mutex>
#include <set>

#include "platform/autostart.h"
#include "platform/key_grab.h"
#include "platform/tray_icon.h"
#include "platform/url_opener.h"
#include "session/session.h"
#include "support/fake_app.h"
#include "support/session_test_env.h"

namespace testing_support {

// The optional fields stay empty until the first call. The counters reveal a repeated set of the
// same value, which the stored value alone would not show.
class FakeTray : public platform::TrayIcon {
 public:
  const std::string& id() const override { return id_; }
  bool set_icon(const platform::RgbaPicture& picture) override {
    icon = picture;
    ++icon_sets;
    return true;
  }
  bool set_tooltip(const std::string& text) override {
    tooltip = text;
    return true;
  }
  bool set_menu(const platform::TrayMenu& new_menu) override {
    menu = new_menu;
    ++menu_sets;
    return true;
  }

  std::optional<platform::RgbaPicture> icon;
  int icon_sets = 0;
  std::optional<std::string> tooltip;
  std::optional<platform::TrayMenu> menu;
  int menu_sets = 0;

 private:
  std::string id_ = "main";
};

// Models a system where a combination has one holder: registering the same shortcut twice gives a
// success and then a failure, with one entry in `held` and two in `calls`.
class FakeShortcuts : public platform::GlobalShortcuts {
 public:
  base::Status register_shortcut(const platform::Shortcut& s) override {
    std::lock_guard lock(mutex);
    // Logged before the outcome is known, so refused attempts count too.
    calls.push_back("register");
    if (refuse || std::find(held.begin(), held.end(), s) != held.end()) {
      return base::Status::failure("refused");
    }
    held.push_back(s);
    return base::Status::success();
  }
  // `refuse` has no effect here; this fails only for a shortcut that is not held.
  base::Status unregister_shortcut(const platform::Shortcut& s) override {
    std::lock_guard lock(mutex);
    calls.push_back("unregister");
    auto it = std::find(held.begin(), held.end(), s);
    if (it == held.end()) return base::Status::failure("not registered");
    held.erase(it);
    return base::Status::success();
  }
  bool is_registered(const platform::Shortcut& s) override {
    std::lock_guard lock(mutex);
    return std::find(held.begin(), held.end(), s) != held.end();
  }

  std::mutex mutex;
  std::vector<platform::Shortcut> held;
  std::vector<std::string> calls;
  bool refuse = false;
};

// While `fail` is set, changes are refused and leave `enabled` as it was, and the query answers
// nullopt, meaning unknown, not off.
class FakeLoginStart : public platform::LoginStart {
 public:
  base::Status enable() override {
    if (fail) return base::Status::failure("refused");
    enabled = true;
    return base::Status::success();
  }
  base::Status disable() override {
    if (fail) return base::Status::failure("refused");
    enabled = false;
    return base::Status::success();
  }
  std::optional<bool> is_enabled() override {
    if (fail) return std::nullopt;
    return enabled;
  }
  bool enabled = false;
  bool fail = false;
};

class FakeOpener : public platform::UrlOpener {
 public:
  base::Status open(const std::string& url) override {
    opened.push_back(url);
    return base::Status::success();
  }
  std::vector<std::string> opened;
};

struct ShellFixture : ::testing::Test {
  TempHome home;
  ScopedEnv config_home{"XDG_CONFIG_HOME", std::nullopt};
  FakeApp app;
  // Built from the client alone, with no server addresses, unlike the session in SessionFixture.
  std::shared_ptr<session::Session> session = std::make_shared<session::Session>(make_client());
  std::shared_ptr<FakeTray> tray = std::make_shared<FakeTray>();
  std::shared_ptr<FakeShortcuts> shortcuts = std::make_shared<FakeShortcuts>();
  std::shared_ptr<FakeLoginStart> login_start = std::make_shared<FakeLoginStart>();
  std::shared_ptr<FakeOpener> opener = std::make_shared<FakeOpener>();

  ShellFixture() {
    app.manage(session);
    auto trays = std::make_shared<platform::Trays>();
    trays->add(tray);
    app.manage(trays);
    // The explicit type hands the fake over as the interface, not as FakeShortcuts; the next two
    // calls do the same.
    app.manage<platform::GlobalShortcuts>(shortcuts);
    app.manage<platform::LoginStart>(login_start);
    app.manage<platform::UrlOpener>(opener);
  }

  // Lies under .config in the temporary home, the XDG default when XDG_CONFIG_HOME is not set, so
  // it depends on `config_home` above.
  std::filesystem::path prefs_file() const {
    return home.path() / ".config/ro.tolvera.app/prefs.json";
  }
};

}  // namespace testing_support
