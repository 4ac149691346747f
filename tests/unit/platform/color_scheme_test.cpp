// The desktop's colour scheme reaches GTK's dark-theme setting, through a
// stand-in portal on a private bus. Needs an X display (the test script runs
// the unit tests under Xvfb).
#include "platform/color_scheme.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>

namespace {

const char* kIntrospection = R"(<node>
  <interface name="org.freedesktop.portal.Settings">
    <method name="ReadOne">
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="out"/>
    </method>
    <signal name="SettingChanged"><arg type="s"/><arg type="s"/><arg type="v"/></signal>
  </interface>
</node>)";

struct Portal {
  guint32 scheme = 1;
  int reads = 0;
};

void handle_call(GDBusConnection*, const char*, const char*, const char*, const char* method,
                 GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
  auto* portal = static_cast<Portal*>(data);
  const char* name_space = nullptr;
  const char* key = nullptr;
  g_variant_get(parameters, "(&s&s)", &name_space, &key);
  if (g_strcmp0(method, "ReadOne") == 0 &&
      g_strcmp0(name_space, "org.freedesktop.appearance") == 0 &&
      g_strcmp0(key, "color-scheme") == 0) {
    ++portal->reads;
    g_dbus_method_invocation_return_value(
        invocation, g_variant_new("(v)", g_variant_new_uint32(portal->scheme)));
    return;
  }
  g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.portal.Error.NotFound",
                                             "no such setting");
}

bool prefers_dark() {
  gboolean dark = FALSE;
  g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
  return dark;
}

template <typename F>
bool spin_until(F condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    g_main_context_iteration(nullptr, FALSE);
    g_usleep(1000);
  }
  return true;
}

TEST(ColorScheme, FollowsThePortalAtStartAndOnChange) {
  if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "needs an X display";
  GTestDBus* bus = g_test_dbus_new(G_TEST_DBUS_NONE);
  g_test_dbus_up(bus);

  Portal portal;
  GDBusConnection* service = g_dbus_connection_new_for_address_sync(
      g_test_dbus_get_bus_address(bus),
      GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                           G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  ASSERT_NE(service, nullptr);
  GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  static const GDBusInterfaceVTable vtable = {handle_call, nullptr, nullptr, {}};
  ASSERT_GT(
      g_dbus_connection_register_object(service, "/org/freedesktop/portal/desktop",
                                        info->interfaces[0], &vtable, &portal, nullptr, nullptr),
      0u);
  GVariant* owned = g_dbus_connection_call_sync(
      service, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "RequestName", g_variant_new("(su)", "org.freedesktop.portal.Desktop", 0u), nullptr,
      G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  ASSERT_NE(owned, nullptr);
  g_variant_unref(owned);

  g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", FALSE, nullptr);
  // A connection of its own: an earlier test in this process may have made the
  // shared session connection already, to another bus.
  GDBusConnection* client = g_dbus_connection_new_for_address_sync(
      g_test_dbus_get_bus_address(bus),
      GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                           G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  ASSERT_NE(client, nullptr);
  platform::follow_desktop_color_scheme(client);
  EXPECT_TRUE(spin_until([&] { return prefers_dark(); })) << "dark at start";
  EXPECT_EQ(portal.reads, 1);

  for (guint32 scheme : {2u, 1u, 0u}) {
    g_dbus_connection_emit_signal(service, nullptr, "/org/freedesktop/portal/desktop",
                                  "org.freedesktop.portal.Settings", "SettingChanged",
                                  g_variant_new("(ssv)", "org.freedesktop.appearance",
                                                "color-scheme", g_variant_new_uint32(scheme)),
                                  nullptr);
    EXPECT_TRUE(spin_until([&] { return prefers_dark() == (scheme == 1); })) << scheme;
  }
  // Other settings leave it alone.
  g_dbus_connection_emit_signal(
      service, nullptr, "/org/freedesktop/portal/desktop", "org.freedesktop.portal.Settings",
      "SettingChanged",
      g_variant_new("(ssv)", "org.freedesktop.appearance", "accent-color", g_variant_new_uint32(1)),
      nullptr);
  // Then a change that counts: if the other one had been taken, 1 would read as dark already.
  g_dbus_connection_emit_signal(
      service, nullptr, "/org/freedesktop/portal/desktop", "org.freedesktop.portal.Settings",
      "SettingChanged",
      g_variant_new("(ssv)", "org.freedesktop.appearance", "color-scheme", g_variant_new_uint32(2)),
      nullptr);
  g_dbus_connection_flush_sync(service, nullptr, nullptr);
  for (int i = 0; i < 50; ++i) g_main_context_iteration(nullptr, FALSE), g_usleep(1000);
  EXPECT_FALSE(prefers_dark());

  g_dbus_node_info_unref(info);
  g_object_unref(service);
  // The program keeps its session connection for good: stop the bus without
  // waiting for that connection to go.
  // (Releasing the GTestDBus would wait the same way.)
  g_test_dbus_stop(bus);
}

}  // namespace
