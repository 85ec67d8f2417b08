"""A drag source as a file manager offers a file: a GTK 3 window whose whole area can be
dragged, offering the given files as `text/uri-list`. Run it in the test's session:

    /usr/bin/python3 dragsource.py FILE...

It prints "ready" once its window is shown, and one line "asked TARGET" each time the drop
side asks for the data."""

import pathlib
import sys

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402

TITLE = "drag source"


def main(paths):
    uris = [pathlib.Path(path).resolve().as_uri() for path in paths]
    window = Gtk.Window(title=TITLE)
    window.set_default_size(200, 200)
    area = Gtk.EventBox()
    area.add(Gtk.Label(label="files"))
    window.add(area)
    area.drag_source_set(Gdk.ModifierType.BUTTON1_MASK,
                         [Gtk.TargetEntry.new("text/uri-list", 0, 0)], Gdk.DragAction.COPY)

    def give(_widget, _context, data, _info, _time):
        print("asked", data.get_target().name(), flush=True)
        data.set_uris(uris)

    area.connect("drag-data-get", give)
    window.connect("destroy", Gtk.main_quit)
    window.show_all()
    GLib.idle_add(lambda: print("ready", flush=True) and False)
    Gtk.main()


if __name__ == "__main__":
    main(sys.argv[1:])
