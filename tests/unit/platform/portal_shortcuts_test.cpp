/*
 * Runs the shortcut client against a fake portal over a private D-Bus daemon, and checks the calls
 * it makes, the outcome it settles on and the activations it lets through. The fake lives in the
 * test's own process and answers from the default main context, so a test must run that context
 * with spin_until or spin_for before anything is answered. Its flags are set first, then start()
 * puts it on the bus, then open() starts the client. Client callbacks append to lists in the
 * fixture, which the tests compare whole. The last test checks only how a shortcut is written as
 * trigger text.
 */
#include "platform/portal_shortcuts.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "platform/desktop_shortcuts.h"

namespace {

// Both the portal's exported object and the base of the request and session paths built below.
constexpr const char* kPath = "/org/freedesktop/portal/desktop";

// The order of the interfaces matters: start() exports the first two by index, and CreateSession
// exports the third for each session. GDBus checks incoming arguments against these signatures
// before it calls the fake.
constexpr const char* kIntrospection = R"xml(<node>
  <interface name="org.freedesktop.portal.GlobalShortcuts">
    <method name="CreateSession">
      <arg type="a{sv}" direction="in"/><arg type="o" direction="out"/>
    </method>
    <method name="BindShortcuts">
      <arg type="o" direction="in"/><arg type="a(sa{sv})" direction="in"/>
      <arg type="s" direction="in"/><arg type="a{sv}" direction="in"/>
      <arg type="o" direction="out"/>
    </method>
    <property name="version" type="u" access="read"/>
  </interface>
  <interface name="org.freedesktop.host.portal.Registry">
    <method name="Register">
      <arg type="s" direction="in"/><arg type="a{sv}" direction="in"/>
    </method>
  </interface>
  <interface name="org.freedesktop.portal.Session">
    <method name="Close"/>
  </interface>
</node>)xml";

// The portal's front as an application sees it: it answers every request at
// once and records what it was asked.
struct FakePortal {
  // `registry` and `shortcuts` are read once, in start(), so they must be set before it;
  // `bind_response` is read at each BindShortcuts.
  bool registry = true;
  bool shortcuts = true;
  guint32 bind_response = 0;

  GDBusConnection* bus = nullptr;
  GDBusNodeInfo* info = nullptr;
  std::vector<std::string> log;
  // Path of the latest session created; BindShortcuts compares the handle it is given with it.
  std::string session;

  // Turns a unique bus name into a path element: ":1.42" loses its colon and becomes "1_42".
  static std::string sender_part(const char* sender) {
    std::string part = sender + 1;
    std::replace(part.begin(), part.end(), '.', '_');
    return part;
  }

  // A missing key, or a value that is not a string, gives "". The looked-up pointer borrows from
  // `options`, and the returned string is a copy.
  static std::string option(GVariant* options, const char* key) {
    const gchar* value = nullptr;
    return g_variant_lookup(options, key, "&s", &value) ? value : "";
  }

  // Answers in the portal's two steps: the method returns a request path, and the result follows
  // as a Response signal on that path, sent to the caller alone. Sender ":1.5" with token "t"
  // gives a path ending in /request/1_5/t, which a client can work out and listen on before it
  // calls. `results` is consumed by the signal's tuple.
  void respond(GDBusMethodInvocation* invocation, const std::string& token, guint32 response,
               GVariant* results) {
    const char* sender = g_dbus_method_invocation_get_sender(invocation);
    const std::string request =
        std::string(kPath) + "/request/" + sender_part(sender) + "/" + token;
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", request.c_str()));
    g_dbus_connection_emit_signal(bus, sender, request.c_str(), "org.freedesktop.portal.Request",
                                  "Response", g_variant_new("(u@a{sv})", response, results),
                                  nullptr);
  }

  // Handles the four methods declared in the introspection text. Each branch returns a value
  // exactly once, since that consumes the invocation.
  void call(const char* sender, const char* path, const char* method, GVariant* parameters,
            GDBusMethodInvocation* invocation) {
    const std::string name = method;
    if (name == "Register") {
      const gchar* id = nullptr;
      // The null skips the options; `id` points into `parameters` and is copied into the log at
      // once.
      g_variant_get(parameters, "(&s@a{sv})", &id, nullptr);
      log.push_back(std::string("Register ") + id);
      g_dbus_method_invocation_return_value(invocation, nullptr);
    } else if (name == "Close") {
      log.push_back(std::string("Close ") + path);
      g_dbus_method_invocation_return_value(invocation, nullptr);
    } else if (name == "CreateSession") {
      GVariant* options = g_variant_get_child_value(parameters, 0);
      const std::string token = option(options, "session_handle_token");
      // Only the presence of the token is logged, so the expected log does not depend on its
      // value.
      log.push_back("CreateSession " + std::string(token.empty() ? "without" : "with") +
                    " session_handle_token");
      session = std::string(kPath) + "/session/" + sender_part(sender) + "/" + token;
      static const GDBusInterfaceVTable vtable = {on_call, nullptr, nullptr, {}};
      // Exported before the response goes out, so a Close on the session path finds an object. It
      // comes back through on_call with that path.
      g_dbus_connection_register_object(bus, session.c_str(), info->interfaces[2], &vtable, this,
                                        nullptr, nullptr);
      // As a string, the way some portals answer it.
      GVariantBuilder results;
      g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);
      g_variant_builder_add(&results, "{sv}", "session_handle",
                            g_variant_new_string(session.c_str()));
      respond(invocation, option(options, "handle_token"), 0, g_variant_builder_end(&results));
      g_variant_unref(options);
    } else if (name == "BindShortcuts") {
      const gchar* handle = nullptr;
      GVariantIter* list = nullptr;
      const gchar* parent = nullptr;
      GVariant* options = nullptr;
      // The `&` formats borrow from `parameters`, while the iterator and the options are ours to
      // free below.
      g_variant_get(parameters, "(&oa(sa{sv})&s@a{sv})", &handle, &list, &parent, &options);
      // The session path differs from run to run, so the client's own is logged as "own"; a wrong
      // handle would show in full.
      std::string entry = std::string("BindShortcuts ") + (handle == session ? "own" : handle);
      const gchar* id = nullptr;
      GVariant* props = nullptr;
      while (g_variant_iter_next(list, "(&s@a{sv})", &id, &props)) {
        entry += std::string(" ") + id + "|" + option(props, "description") + "|" +
                 option(props, "preferred_trigger");
        // g_variant_iter_next hands out a new reference to the properties in every round.
        g_variant_unref(props);
      }
      g_variant_iter_free(list);
      log.push_back(entry);
      // The result dictionary is empty, so success or refusal is told by the response code alone.
      respond(invocation, option(options, "handle_token"), bind_response,
              g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0));
      g_variant_unref(options);
    }
  }

  // GDBus takes C function pointers; the object comes back as the user data given at registration.
  static void on_call(GDBusConnection*, const gchar* sender, const gchar* path, const gchar*,
                      const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                      gpointer self) {
    static_cast<FakePortal*>(self)->call(sender, path, method, parameters, invocation);
  }

  // `version` is the only property declared, so the name need not be looked at.
  static GVariant* on_get(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                          GError**, gpointer) {
    return g_variant_new_uint32(1);
  }

  void start(const char* address) {
    // A connection of its own gives the fake its own unique name, as a separate program would
    // have. The message bus flag makes GLib perform the Hello call that assigns it.
    bus = g_dbus_connection_new_for_address_sync(
        address,
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    info = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    static const GDBusInterfaceVTable vtable = {on_call, on_get, nullptr, {}};
    if (shortcuts) {
      g_dbus_connection_register_object(bus, kPath, info->interfaces[0], &vtable, this, nullptr,
                                        nullptr);
    }
    if (registry) {
      g_dbus_connection_register_object(bus, kPath, info->interfaces[1], &vtable, this, nullptr,
                                        nullptr);
    }
    // The name is requested last, when the objects are already exported, so whoever finds the
    // portal by name finds its interfaces too. A fake that was never started owns no name.
    GVariant* owned = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", "org.freedesktop.portal.Desktop", 0u), nullptr,
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (owned) g_variant_unref(owned);
  }

  // Leaves the activation token out when `token` is null. The handle is free to choose, so tests
  // can send signals for foreign or closed sessions.
  void emit(const char* signal, const std::string& handle, const char* id, const char* token) {
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    if (token) {
      g_variant_builder_add(&options, "{sv}", "activation_token", g_variant_new_string(token));
    }
    // The null destination makes this a broadcast. The timestamp needs the guint64 type because
    // "t" reads 64 bits from the variable arguments.
    g_dbus_connection_emit_signal(bus, nullptr, kPath, "org.freedesktop.portal.GlobalShortcuts",
                                  signal,
                                  g_variant_new("(ost@a{sv})", handle.c_str(), id, guint64{7},
                                                g_variant_builder_end(&options)),
                                  nullptr);
  }

  // Both pointers are still null when start() was not called.
  ~FakePortal() {
    if (info) g_dbus_node_info_unref(info);
    if (bus) g_object_unref(bus);
  }
};

// Looks at the condition before the first iteration and again after the last, so an already true
// one returns at once. The iteration does not block, which keeps the deadline in force when no
// event comes; the 1 ms sleep spares the processor.
template <typename F>
bool spin_until(F condition, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    g_main_context_iteration(nullptr, FALSE);
    g_usleep(1000);
  }
  return true;
}

// Its condition never holds, so it runs the context for the whole time. Tests use it to give
// unwanted events a chance to arrive.
void spin_for(std::chrono::milliseconds time) {
  spin_until([] { return false; }, time);
}

struct Activation {
  std::string id;
  platform::ShortcutState state;
  std::string token;
  bool operator==(const Activation&) const = default;
};

// Each test gets its own bus daemon. g_test_dbus_up also points DBUS_SESSION_BUS_ADDRESS at it,
// and the client is given no address of its own.
class PortalShortcutsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bus_ = g_test_dbus_new(G_TEST_DBUS_NONE);
    g_test_dbus_up(bus_);
  }
  void TearDown() override {
    portal_.reset();
    // The callbacks write to outcomes_ and activations_, which are declared later and so destroyed
    // before client_. Ending the client here keeps it from calling into destroyed lists, and comes
    // before the daemon stops.
    client_.reset();
    g_test_dbus_down(bus_);
    g_object_unref(bus_);
  }

  // Made on first use and not yet on the bus, so a test can set the flags before start(). After
  // portal_.reset() the next call gives a fresh one with default flags.
  FakePortal& portal() {
    if (!portal_) portal_ = std::make_unique<FakePortal>();
    return *portal_;
  }

  // Returns before anything is settled; the outcome comes through the callback while the context
  // runs.
  platform::PortalShortcuts& open() {
    client_ = std::make_unique<platform::PortalShortcuts>(
        "org.example.App",
        platform::PortalHandlers{
            .settled = [this](platform::PortalOutcome o) { outcomes_.push_back(o); },
            .activated =
                [this](const std::string& id, platform::ShortcutState state,
                       const std::string& token) {
                  activations_.push_back({id, state, token});
                },
        });
    client_->open({{"quick-entry", "Notare rapidă", "CTRL+ALT+space"}});
    return *client_;
  }

  GTestDBus* bus_ = nullptr;
  std::unique_ptr<FakePortal> portal_;
  std::unique_ptr<platform::PortalShortcuts> client_;
  std::vector<platform::PortalOutcome> outcomes_;
  std::vector<Activation> activations_;
};

TEST_F(PortalShortcutsTest, BindsInItsOwnSessionAndTakesOnlyItsOwnActivations) {
  portal().start(g_test_dbus_get_bus_address(bus_));
  auto& client = open();
  ASSERT_TRUE(spin_until([&] { return !outcomes_.empty(); }));
  EXPECT_EQ(outcomes_, std::vector{platform::PortalOutcome::Bound});
  EXPECT_EQ(portal().log, (std::vector<std::string>{
                              "Register org.example.App", "CreateSession with session_handle_token",
                              "BindShortcuts own quick-entry|Notare rapidă|CTRL+ALT+space"}));

  // Broadcast: another program's session, and an id this one did not bind.
  portal().emit("Activated", portal().session + "x", "quick-entry", "foreign");
  portal().emit("Activated", portal().session, "other", "foreign");
  portal().emit("Activated", portal().session, "quick-entry", "token-1");
  portal().emit("Deactivated", portal().session, "quick-entry", nullptr);
  // Signals from one connection arrive in order, so the two foreign ones have been delivered by
  // the time the real pair is complete. The short spin after it would catch a surplus one.
  ASSERT_TRUE(spin_until([&] { return activations_.size() >= 2; }));
  spin_for(std::chrono::milliseconds(50));
  EXPECT_EQ(activations_,
            (std::vector<Activation>{{"quick-entry", platform::ShortcutState::Pressed, "token-1"},
                                     {"quick-entry", platform::ShortcutState::Released, ""}}));

  const std::string session = portal().session;
  client.close();
  EXPECT_FALSE(client.is_open());
  // close() does not wait for the portal, so the call shows up in the log only after the context
  // has run.
  ASSERT_TRUE(spin_until([&] { return portal().log.back() == "Close " + session; }));
  // A late signal for the closed session must be dropped, which leaves the count at 2.
  portal().emit("Activated", session, "quick-entry", "late");
  spin_for(std::chrono::milliseconds(100));
  EXPECT_EQ(activations_.size(), 2u);
}

// One portal setup with its expected outcome and number of BindShortcuts calls. The other portal
// fields have no effect when `on_bus` is false.
struct OutcomeCase {
  const char* name;
  bool on_bus, registry, shortcuts;
  guint32 bind_response;
  platform::PortalOutcome outcome;
  size_t bind_calls;
};

TEST_F(PortalShortcutsTest, SettlesOnceWithWhatThePortalCanDo) {
  using O = platform::PortalOutcome;
  // A missing registry must not stop the binding, while missing global shortcuts must end it
  // before BindShortcuts is called. Response 0 means bound; 1 and 2 both count as declined.
  const OutcomeCase cases[] = {
      {"an older portal without the registry", true, false, true, 0, O::Bound, 1},
      {"a portal without global shortcuts", true, true, false, 0, O::Unavailable, 0},
      {"no portal on the bus", false, true, true, 0, O::Unavailable, 0},
      {"a declined binding", true, true, true, 1, O::Declined, 1},
      {"a binding ended otherwise", true, false, true, 2, O::Declined, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Drops the previous round's fake, so the flags start from their defaults and its log is
    // empty.
    portal_.reset();
    outcomes_.clear();
    portal().registry = c.registry;
    portal().shortcuts = c.shortcuts;
    portal().bind_response = c.bind_response;
    if (c.on_bus) portal().start(g_test_dbus_get_bus_address(bus_));
    open();
    ASSERT_TRUE(spin_until([&] { return !outcomes_.empty(); }));
    // Time for a second outcome to show up; comparing the whole list then proves that there was
    // exactly one.
    spin_for(std::chrono::milliseconds(50));
    EXPECT_EQ(outcomes_, std::vector{c.outcome});
    EXPECT_EQ(std::count_if(portal().log.begin(), portal().log.end(),
                            [](const std::string& e) { return e.starts_with("BindShortcuts"); }),
              static_cast<long>(c.bind_calls));
    // Ends this round's client before the next round clears the outcomes and replaces the portal.
    client_.reset();
  }
}

}  // namespace

namespace {

// The flags are bits and carry no order, so the text must fix one: SHIFT, CTRL, ALT, LOGO, however
// they were combined. kSuper is written LOGO, and without modifiers the key stands alone with no
// plus sign.
TEST(PortalTrigger, WritesModifiersInTheirOrderAndTheKeyLast) {
  using platform::Shortcut;
  const std::pair<Shortcut, const char*> cases[] = {
      {{platform::kControl | platform::kAlt, platform::Key::Space}, "CTRL+ALT+space"},
      {{platform::kAlt | platform::kControl | platform::kShift | platform::kSuper,
        platform::Key::Space},
       "SHIFT+CTRL+ALT+LOGO+space"},
      {{0, platform::Key::Space}, "space"},
  };
  for (const auto& [shortcut, trigger] : cases) {
    EXPECT_EQ(platform::portal_trigger(shortcut), trigger);
  }
}

}  // namespace
