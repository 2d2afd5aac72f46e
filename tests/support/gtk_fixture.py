"""What the GTK window fixtures share: the JSON lines they report on, the
root-window rectangles of their widgets, and a word painted with no
accessible name (only text recognition can find it)."""
import json
import sys

# Files every reported line is also written to (for a program whose output cannot be read).
ALSO_TO = []


def emit(**fields):
    line = json.dumps(fields, ensure_ascii=False) + "\n"
    sys.stdout.write(line)
    sys.stdout.flush()
    for path in ALSO_TO:
        with open(path, "a") as out:
            out.write(line)


def rect(widget):
    origin = widget.get_window().get_origin()
    alloc = widget.get_allocation()
    if widget.get_has_window():
        return [origin.x, origin.y, alloc.width, alloc.height]
    return [origin.x + alloc.x, origin.y + alloc.y, alloc.width, alloc.height]


def painted(word, size, font_size, at, shade):
    """A drawing area of `size` with `word` at `at` in DejaVu Sans: black on
    white when `shade` is 1, else white-ish on that grey."""
    from gi.repository import Gtk

    area = Gtk.DrawingArea()
    area.set_size_request(*size)

    def draw(_w, cr):
        cr.set_source_rgb(shade, shade, shade)
        cr.paint()
        cr.set_source_rgb(1 - shade, 1 - shade, 1 - shade)
        cr.select_font_face("DejaVu Sans")
        cr.set_font_size(font_size)
        cr.move_to(*at)
        cr.show_text(word)
        return False

    area.connect("draw", draw)
    return area
