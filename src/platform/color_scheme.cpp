#include "platform/color_scheme.h"

#include <gio/gio.h>
#include <gtk/gtk.h>

#include "platform/owned.h"
#include "platform/portal.h"

namespace platform {
namespace {

constexpr const char* kSettings = "org.freedesktop.portal.Settings";
constexpr const char* kNamespace = "org.freedesktop.appearance";
constexpr const char* kKey = "color-scheme";

// 1 means "prefer dark"; 0 (no preference) and 2 (prefer light) are light.
void apply(GVariant* value) {
  if (!value) return;
  // Read() wraps the value in one more variant than ReadOne() and the signal.
  Owned<GVariant, g_variant_unref> inner(g_variant_ref(value));
  while (g_variant_is_of_type(inner.get(), G_VARIANT_TYPE_VARIANT)) {
    inner.reset(g_variant_get_variant(inner.get()));
  }
  if (g_variant_is_of_type(inner.get(), G_VARIANT_TYPE_UINT32)) {
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme",
                 g_variant_get_uint32(inner.get()) == 1, nullptr);
  }
}

void on_setting_changed(GDBusConnection*, const char*, const char*, const char*, const char*,
                        GVariant* parameters, gpointer) {
  const char* name_space = nullptr;
  const char* key = nullptr;
  GVariant* value = nullptr;
  g_variant_get(parameters, "(&s&sv)", &name_space, &key, &value);
  Owned<GVariant, g_variant_unref> owned(value);
  if (g_strcmp0(name_space, kNamespace) == 0 && g_strcmp0(key, kKey) == 0) apply(owned.get());
}

void on_read(GObject* source, GAsyncResult* result, gpointer method) {
  Owned<GError, g_error_free> error;
  Owned<GVariant, g_variant_unref> reply(
      g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, out(error)));
  if (!reply) {
    // Portals older than version 2 have Read() only.
    const bool retry = g_strcmp0(static_cast<const char*>(method), "ReadOne") == 0 &&
                       g_error_matches(error.get(), G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD);
    if (retry) {
      g_dbus_connection_call(G_DBUS_CONNECTION(source), portal::kName, portal::kPath, kSettings,
                             "Read", g_variant_new("(ss)", kNamespace, kKey), nullptr,
                             G_DBUS_CALL_FLAGS_NO_AUTO_START, 2000, nullptr, on_read,
                             const_cast<char*>("Read"));
    }
    return;
  }
  GVariant* value = nullptr;
  g_variant_get(reply.get(), "(v)", &value);
  Owned<GVariant, g_variant_unref> owned(value);
  apply(owned.get());
}

}  // namespace

void follow_desktop_color_scheme(GDBusConnection* bus) {
  bus = bus ? G_DBUS_CONNECTION(g_object_ref(bus))
            : g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return;
  // Matched by interface, path and namespace: a sender given by its well-known
  // name is not matched against the unique name that emits the signal.
  g_dbus_connection_signal_subscribe(bus, nullptr, kSettings, "SettingChanged", portal::kPath,
                                     kNamespace, G_DBUS_SIGNAL_FLAGS_NONE, on_setting_changed,
                                     nullptr, nullptr);
  // No auto-start: a desktop without a running portal must not delay start-up.
  g_dbus_connection_call(bus, portal::kName, portal::kPath, kSettings, "ReadOne",
                         g_variant_new("(ss)", kNamespace, kKey), nullptr,
                         G_DBUS_CALL_FLAGS_NO_AUTO_START, 2000, nullptr, on_read,
                         const_cast<char*>("ReadOne"));
  // The reference is kept on purpose: GIO holds the shared session connection
  // only weakly, and the subscription must last as long as the process.
}

}  // namespace platform
