#!/usr/bin/python3
"""A StatusNotifierWatcher for tests, and a client that clicks a tray menu item.

  fake_watcher.py serve FILE    owns org.kde.StatusNotifierWatcher; each registered item is
                                appended to FILE as "<bus name> <object path>"
  fake_watcher.py click FILE LABEL
                                clicks the item labelled LABEL in the menu of the last item
"""
import sys
import time

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

WATCHER = "org.kde.StatusNotifierWatcher"


def trace(*what):
    """Every call, on stderr: a check that fails shows which side dropped a registration."""
    print(f"{time.monotonic():.3f}", *what, file=sys.stderr, flush=True)


class Watcher(dbus.service.Object):
    def __init__(self, bus, out):
        super().__init__(bus, "/StatusNotifierWatcher")
        self.out = out
        self.items = []

    @dbus.service.method(WATCHER, in_signature="s", sender_keyword="sender")
    def RegisterStatusNotifierItem(self, service, sender=None):
        trace("RegisterStatusNotifierItem", sender, service)
        path = service if service.startswith("/") else "/StatusNotifierItem"
        self.items.append(f"{sender}{path}")
        with open(self.out, "a") as f:
            f.write(f"{sender} {path}\n")
        self.StatusNotifierItemRegistered(f"{sender}{path}")

    @dbus.service.method(WATCHER, in_signature="s")
    def RegisterStatusNotifierHost(self, service):
        trace("RegisterStatusNotifierHost", service)
        pass

    @dbus.service.signal(WATCHER, signature="s")
    def StatusNotifierItemRegistered(self, item):
        pass

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        trace("Get", interface, name)
        return self.GetAll(interface)[name]

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        trace("GetAll", interface)
        return {
            "IsStatusNotifierHostRegistered": dbus.Boolean(True),
            "ProtocolVersion": dbus.Int32(0),
            "RegisteredStatusNotifierItems": dbus.Array(self.items, signature="s"),
        }


def serve(out):
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    watcher = Watcher(bus, out)
    name = dbus.service.BusName(WATCHER, bus)
    GLib.MainLoop().run()
    del watcher, name


def find(layout, label):
    _id, props, children = layout
    if props.get("label") == label:
        return int(_id)
    for child in children:
        found = find(child, label)
        if found is not None:
            return found
    return None


def click(out, label):
    bus = dbus.SessionBus()
    with open(out) as f:
        sender, path = f.read().split("\n")[-2].split(" ")
    item = bus.get_object(sender, path)
    menu_path = item.Get("org.kde.StatusNotifierItem", "Menu",
                         dbus_interface=dbus.PROPERTIES_IFACE)
    menu = dbus.Interface(bus.get_object(sender, menu_path), "com.canonical.dbusmenu")
    _revision, layout = menu.GetLayout(0, -1, dbus.Array([], signature="s"))
    item_id = find(layout, label)
    if item_id is None:
        sys.exit(f"no menu item {label}")
    menu.Event(item_id, "clicked", dbus.String("", variant_level=1), dbus.UInt32(0))


if __name__ == "__main__":
    if sys.argv[1] == "serve":
        serve(sys.argv[2])
    else:
        click(sys.argv[2], sys.argv[3])
