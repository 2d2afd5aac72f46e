#!/usr/bin/env python3
"""A busy desktop for the text-recognition tests and the grounding benchmark:
--count N GTK windows that look like applications (a bold title, a row of
buttons, a grid of short labels and a paragraph in the toolkit's own small
font), either --layout cascade (WxH each, every next one 30 px further right
and down, stacked in that order) or --layout tile (a grid of WxH windows side
by side). --target WORD paints WORD in a 16 px font, with no accessible name,
at the same place in every window (so only the top window's copy is seen when
cascaded), or with --target-in K in window K alone; --dark K,... draws those
windows light on dark. Every window's words are drawn from a fixed list
(seeded by its index), so runs are alike. Prints one JSON line
{"event": "ready", "pid": PID, "windows": [[x, y, w, h], ...],
"targets": [[x, y, w, h], ...]} in root coordinates once all are shown."""
import argparse
import os
import random

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402

from gtk_fixture import emit, painted, rect  # noqa: E402

WORDS = ("amber basket candle copper desert ember forest garnet harvest island jasper kettle lantern meadow "
         "nickel orchard pepper quartz river saddle timber velvet walnut yellow zenith anchor bridge cobalt "
         "delta engine falls glacier hollow indigo jungle kernel ledger marble needle onyx prairie quiver "
         "ribbon summit tundra umber valley willow").split()
BUTTONS = ["Open", "Share", "Print", "Export", "Close"]


def build(index, args, dark):
    rng = random.Random(index)
    window = Gtk.Window(title="window %d" % index)
    window.set_decorated(False)
    window.set_default_size(args.width, args.height)
    window.set_resizable(False)
    name = "dark" if dark else "light"
    window.set_name(name)
    box = Gtk.Box(orientation=Gtk.Orientation.VERTICAL, spacing=8, margin=14)
    title = Gtk.Label(xalign=0)
    title.set_markup("<b>%s %s</b>" % (rng.choice(WORDS).title(), rng.choice(WORDS).title()))
    box.pack_start(title, False, False, 0)
    buttons = Gtk.Box(spacing=6)
    for label in rng.sample(BUTTONS, 3):
        buttons.pack_start(Gtk.Button(label=label), False, False, 0)
    box.pack_start(buttons, False, False, 0)
    target = None
    if args.target and (args.target_in is None or args.target_in == index):
        target = painted(args.target, (220, 32), 16, (6, 22), 0.14 if dark else 1.0)
        row = Gtk.Box()
        row.pack_start(target, False, False, 0)
        box.pack_start(row, False, False, 0)
    grid = Gtk.Grid(row_spacing=6, column_spacing=18)
    columns = max(1, (args.width - 40) // 150)
    rows = max(1, (args.height - 220) // 30)
    for r in range(min(rows, 14)):
        for c in range(columns):
            grid.attach(Gtk.Label(label=rng.choice(WORDS), xalign=0), c, r, 1, 1)
    box.pack_start(grid, False, False, 0)
    paragraph = Gtk.Label(label=" ".join(rng.choice(WORDS) for _ in range(40)), xalign=0)
    paragraph.set_line_wrap(True)
    paragraph.set_max_width_chars(max(10, args.width // 9))
    box.pack_start(paragraph, False, False, 0)
    window.add(box)
    return window, target


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--count", type=int, default=1)
    parser.add_argument("--layout", choices=["cascade", "tile"], default="cascade")
    parser.add_argument("--width", type=int, default=1200)
    parser.add_argument("--height", type=int, default=800)
    parser.add_argument("--target")
    parser.add_argument("--target-in", type=int)
    parser.add_argument("--dark", default="")
    args = parser.parse_args()
    dark = {int(k) for k in args.dark.split(",") if k}

    css = Gtk.CssProvider()
    css.load_from_data(b"#light { background: #ffffff; } #light label { color: #1e1e1e; } "
                       b"#dark { background: #232323; } #dark label { color: #eeeeee; } "
                       b"* { font-family: 'DejaVu Sans'; }")
    Gtk.StyleContext.add_provider_for_screen(Gdk.Screen.get_default(), css, Gtk.STYLE_PROVIDER_PRIORITY_APPLICATION)

    screen = Gdk.Screen.get_default()
    per_row = max(1, screen.get_width() // args.width)
    shown = []
    for i in range(args.count):
        window, target = build(i, args, i in dark)
        if args.layout == "cascade":
            window.move(30 * i, 30 * i)
        else:
            window.move((i % per_row) * args.width, (i // per_row) * args.height)
        window.connect("destroy", Gtk.main_quit)
        window.show_all()
        shown.append((window, target))

    def report():
        windows = []
        for window, _ in shown:
            x, y = window.get_window().get_origin()[1:]
            windows.append([x, y, window.get_allocated_width(), window.get_allocated_height()])
        targets = [rect(t) for _, t in shown if t is not None]
        emit(event="ready", pid=os.getpid(), windows=windows, targets=targets)
        return False

    GLib.timeout_add(500, report)
    Gtk.main()


if __name__ == "__main__":
    main()
