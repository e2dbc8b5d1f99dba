#!/usr/bin/python3
"""A notification server for the session bus that shows nothing and writes down what it is asked
to show: one JSON line per Notify call (app_name, summary, body and the rest) to the file given."""

import itertools
import json
import sys
import time

from gi.repository import Gio, GLib

BUS_NAME = "org.freedesktop.Notifications"
OBJECT_PATH = "/org/freedesktop/Notifications"
CLOSED_BY_CALL = 3

INTERFACE = """
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg direction="in" name="app_name" type="s"/>
      <arg direction="in" name="replaces_id" type="u"/>
      <arg direction="in" name="app_icon" type="s"/>
      <arg direction="in" name="summary" type="s"/>
      <arg direction="in" name="body" type="s"/>
      <arg direction="in" name="actions" type="as"/>
      <arg direction="in" name="hints" type="a{sv}"/>
      <arg direction="in" name="expire_timeout" type="i"/>
      <arg direction="out" name="id" type="u"/>
    </method>
    <method name="GetCapabilities">
      <arg direction="out" name="capabilities" type="as"/>
    </method>
    <method name="GetServerInformation">
      <arg direction="out" name="name" type="s"/>
      <arg direction="out" name="vendor" type="s"/>
      <arg direction="out" name="version" type="s"/>
      <arg direction="out" name="spec_version" type="s"/>
    </method>
    <method name="CloseNotification">
      <arg direction="in" name="id" type="u"/>
    </method>
    <signal name="NotificationClosed">
      <arg name="id" type="u"/>
      <arg name="reason" type="u"/>
    </signal>
    <signal name="ActionInvoked">
      <arg name="id" type="u"/>
      <arg name="action_key" type="s"/>
    </signal>
  </interface>
</node>
"""


def plain(value):
    """Hints as JSON; raw image data is only counted."""
    if isinstance(value, (bytes, bytearray)):
        return {"bytes": len(value)}
    if isinstance(value, (list, tuple)):
        if len(value) > 64:
            return {"items": len(value)}
        return [plain(v) for v in value]
    if isinstance(value, dict):
        return {str(k): plain(v) for k, v in value.items()}
    return value


class Recorder:
    def __init__(self, log_path):
        self._log = open(log_path, "a", encoding="utf-8")
        self._ids = itertools.count(1)
        self._connection = None

    def _write(self, record):
        self._log.write(json.dumps(record, ensure_ascii=False) + "\n")
        self._log.flush()

    def on_call(self, connection, sender, path, interface, method, params, invocation):
        args = params.unpack()
        if method == "Notify":
            app_name, replaces_id, app_icon, summary, body, actions, hints, expire = args
            nid = replaces_id or next(self._ids)
            self._write({"time": time.time(), "id": nid, "app_name": app_name, "summary": summary,
                         "body": body, "app_icon": app_icon, "replaces_id": replaces_id,
                         "actions": list(actions), "hints": plain(hints), "expire_timeout": expire,
                         "sender": sender})
            invocation.return_value(GLib.Variant("(u)", (nid,)))
        elif method == "GetCapabilities":
            invocation.return_value(GLib.Variant("(as)", (["body", "actions", "persistence"],)))
        elif method == "GetServerInformation":
            invocation.return_value(GLib.Variant("(ssss)", ("kavro-e2e-recorder", "kavro-e2e", "1", "1.2")))
        elif method == "CloseNotification":
            (nid,) = args
            self._write({"time": time.time(), "closed": nid})
            invocation.return_value(None)
            connection.emit_signal(None, OBJECT_PATH, BUS_NAME, "NotificationClosed",
                                   GLib.Variant("(uu)", (nid, CLOSED_BY_CALL)))
        else:
            invocation.return_dbus_error("org.freedesktop.DBus.Error.UnknownMethod", method)


def main():
    recorder = Recorder(sys.argv[1])
    loop = GLib.MainLoop()
    info = Gio.DBusNodeInfo.new_for_xml(INTERFACE).interfaces[0]

    def on_bus(connection, name):
        connection.register_object(OBJECT_PATH, info, recorder.on_call, None, None)

    def on_lost(connection, name):
        print(f"notification recorder: lost or could not own {name}", file=sys.stderr, flush=True)
        loop.quit()

    Gio.bus_own_name(Gio.BusType.SESSION, BUS_NAME, Gio.BusNameOwnerFlags.DO_NOT_QUEUE,
                     on_bus, None, on_lost)
    loop.run()
    return 1


if __name__ == "__main__":
    sys.exit(main())
