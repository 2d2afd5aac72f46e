#!/usr/bin/env python3
"""A small GTK window for the grounding tests, exposed to the accessibility bus.
Arguments: --button LABEL (repeatable) adds a push button; --paint WORD draws
WORD in a large font on a drawing area that has no accessible name; --later
SECONDS:LABEL adds a button that long after start-up. It prints one JSON line
{"event": "ready", "parts": {name: [x, y, w, h]}} in root coordinates once
shown, {"event": "added", ...} when the late button appears, and
{"event": "clicked", "label": LABEL} when a button is pressed; --x places the
window; --dark draws it light on dark; --label TEXT adds a plain text line;
--quit-after-click ends the program after the first click (for a run whose
output is read only when it ends); --events FILE writes every line to FILE too
(for a program started where its output cannot be read). Other arguments (a
URL it was opened with) are ignored."""
import argparse
import os

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402

from gtk_fixture import ALSO_TO, emit, painted, rect  # noqa: E402


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--button", action="append", default=[])
    parser.add_argument("--paint")
    parser.add_argument("--later")
    parser.add_argument("--x", type=int, default=0)
    parser.add_argument("--y", type=int, default=0)
    parser.add_argument("--dark", action="store_true")
    parser.add_argument("--label", action="append", default=[])
    parser.add_argument("--quit-after-click", action="store_true")
    parser.add_argument("--events")
    args, _ = parser.parse_known_args()
    if args.events:
        ALSO_TO.append(args.events)

    window = Gtk.Window(title="fixture")
    window.set_decorated(False)
    window.move(args.x, args.y)
    back, fore = ("#202020", "#f0f0f0") if args.dark else ("#ffffff", "#000000")
    css = Gtk.CssProvider()
    css.load_from_data(("window { background: %s; } label { color: %s; } "
                        "* { font-family: 'DejaVu Sans'; font-size: 24px; }" % (back, fore)).encode())
    Gtk.StyleContext.add_provider_for_screen(Gdk.Screen.get_default(), css, Gtk.STYLE_PROVIDER_PRIORITY_APPLICATION)
    box = Gtk.Box(orientation=Gtk.Orientation.VERTICAL, spacing=30, margin=30)
    window.add(box)
    parts = {}
    for label in args.button:
        button = Gtk.Button(label=label)
        def clicked(b):
            emit(event="clicked", label=b.get_label())
            if args.quit_after_click:
                Gtk.main_quit()

        button.connect("clicked", clicked)
        box.pack_start(button, False, False, 0)
        parts[label] = button
    for text in args.label:
        label = Gtk.Label(label=text)
        box.pack_start(label, False, False, 0)
        parts[text] = label
    if args.paint:
        area = painted(args.paint, (400, 90), 40, (20, 60), 0.125 if args.dark else 1.0)
        box.pack_start(area, False, False, 0)
        parts["paint"] = area
    window.set_default_size(500, 200)
    window.connect("destroy", Gtk.main_quit)
    window.show_all()

    def report():
        emit(event="ready", pid=os.getpid(), parts={k: rect(w) for k, w in parts.items()})
        return False

    def add_later(label):
        button = Gtk.Button(label=label)
        box.pack_start(button, False, False, 0)
        button.show()
        GLib.timeout_add(50, lambda: emit(event="added", rect=rect(button)) and False)
        return False

    GLib.timeout_add(300, report)
    if args.later:
        seconds, label = args.later.split(":", 1)
        GLib.timeout_add(int(float(seconds) * 1000), add_later, label)
    Gtk.main()


if __name__ == "__main__":
    main()
