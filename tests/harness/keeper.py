"""A clipboard manager, as the desktop's keep the clipboard (Debian's diodon with its default
settings, GNOME's and KDE's): each time another app copies, it reads every type the clipboard
offers and takes the clipboard over, offering the same bytes again, so that they stay after
that app has quit. A GTK 4 program; run it in the test's session:

    /usr/bin/python3 keeper.py

It prints "ready" once it watches the clipboard, then, each time it has taken the clipboard
over, one line "kept" and the JSON of what it offers ({MIME type: text}). It stays until it is
stopped."""

import json

import gi

gi.require_version("Gdk", "4.0")
gi.require_version("Gtk", "4.0")
from gi.repository import Gdk, Gio, GLib, Gtk  # noqa: E402


def read_all(clipboard, mime, done):
    """The bytes of `mime` on the clipboard, then done(bytes or None)."""
    def opened(source, result):
        try:
            stream, _ = source.read_finish(result)
        except GLib.Error:
            return done(None)
        out = Gio.MemoryOutputStream.new_resizable()

        def spliced(target, result):
            try:
                target.splice_finish(result)
            except GLib.Error:
                return done(None)
            done(out.steal_as_bytes().get_data())

        out.splice_async(stream, Gio.OutputStreamSpliceFlags.CLOSE_SOURCE
                         | Gio.OutputStreamSpliceFlags.CLOSE_TARGET, GLib.PRIORITY_DEFAULT,
                         None, spliced)

    clipboard.read_async([mime], GLib.PRIORITY_DEFAULT, None, opened)


def main():
    Gtk.init()
    clipboard = Gdk.Display.get_default().get_clipboard()

    round_ = [0]

    def changed(clipboard):
        # A new owner (or new types) replaces what the last round was reading.
        round_[0] += 1
        if clipboard.is_local():
            return
        this = round_[0]
        types = list(clipboard.get_formats().get_mime_types() or [])
        kept = {}
        left = [len(types)]

        def got(mime, data):
            if data:
                kept[mime] = data
            left[0] -= 1
            if left[0] == 0 and kept and this == round_[0]:
                clipboard.set_content(Gdk.ContentProvider.new_union(
                    [Gdk.ContentProvider.new_for_bytes(m, GLib.Bytes.new(d))
                     for m, d in kept.items()]))
                print("kept", flush=True)
                print(json.dumps({m: d.decode(errors="replace") for m, d in kept.items()}),
                      flush=True)

        for mime in types:
            read_all(clipboard, mime, lambda data, mime=mime: got(mime, data))

    clipboard.connect("changed", changed)
    print("ready", flush=True)
    GLib.MainLoop().run()


if __name__ == "__main__":
    main()
