#!/usr/bin/python3
# The GTK counterpart of TextPeerMain.cpp, with the same protocol on standard
# input and output. GTK counts accessibility offsets in code points, as AT-SPI
# specifies, where Qt counts UTF-16 units.
import base64
import os
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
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


if "--capitals" in sys.argv:
    entry.connect("changed", keep_in_capitals)
entry.connect("changed", lambda e: say("text " + base64.b64encode(e.get_text().encode()).decode()))

pending = b""


def on_input(fd, condition):
    global pending
    data = os.read(fd, 4096)
    if not data:
        Gtk.main_quit()
        return False
    pending += data
    while b"\n" in pending:
        line, pending = pending.split(b"\n", 1)
        words = line.strip().split(b" ")
        if words[0] == b"set" and len(words) >= 3:
            entry.set_text(base64.b64decode(words[1]).decode())
            entry.set_position(int(words[2]))
            if len(words) >= 5:
                start = int(words[3])
                entry.select_region(start, start + int(words[4]))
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
