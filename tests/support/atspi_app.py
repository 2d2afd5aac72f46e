#!/usr/bin/env python3
"""Reads one running program's accessibility tree over AT-SPI, for the real-app
runs that cannot use the test driver (a page whose test session ended with its
web process, a GTK file dialog the driver would answer itself).

  atspi_app.py PID nodes          one JSON line: every node as [role, name, text, x, y, width, height]
  atspi_app.py PID press NAME     performs the first action of the first node named NAME; prints true or false

Coordinates are the screen's. Exits 2 when no program with that process id is
on the accessibility bus."""
import json
import sys

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

MAX_DEPTH = 80


def application(pid):
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        try:
            if app is not None and app.get_process_id() == pid:
                return app
        except gi.repository.GLib.Error:
            continue
    return None


def walk(node, depth=0):
    if node is None or depth > MAX_DEPTH:
        return
    yield node
    try:
        count = node.get_child_count()
    except gi.repository.GLib.Error:
        return
    for i in range(count):
        try:
            child = node.get_child_at_index(i)
        except gi.repository.GLib.Error:
            continue
        yield from walk(child, depth + 1)


def describe(node):
    try:
        role = node.get_role_name() or ""
        name = node.get_name() or ""
    except gi.repository.GLib.Error:
        return None
    try:
        interfaces = node.get_interfaces()
    except gi.repository.GLib.Error:
        interfaces = []
    text = ""
    box = [0, 0, 0, 0]
    try:
        if "Text" in interfaces:
            text = Atspi.Text.get_text(node, 0, -1) or ""
        if "Component" in interfaces:
            extents = Atspi.Component.get_extents(node, Atspi.CoordType.SCREEN)
            box = [extents.x, extents.y, extents.width, extents.height]
    except gi.repository.GLib.Error:
        pass
    return [role, name, text] + box


def main():
    pid, command = int(sys.argv[1]), sys.argv[2]
    app = application(pid)
    if app is None:
        sys.exit(2)
    if command == "nodes":
        print(json.dumps([d for d in (describe(n) for n in walk(app)) if d is not None], ensure_ascii=False))
    elif command == "press":
        for node in walk(app):
            try:
                if node.get_name() == sys.argv[3] and "Action" in node.get_interfaces():
                    print(json.dumps(bool(Atspi.Action.do_action(node, 0))))
                    return
            except gi.repository.GLib.Error:
                continue
        print("false")


if __name__ == "__main__":
    main()
