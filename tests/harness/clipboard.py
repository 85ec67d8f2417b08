"""A clipboard owner, as an app that has just copied something: a GTK 4 program that offers
the clipboard's content under each MIME type given, the bytes of a file each. Run it in the
test's session:

    /usr/bin/python3 clipboard.py TYPE=FILE...

It prints "ready" once it holds the clipboard, and stays until it is stopped."""

import sys

import gi

gi.require_version("Gdk", "4.0")
gi.require_version("Gtk", "4.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402


def main(offers):
    Gtk.init()
    providers = []
    for offer in offers:
        mime, _, path = offer.rpartition("=")  # a MIME type may have "=" in it
        with open(path, "rb") as f:
            providers.append(Gdk.ContentProvider.new_for_bytes(mime, GLib.Bytes.new(f.read())))
    clipboard = Gdk.Display.get_default().get_clipboard()
    clipboard.set_content(Gdk.ContentProvider.new_union(providers))
    print("ready", flush=True)
    GLib.MainLoop().run()


if __name__ == "__main__":
    main(sys.argv[1:])
