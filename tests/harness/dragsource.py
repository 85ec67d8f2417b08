"""A drag source as a file manager offers a file: a GTK 3 window whose whole area can be
dragged, offering the given files as `text/uri-list` (an address given instead of a file is
offered as a browser drags a link). Run it in the test's session:

    /usr/bin/python3 dragsource.py FILE|URL...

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
    # A path, or an address as it is (a link dragged from a browser).
    uris = [path if "://" in path else pathlib.Path(path).resolve().as_uri() for path in paths]
    window = Gtk.Window(title=TITLE)
    window.set_default_size(200, 200)
    area = Gtk.EventBox()
    area.add(Gtk.Label(label="files"))
    window.add(area)
    # A link is offered as browsers drag one: its uri-list, and its address as a link and
    # as text.
    links = [path for path in paths if "://" in path]
    targets = ["text/uri-list"] + (["_NETSCAPE_URL", "text/plain"] if links else [])
    area.drag_source_set(Gdk.ModifierType.BUTTON1_MASK,
                         [Gtk.TargetEntry.new(t, 0, 0) for t in targets], Gdk.DragAction.COPY)

    def give(_widget, _context, data, _info, _time):
        print("asked", data.get_target().name(), flush=True)
        if data.get_target().name() == "text/uri-list":
            data.set_uris(uris)
        else:
            data.set_text("\n".join(uris), -1)

    area.connect("drag-data-get", give)
    window.connect("destroy", Gtk.main_quit)
    window.show_all()
    GLib.idle_add(lambda: print("ready", flush=True) and False)
    Gtk.main()


if __name__ == "__main__":
    main(sys.argv[1:])
