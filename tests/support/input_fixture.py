#!/usr/bin/env python3
"""A small GTK window for the desktop tests. It prints one JSON object per line:
first {"event": "ready", ...} with the root-window rectangles of its parts, then
every input event it receives (button, motion with a button held, scroll, key,
and the entry's text after each change). With --words it shows rows of words
in a large font instead, for text recognition."""
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402

from gtk_fixture import emit, rect  # noqa: E402


def main():
    words_mode = "--words" in sys.argv
    window = Gtk.Window(title="fixture")
    window.set_decorated(False)
    window.move(0, 0)
    css = Gtk.CssProvider()
    css.load_from_data(b"window { background: #ffffff; } label { font-family: 'DejaVu Sans'; font-size: 30px; color: #000000; }")
    Gtk.StyleContext.add_provider_for_screen(Gdk.Screen.get_default(), css, Gtk.STYLE_PROVIDER_PRIORITY_APPLICATION)

    parts = {}
    if words_mode:
        grid = Gtk.Grid(row_spacing=40, column_spacing=60, margin=40)
        rows = [["Orange", "Harbor", "Window"], ["Market", "Silver", "Garden"]]
        labels = []
        for r, row in enumerate(rows):
            for c, word in enumerate(row):
                label = Gtk.Label(label=word)
                grid.attach(label, c, r, 1, 1)
                labels.append((word, label))
        window.add(grid)
        window.set_default_size(900, 300)
    else:
        box = Gtk.Box(orientation=Gtk.Orientation.VERTICAL, spacing=10)
        entry = Gtk.Entry()
        area = Gtk.EventBox()
        area.set_size_request(600, 400)
        area.add_events(Gdk.EventMask.BUTTON_PRESS_MASK | Gdk.EventMask.BUTTON_RELEASE_MASK
                        | Gdk.EventMask.BUTTON_MOTION_MASK | Gdk.EventMask.SCROLL_MASK)
        box.pack_start(entry, False, False, 0)
        box.pack_start(area, True, True, 0)
        window.add(box)
        parts = {"entry": entry, "area": area}
        kinds = {Gdk.EventType.BUTTON_PRESS: "single", Gdk.EventType._2BUTTON_PRESS: "double",
                 Gdk.EventType._3BUTTON_PRESS: "triple"}

        def on_press(_w, event):
            emit(event="press", button=event.button, type=kinds.get(event.type, "other"),
                 x=int(event.x_root), y=int(event.y_root))
            return True

        def on_release(_w, event):
            emit(event="release", button=event.button, x=int(event.x_root), y=int(event.y_root))
            return True

        def on_motion(_w, event):
            emit(event="motion", x=int(event.x_root), y=int(event.y_root))
            return True

        def on_scroll(_w, event):
            names = {Gdk.ScrollDirection.UP: "up", Gdk.ScrollDirection.DOWN: "down",
                     Gdk.ScrollDirection.LEFT: "left", Gdk.ScrollDirection.RIGHT: "right"}
            emit(event="scroll", direction=names.get(event.direction, "smooth"))
            return True

        area.connect("button-press-event", on_press)
        area.connect("button-release-event", on_release)
        area.connect("motion-notify-event", on_motion)
        area.connect("scroll-event", on_scroll)
        entry.connect("changed", lambda e: emit(event="text", text=e.get_text()))

    def on_key(_w, event):
        kind = "press" if event.type == Gdk.EventType.KEY_PRESS else "release"
        emit(event="key", kind=kind, name=Gdk.keyval_name(event.keyval))
        return False

    window.connect("key-press-event", on_key)
    window.connect("key-release-event", on_key)
    window.connect("destroy", Gtk.main_quit)
    window.show_all()

    def ready():
        fields = {name: rect(widget) for name, widget in parts.items()}
        if words_mode:
            fields["words"] = [[word] + rect(label) for word, label in labels]
        emit(event="ready", **fields)
        return False

    # Reported once the window is mapped and drawn, so the rectangles are final.
    window.connect("map-event", lambda *_: GLib.timeout_add(300, ready) and False)
    GLib.io_add_watch(sys.stdin, GLib.IO_HUP | GLib.IO_ERR, lambda *_: Gtk.main_quit())
    Gtk.main()


if __name__ == "__main__":
    main()
