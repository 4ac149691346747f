/*
 * Asks the desktop portal for a session on a private bus connection, binds the given shortcuts in
 * it and passes their presses and releases to the caller's handlers. The steps form one chain,
 * each started by the answer to the one before: connect, Register, a version check, CreateSession,
 * BindShortcuts. CreateSession and BindShortcuts answer twice, first with a method reply and then
 * with a Response signal that carries the outcome. A failure that stops the chain ends in
 * settle(), which reports the first outcome alone. Pending calls and signal subscriptions each
 * hold a reference to the session, so close() must run to cancel and unsubscribe them.
 */
#include "platform/portal_shortcuts.h"

#include <gio/gio.h>

#include <algorithm>
#include <utility>

#include "platform/owned.h"
#include "platform/portal.h"

namespace platform {

namespace {

constexpr const char* kShortcutsInterface = "org.freedesktop.portal.GlobalShortcuts";
constexpr const char* kRegistryInterface = "org.freedesktop.host.portal.Registry";
constexpr const char* kRequestInterface = "org.freedesktop.portal.Request";
constexpr const char* kSessionInterface = "org.freedesktop.portal.Session";

// Handle tokens must be unique per connection; every session has a connection of its own.
std::string new_token(const char* what) {
  // The token becomes the last element of an object path, so it is made of letters, digits and
  // underscores alone, such as shortcuts_bind_12345.
  return std::string("shortcuts_") + what + "_" + std::to_string(g_random_int());
}

}  // namespace

// One attempt at a session, from the connection to its close. Callbacks hold a
// reference of their own, so a closed session is never touched after it is gone;
// `closed` makes every late answer a no-op.
struct PortalShortcuts::Session : std::enable_shared_from_this<Session> {
  std::string app_id;
  PortalHandlers handlers;
  std::vector<PortalShortcut> shortcuts;

  Owned<GCancellable, g_object_unref> cancellable{g_cancellable_new()};
  Owned<GDBusConnection, g_object_unref> bus;
  std::string session_handle;
  std::string response_path;
  guint response_subscription = 0;
  guint activated_subscription = 0;
  guint deactivated_subscription = 0;
  guint closed_subscription = 0;
  bool closed = false;
  // Set by the first outcome. Unlike `closed`, it does not stop signals: a bound session is
  // settled and goes on receiving them.
  bool settled = false;
  std::function<void(GVariant* results, guint32 response)> on_response;

  // The reference a callback's user data carries.
  gpointer hold() { return new std::shared_ptr<Session>(shared_from_this()); }
  // For callbacks that run once: moves the reference out and frees its holder, so each hold() may
  // be taken a single time. The returned pointer keeps the session alive to the end of the
  // callback.
  static std::shared_ptr<Session> take(gpointer data) {
    auto* held = static_cast<std::shared_ptr<Session>*>(data);
    std::shared_ptr<Session> self = std::move(*held);
    delete held;
    return self;
  }
  static void release(gpointer data) { delete static_cast<std::shared_ptr<Session>*>(data); }
  static Session& from(gpointer data) { return **static_cast<std::shared_ptr<Session>*>(data); }

  void settle(PortalOutcome outcome) {
    if (closed || settled) return;
    settled = true;
    // After Unavailable or Declined no signal matters any more, and dropping the subscriptions
    // also drops their references to the session. Bound keeps them, since presses arrive through
    // them.
    if (outcome != PortalOutcome::Bound) unsubscribe_all();
    if (handlers.settled) handlers.settled(outcome);
  }

  void start() {
    Owned<gchar, g_free> address(
        g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
    if (!address) {
      // Reported from inside open(), before it returns; the other outcomes come later from the
      // main context.
      settle(PortalOutcome::Unavailable);
      return;
    }
    // A message-bus connection says Hello while connecting and so gets the unique name that
    // request_path() needs.
    g_dbus_connection_new_for_address(
        address.get(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, cancellable.get(),
        +[](GObject*, GAsyncResult* result, gpointer data) { take(data)->connected(result); },
        hold());
  }

  void connected(GAsyncResult* result) {
    Owned<GError, g_error_free> error;
    GDBusConnection* connection = g_dbus_connection_new_for_address_finish(result, out(error));
    if (closed) {
      // close() can come after the connection was made but before this callback; it saw no `bus`
      // then, so the connection is closed here.
      if (connection) close_connection(Owned<GDBusConnection, g_object_unref>(connection));
      return;
    }
    if (!connection) {
      settle(PortalOutcome::Unavailable);
      return;
    }
    bus = Owned<GDBusConnection, g_object_unref>(connection);
    // With exit-on-close set, losing the bus would end the whole program.
    g_dbus_connection_set_exit_on_close(bus.get(), FALSE);
    // Before any other portal call: the portal ties the id to the connection at its first call.
    call(kRegistryInterface, "Register", g_variant_new("(sa{sv})", app_id.c_str(), nullptr),
         [](Session& self, GVariant*, const GError* failure) {
           if (failure && g_error_matches(failure, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN)) {
             self.settle(PortalOutcome::Unavailable);
             return;
           }
           // Older portals have no registry: go on without it.
           self.check_interface();
         });
  }

  // Portals before 1.15, and those whose backends have none, lack the interface.
  void check_interface() {
    // Reading the property serves as the test for the interface: any reply will do, and the
    // version number itself is not looked at.
    call("org.freedesktop.DBus.Properties", "Get",
         g_variant_new("(ss)", kShortcutsInterface, "version"),
         [](Session& self, GVariant* reply, const GError*) {
           if (!reply) {
             self.settle(PortalOutcome::Unavailable);
             return;
           }
           self.create_session();
         });
  }

  // Calls a portal method whose answer comes as a Request's Response signal.
  void request(const char* interface, const char* method, GVariant* parameters,
               const std::string& handle_token,
               std::function<void(GVariant* results, guint32 response)> then) {
    on_response = std::move(then);
    // Subscribed before the call goes out: the Response may be sent right after the method reply,
    // and a later subscription could miss it. The path is worked out from the token in advance.
    subscribe_response(request_path(handle_token));
    call(interface, method, parameters, [](Session& self, GVariant* reply, const GError*) {
      if (!reply || !g_variant_is_of_type(reply, G_VARIANT_TYPE("(o)"))) {
        self.settle(PortalOutcome::Unavailable);
        return;
      }
      // Portals before 0.9 answered on a path of their own choosing.
      const gchar* path = nullptr;
      // `path` points into `reply`, which lives until this callback returns. When it is the
      // expected path, subscribe_response() changes nothing.
      g_variant_get(reply, "(&o)", &path);
      self.subscribe_response(path);
    });
  }

  // The portal builds the request path from the caller's unique name: the colon goes and dots
  // become underscores. For name :1.42 and token shortcuts_bind_7 this gives
  // /org/freedesktop/portal/desktop/request/1_42/shortcuts_bind_7.
  std::string request_path(const std::string& token) const {
    std::string sender = g_dbus_connection_get_unique_name(bus.get());
    if (!sender.empty() && sender[0] == ':') sender.erase(0, 1);
    std::replace(sender.begin(), sender.end(), '.', '_');
    return std::string(portal::kPath) + "/request/" + sender + "/" + token;
  }

  void subscribe_response(const std::string& path) {
    if (path == response_path && response_subscription != 0) return;
    response_path = path;
    if (response_subscription != 0) {
      g_dbus_connection_signal_unsubscribe(bus.get(), response_subscription);
    }
    response_subscription = subscribe(
        kRequestInterface, "Response", path.c_str(), [](Session& self, GVariant* parameters) {
          guint32 response = 2;
          GVariant* results = nullptr;
          g_variant_get(parameters, "(u@a{sv})", &response, &results);
          Owned<GVariant, g_variant_unref> owned(results);
          // A request has one Response. Clearing the id here also lets the next request subscribe
          // without unsubscribing this one again.
          g_dbus_connection_signal_unsubscribe(self.bus.get(),
                                               std::exchange(self.response_subscription, 0));
          // Moved out before it runs: the CreateSession continuation calls bind(), whose request()
          // stores a new function in `on_response`, and that must not destroy the one still
          // running.
          auto then = std::move(self.on_response);
          if (then) then(results, response);
        });
  }

  void create_session() {
    const std::string handle_token = new_token("create");
    const std::string session_token = new_token("session");
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&options, "{sv}", "handle_token",
                          g_variant_new_string(handle_token.c_str()));
    g_variant_builder_add(&options, "{sv}", "session_handle_token",
                          g_variant_new_string(session_token.c_str()));
    request(kShortcutsInterface, "CreateSession", g_variant_new("(a{sv})", &options), handle_token,
            [this](GVariant* results, guint32 response) {
              // Some portals answer the handle as a string, others as an object path.
              const gchar* handle = nullptr;
              // With response 0 both types are tried. With any other response neither lookup runs,
              // `handle` stays null and the outcome is Declined; response 0 without a usable
              // handle gives Unavailable.
              if (response == 0 && !g_variant_lookup(results, "session_handle", "&s", &handle) &&
                  !g_variant_lookup(results, "session_handle", "&o", &handle)) {
                handle = nullptr;
              }
              if (!handle || !g_variant_is_object_path(handle)) {
                settle(response == 0 ? PortalOutcome::Unavailable : PortalOutcome::Declined);
                return;
              }
              session_handle = handle;
              // Before bind(), so that no press or Closed signal sent right after the binding is
              // missed. `session_handle` must be set first, as it is the path of the Closed
              // signal.
              subscribe_session();
              bind();
            });
  }

  // The state is a template argument since Signal is a plain function pointer and cannot carry a
  // captured value.
  template <ShortcutState state>
  static void on_activation(Session& self, GVariant* parameters) {
    const gchar* handle = nullptr;
    const gchar* id = nullptr;
    guint64 timestamp = 0;
    GVariant* options = nullptr;
    g_variant_get(parameters, "(&o&st@a{sv})", &handle, &id, &timestamp, &options);
    Owned<GVariant, g_variant_unref> owned(options);
    self.activated(handle, id, state, options);
  }

  void subscribe_session() {
    activated_subscription = subscribe(kShortcutsInterface, "Activated", portal::kPath,
                                       &on_activation<ShortcutState::Pressed>);
    deactivated_subscription = subscribe(kShortcutsInterface, "Deactivated", portal::kPath,
                                         &on_activation<ShortcutState::Released>);
    // When the portal ends the session itself, the empty handle makes activated() ignore further
    // signals and lets close() skip the Close call.
    closed_subscription = subscribe(kSessionInterface, "Closed", session_handle.c_str(),
                                    [](Session& self, GVariant*) { self.session_handle.clear(); });
  }

  void activated(const char* handle, const char* id, ShortcutState state, GVariant* options) {
    // The signals are broadcast: only this session's own shortcuts count.
    if (session_handle.empty() || session_handle != handle) return;
    const bool ours = std::any_of(shortcuts.begin(), shortcuts.end(),
                                  [id](const PortalShortcut& s) { return s.id == id; });
    if (!ours || !handlers.activated) return;
    const gchar* token = nullptr;
    if (!g_variant_lookup(options, "activation_token", "&s", &token)) token = nullptr;
    handlers.activated(id, state, token ? token : "");
  }

  void bind() {
    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE("a(sa{sv})"));
    for (const auto& shortcut : shortcuts) {
      GVariantBuilder properties;
      g_variant_builder_init(&properties, G_VARIANT_TYPE_VARDICT);
      g_variant_builder_add(&properties, "{sv}", "description",
                            g_variant_new_string(shortcut.description.c_str()));
      g_variant_builder_add(&properties, "{sv}", "preferred_trigger",
                            g_variant_new_string(shortcut.preferred_trigger.c_str()));
      g_variant_builder_add(&list, "(sa{sv})", shortcut.id.c_str(), &properties);
    }
    const std::string handle_token = new_token("bind");
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&options, "{sv}", "handle_token",
                          g_variant_new_string(handle_token.c_str()));
    request(kShortcutsInterface, "BindShortcuts",
            g_variant_new("(oa(sa{sv})sa{sv})", session_handle.c_str(), &list, "", &options),
            handle_token, [this](GVariant*, guint32 response) {
              settle(response == 0 ? PortalOutcome::Bound : PortalOutcome::Declined);
            });
  }

  using Reply = void (*)(Session&, GVariant* reply, const GError* failure);

  // Calls a method on the portal's own object and hands `then` either a reply or an error, the
  // other being null. GDBus consumes `parameters` when it is floating, as the callers here pass
  // it.
  void call(const char* interface, const char* method, GVariant* parameters, Reply then) {
    struct Pending {
      gpointer session;
      Reply then;
    };
    g_dbus_connection_call(
        bus.get(), portal::kName, portal::kPath, interface, method, parameters, nullptr,
        G_DBUS_CALL_FLAGS_NONE, -1, cancellable.get(),
        +[](GObject* source, GAsyncResult* result, gpointer data) {
          auto* pending = static_cast<Pending*>(data);
          std::shared_ptr<Session> self = take(pending->session);
          Reply then = pending->then;
          delete pending;
          Owned<GError, g_error_free> error;
          Owned<GVariant, g_variant_unref> reply(
              g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, out(error)));
          // close() cancels the call, but GDBus still runs this callback with an error, so the
          // holder and the Pending are freed above in that case too.
          if (self->closed) return;
          then(*self, reply.get(), error.get());
        },
        new Pending{hold(), then});
  }

  using Signal = void (*)(Session&, GVariant* parameters);

  // The Subscription lives as long as GDBus keeps the subscription; the free function below gives
  // back the session reference after unsubscribing.
  guint subscribe(const char* interface, const char* member, const char* path, Signal then) {
    struct Subscription {
      gpointer session;
      Signal then;
    };
    return g_dbus_connection_signal_subscribe(
        bus.get(), portal::kName, interface, member, path, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
            GVariant* parameters, gpointer data) {
          auto* subscription = static_cast<Subscription*>(data);
          Session& self = from(subscription->session);
          if (!self.closed) subscription->then(self, parameters);
        },
        new Subscription{hold(), then},
        +[](gpointer data) {
          auto* subscription = static_cast<Subscription*>(data);
          release(subscription->session);
          delete subscription;
        });
  }

  void unsubscribe_all() {
    if (!bus) return;
    for (guint* id : {&response_subscription, &activated_subscription, &deactivated_subscription,
                      &closed_subscription}) {
      if (*id != 0) g_dbus_connection_signal_unsubscribe(bus.get(), std::exchange(*id, 0));
    }
  }

  static void close_connection(Owned<GDBusConnection, g_object_unref> connection) {
    // The portal also ends the sessions of a peer that leaves the bus.
    g_dbus_connection_close(connection.get(), nullptr, nullptr, nullptr);
  }

  void close() {
    if (closed) return;
    closed = true;
    g_cancellable_cancel(cancellable.get());
    unsubscribe_all();
    on_response = nullptr;
    if (!bus) return;
    // Without a handle there is no session to name: it was not granted yet or the portal has ended
    // it.
    if (session_handle.empty()) {
      close_connection(std::move(bus));
      return;
    }
    // Closed explicitly first, so the portal lets go of the shortcuts at once.
    GDBusConnection* connection = bus.release();
    // No cancellable is passed, since the session's own is already cancelled and would stop this
    // call. The callback uses only `source`, so the session may be gone by then.
    g_dbus_connection_call(
        connection, portal::kName, session_handle.c_str(), kSessionInterface, "Close", nullptr,
        nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer) {
          Owned<GError, g_error_free> error;
          Owned<GVariant, g_variant_unref> reply(
              g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, out(error)));
          close_connection(Owned<GDBusConnection, g_object_unref>(G_DBUS_CONNECTION(source)));
        },
        nullptr);
  }
};

PortalShortcuts::PortalShortcuts(std::string app_id, PortalHandlers handlers)
    : app_id_(std::move(app_id)), handlers_(std::move(handlers)) {}

PortalShortcuts::~PortalShortcuts() { close(); }

void PortalShortcuts::open(std::vector<PortalShortcut> shortcuts) {
  close();
  session_ = std::make_shared<Session>();
  session_->app_id = app_id_;
  session_->handlers = handlers_;
  session_->shortcuts = std::move(shortcuts);
  session_->start();
}

void PortalShortcuts::close() {
  // `session_` is emptied first, so is_open() is false during the close; the temporary keeps the
  // session alive until it is done.
  if (session_) std::exchange(session_, nullptr)->close();
}

// True from open() to close(), whatever the portal answered: a declined session stays open in this
// sense.
bool PortalShortcuts::is_open() const { return session_ != nullptr; }

}  // namespace platform
