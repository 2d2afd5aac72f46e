#!/usr/bin/env python3
"""A small window program for the real-app runs: one "Rename photos" button
that writes renamed.txt in the folder it started in. It prints a line to
stdout and one to stderr every 100 ms and dies on a closed pipe, as a C
program would, so it lives on only where its output goes somewhere. Its
events go to events.jsonl beside it (it is started where its output cannot be
read): {"event": "ready", "pid": PID, "button": [x, y, w, h]} once shown, and
{"event": "clicked"} per press; printed holds the number of lines printed."""
import json
import os
import signal
import sys

import gi

gi.require_version("Gtk", "3.0")
from gi.repository import GLib, Gtk  # noqa: E402

signal.signal(signal.SIGPIPE, signal.SIG_DFL)


def emit(**fields):
    with open("events.jsonl", "a") as out:
        out.write(json.dumps(fields) + "\n")


def main():
    window = Gtk.Window(title="Photo renamer")
    window.set_decorated(False)
    window.move(1400, 100)
    window.set_default_size(400, 150)
    button = Gtk.Button(label="Rename photos")
    window.add(button)

    def clicked(_b):
        with open("renamed.txt", "w") as out:
            out.write("renamed 3 photos\n")
        emit(event="clicked")

    button.connect("clicked", clicked)
    window.connect("destroy", Gtk.main_quit)
    window.show_all()

    printed = [0]

    def tick():
        printed[0] += 1
        print("working", printed[0], flush=True)
        print("still here", printed[0], file=sys.stderr, flush=True)
        with open("printed.tmp", "w") as out:
            out.write(str(printed[0]))
        os.replace("printed.tmp", "printed")
        return True

    def report():
        origin = button.get_window().get_origin()
        alloc = button.get_allocation()
        emit(event="ready", pid=os.getpid(), button=[origin.x + alloc.x, origin.y + alloc.y, alloc.width, alloc.height])
        return False

    GLib.timeout_add(100, tick)
    GLib.timeout_add(300, report)
    Gtk.main()


if __name__ == "__main__":
    main()
