#!/usr/bin/python3
"""A stand-in desktop portal backend with global shortcuts, for the end-to-end tests.

    portal_backend.py BUS-NAME MODE LOG-FILE

MODE "answer" binds what it is asked to, "decline" refuses every binding (as a
user who cancels the dialog), "silent" never answers a CreateSession. It owns
BUS-NAME, prints "ready" once it does, keeps the JSON record of every call in
LOG-FILE, and is driven over the bus: org.tolvera.test.Backend at
/org/tolvera/test: Activate(id, token) and Deactivate(id) emit the signals for
the session that bound `id` last.
"""
import json
import os
import sys

from gi.repository import Gio, GLib

IMPL = "org.freedesktop.impl.portal.GlobalShortcuts"
PATH = "/org/freedesktop/portal/desktop"

XML = f"""
<node>
  <interface name="{IMPL}">
    <method name="CreateSession">
      <arg type="o" direction="in"/><arg type="o" direction="in"/>
      <arg type="s" direction="in"/><arg type="a{{sv}}" direction="in"/>
      <arg type="u" direction="out"/><arg type="a{{sv}}" direction="out"/>
    </method>
    <method name="BindShortcuts">
      <arg type="o" direction="in"/><arg type="o" direction="in"/>
      <arg type="a(sa{{sv}})" direction="in"/><arg type="s" direction="in"/>
      <arg type="a{{sv}}" direction="in"/>
      <arg type="u" direction="out"/><arg type="a{{sv}}" direction="out"/>
    </method>
    <method name="ListShortcuts">
      <arg type="o" direction="in"/><arg type="o" direction="in"/>
      <arg type="u" direction="out"/><arg type="a{{sv}}" direction="out"/>
    </method>
    <signal name="Activated">
      <arg type="o"/><arg type="s"/><arg type="t"/><arg type="a{{sv}}"/>
    </signal>
    <signal name="Deactivated">
      <arg type="o"/><arg type="s"/><arg type="t"/><arg type="a{{sv}}"/>
    </signal>
    <signal name="ShortcutsChanged">
      <arg type="o"/><arg type="a(sa{{sv}})"/>
    </signal>
    <property name="version" type="u" access="read"/>
  </interface>
  <interface name="org.freedesktop.impl.portal.Session">
    <method name="Close"/>
    <signal name="Closed"/>
    <property name="version" type="u" access="read"/>
  </interface>
  <interface name="org.tolvera.test.Backend">
    <method name="Activate">
      <arg type="s" direction="in"/><arg type="s" direction="in"/>
    </method>
    <method name="Deactivate"><arg type="s" direction="in"/></method>
  </interface>
</node>
"""

name, mode, log_file = sys.argv[1], sys.argv[2], sys.argv[3]
node = Gio.DBusNodeInfo.new_for_xml(XML)


class Log(list):
    def append(self, entry):
        super().append(entry)
        with open(log_file + ".tmp", "w") as out:
            json.dump(self, out)
        os.replace(log_file + ".tmp", log_file)


log = Log()
bound = {}  # shortcut id -> session handle
sessions = {}  # session handle -> registration id
held = []  # invocations left unanswered, kept alive


def emit(connection, signal, session, shortcut, options):
    connection.emit_signal(
        None, PATH, IMPL, signal,
        GLib.Variant("(osta{sv})", (session, shortcut, GLib.get_monotonic_time() // 1000, options)))


# The session's shortcuts stay in `bound`: an activation asked for later still
# goes out, and the portal in front must drop it.
def close_session(connection, handle):
    if handle in sessions:
        connection.unregister_object(sessions.pop(handle))


def on_session_call(connection, sender, path, interface, method, params, invocation):
    log.append({"call": "Close", "session": path})
    close_session(connection, path)
    invocation.return_value(None)


def on_call(connection, sender, path, interface, method, params, invocation):
    args = params.unpack()
    if interface == "org.tolvera.test.Backend":
        shortcut = args[0]
        if shortcut not in bound:
            invocation.return_dbus_error("org.tolvera.test.Error", f"{shortcut} is not bound")
            return
        if method == "Activate":
            options = {"activation_token": GLib.Variant("s", args[1])} if args[1] else {}
            emit(connection, "Activated", bound[shortcut], shortcut, options)
        else:
            emit(connection, "Deactivated", bound[shortcut], shortcut, {})
        invocation.return_value(None)
        return
    if method == "CreateSession":
        _, session, app_id, options = args
        log.append({"call": "CreateSession", "session": session, "app_id": app_id})
        if mode == "silent":
            held.append(invocation)
            return
        sessions[session] = connection.register_object(
            session, node.interfaces[1], on_session_call, None, None)
        invocation.return_value(GLib.Variant("(ua{sv})", (0, {})))
    elif method == "BindShortcuts":
        _, session, shortcuts, parent, options = args
        log.append({"call": "BindShortcuts", "session": session,
                    "shortcuts": [{"id": i, **props} for i, props in shortcuts]})
        if mode == "decline":
            invocation.return_value(GLib.Variant("(ua{sv})", (1, {})))
            return
        result = []
        for shortcut, props in shortcuts:
            bound[shortcut] = session
            result.append((shortcut, {
                "description": GLib.Variant("s", props.get("description", "")),
                "trigger_description": GLib.Variant("s", props.get("preferred_trigger", "")),
            }))
        invocation.return_value(
            GLib.Variant("(ua{sv})", (0, {"shortcuts": GLib.Variant("a(sa{sv})", result)})))
    else:
        invocation.return_value(GLib.Variant("(ua{sv})", (0, {})))


def on_get(connection, sender, path, interface, prop):
    return GLib.Variant("u", 1)


def on_bus(connection, _name):
    connection.register_object(PATH, node.interfaces[0], on_call, on_get, None)
    connection.register_object("/org/tolvera/test", node.interfaces[2], on_call, None, None)


def on_name(connection, _name):
    print("ready", flush=True)


loop = GLib.MainLoop()
Gio.bus_own_name(Gio.BusType.SESSION, name, Gio.BusNameOwnerFlags.NONE,
                 on_bus, on_name, lambda *_: loop.quit())
loop.run()
