#!/usr/bin/python3
# The GTK counterpart of TextPeerMain.cpp, with the same protocol on standard
# input and output. GTK counts accessibility offsets in code points, as AT-SPI
# specifies, where Qt counts UTF-16 units.
#
# --rich: a rich-text editor (a source view, as text editors such as mousepad
# use) instead of a line entry. Text between "**" is set in bold; besides the
# plain text it reports "rich <base64>", the text with its bold runs between
# "**" again, and it takes "undo", its editor's own undo (one step).
import base64
import os
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
rich = "--rich" in sys.argv
if rich:
    gi.require_version("GtkSource", "4")
    from gi.repository import GtkSource  # noqa: E402
from gi.repository import Gdk, GLib, Gtk  # noqa: E402

name = sys.argv[sys.argv.index("--name") + 1] if "--name" in sys.argv else "gtk-text-peer"
GLib.set_prgname(name)
Gdk.set_program_class(name)


def say(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


# --filler N: N labels before the entry, a window as crowded as a large
# document's, whose accessibility tree a client must not walk node by node.
filler = int(sys.argv[sys.argv.index("--filler") + 1]) if "--filler" in sys.argv else 0

window = Gtk.Window(title=name)
window.set_default_size(420, 60)


class RichField:
    """A source view behind the few calls the protocol makes of an entry."""

    def __init__(self):
        self.buffer = GtkSource.Buffer()
        self.bold = self.buffer.create_tag("bold", weight=700)
        self.view = GtkSource.View.new_with_buffer(self.buffer)

    def get_text(self):
        return self.buffer.get_text(self.buffer.get_start_iter(), self.buffer.get_end_iter(), True)

    def rich_text(self):
        out = []
        it = self.buffer.get_start_iter()
        while not it.is_end():
            if it.starts_tag(self.bold) or it.ends_tag(self.bold):
                out.append("**")
            out.append(it.get_char())
            it.forward_char()
        if it.ends_tag(self.bold):
            out.append("**")
        return "".join(out)

    def set_rich(self, marked, position, start=None, length=0):
        # Not for the editor's undo: it is where the user's editing starts.
        self.buffer.begin_not_undoable_action()
        self.buffer.set_text("", -1)
        for i, part in enumerate(marked.split("**")):
            end = self.buffer.get_end_iter()
            if i % 2:
                self.buffer.insert_with_tags(end, part, self.bold)
            else:
                self.buffer.insert(end, part)
        self.buffer.end_not_undoable_action()
        self.buffer.place_cursor(self.buffer.get_iter_at_offset(position))
        if start is not None:
            self.buffer.select_range(self.buffer.get_iter_at_offset(start + length),
                                     self.buffer.get_iter_at_offset(start))


if rich:
    field = RichField()
    entry = field.view
else:
    entry = Gtk.Entry()
entry.get_accessible().set_name("peer-input")
if filler > 0:
    # Rows of a hundred, and the labels left hidden: one long box, or laying
    # them all out, makes the start take many seconds. The accessibility tree
    # lists hidden children all the same.
    box = Gtk.Box(orientation=Gtk.Orientation.VERTICAL)
    row = None
    for i in range(filler):
        if i % 100 == 0:
            row = Gtk.Box()
            box.pack_start(row, False, False, 0)
        label = Gtk.Label(label="cell %d" % i)
        label.set_no_show_all(True)
        row.pack_start(label, False, False, 0)
    box.pack_start(entry, False, False, 0)
    window.add(box)
else:
    window.add(entry)
window.connect("destroy", Gtk.main_quit)


# --capitals: the entry keeps its text in capitals, as code and postcode
# fields do. Whatever reaches it (keys, a paste, an accessibility write) is
# turned to upper case before anyone can read it back.
def keep_in_capitals(e):
    text = e.get_text()
    if text != text.upper():
        position = e.get_position()
        e.set_text(text.upper())
        e.set_position(position)


def b64(text):
    return base64.b64encode(text.encode()).decode()


# "refuse": writes through the accessibility interface are ignored until the
# next key press, as a browser's field accepts them and keeps its text and
# selection; keys (a paste among them) go in.
refusing = False
kept_selection = None


def keep_selection():
    if refusing and kept_selection is not None:
        start, end = kept_selection
        entry.select_region(start, end)
    return False


def refuse_unless_keys(editable, *args):
    if refusing:
        editable.stop_emission_by_name("insert-text" if len(args) == 3 else "delete-text")
        # GTK's accessibility write moves the caret to where the text would
        # have gone; the field keeps its selection all the same.
        GLib.idle_add(keep_selection)


def on_key(*args):
    global refusing
    refusing = False
    return False


window.connect("key-press-event", on_key)
if rich:
    field.buffer.connect("changed", lambda b: (say("text " + b64(field.get_text())),
                                                say("rich " + b64(field.rich_text()))))
else:
    entry.connect("insert-text", refuse_unless_keys)
    entry.connect("delete-text", refuse_unless_keys)
    if "--capitals" in sys.argv:
        entry.connect("changed", keep_in_capitals)
    entry.connect("changed", lambda e: say("text " + b64(e.get_text())))

pending = b""


def on_input(fd, condition):
    global pending, refusing, kept_selection
    data = os.read(fd, 4096)
    if not data:
        Gtk.main_quit()
        return False
    pending += data
    while b"\n" in pending:
        line, pending = pending.split(b"\n", 1)
        words = line.strip().split(b" ")
        if words[0] == b"set" and len(words) >= 3:
            refusing = False
            text = base64.b64decode(words[1]).decode()
            if rich:
                if len(words) >= 5:
                    field.set_rich(text, int(words[2]), int(words[3]), int(words[4]))
                else:
                    field.set_rich(text, int(words[2]))
            else:
                entry.set_text(text)
                entry.set_position(int(words[2]))
                if len(words) >= 5:
                    start = int(words[3])
                    entry.select_region(start, start + int(words[4]))
            say("done")
        elif words[0] == b"refuse":
            refusing = True
            if not rich:
                bounds = entry.get_selection_bounds()
                position = entry.get_position()
                kept_selection = (bounds[0], bounds[1]) if bounds else (position, position)
            say("done")
        elif words[0] == b"undo" and rich:
            if field.buffer.can_undo():
                field.buffer.undo()
            say("done")
        elif words[0] == b"activate":
            window.present()
            entry.grab_focus()
            say("done")
        elif words[0] == b"quit":
            Gtk.main_quit()
    return True


GLib.io_add_watch(sys.stdin.fileno(), GLib.IO_IN | GLib.IO_HUP, on_input)
window.show_all()
window.present()
entry.grab_focus()


def announce():
    say("ready %d" % window.get_window().get_xid())
    return False


GLib.idle_add(announce)
Gtk.main()
