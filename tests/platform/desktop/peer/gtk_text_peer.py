#!/usr/bin/python3
# The GTK counterpart of TextPeerMain.cpp, with the same protocol on standard
# input and output. GTK counts accessibility offsets in code points, as AT-SPI
# specifies, where Qt counts UTF-16 units.
#
# --rich: a rich-text editor (a source view, as text editors such as mousepad
# use) instead of a line entry. Text between "**" is set in bold; besides the
# plain text it reports "rich <base64>", the text with its bold runs between
# "**" again, and it takes "undo", its editor's own undo (one step).
# --read-only (with --rich): the view shows its caret and takes no text, as a
# log or a document opened read-only.
#
# --utf16-offsets: a paragraph as an office suite shows it under GTK (as
# LibreOffice Writer does): the toolkit is named "gtk", but its accessible text
# counts offsets in UTF-16 units, and keeps its text in those units, so an
# offset between the two halves of an emoji splits it (the halves then read as
# U+FFFD). "miscount" makes it report one character more than it has, so its
# units cannot be told.
# --document (with --utf16-offsets): a document of such paragraphs, one per
# line of the text set, as an office suite shows it: a selection may reach
# from one paragraph into the next, each paragraph then reports its own part
# of it, and the focus (with the caret) is in the paragraph where the
# selection ends. Keys and a paste replace the whole selection and join the
# paragraphs it spans; a write through the accessibility interface changes
# only the paragraph written to. A paste of several lines makes each line a
# paragraph, the focus in the last, where a line break written through the
# accessibility interface stays inside its paragraph. The text reported is
# the paragraphs' joined by line breaks, a line break inside a paragraph
# reported as U+2028.
#
# "blur <ms>": nothing in the window has the focus for that long, as in a
# window just shown, then the field takes it again.
#
# "slow-place <ms> <n>" (with --utf16-offsets): the next n questions for the
# caret or the selection hold the peer that long before it answers, as a
# loaded machine answers them late; its text is answered at once.
#
# Commands of the line entry besides the protocol's: "late <ms>": every
# insertion, whatever brings it, is applied that much later, after the entry
# has answered, where it was to go; "refuse-inserts <n>": the next n insertions (every one, with
# n < 0) are turned down, as a validator does, while deletions go in.
import base64
import ctypes
import os
import sys
import time

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
gi.require_version("Atk", "1.0")
# Read before GTK starts: GTK takes "--name" out of the arguments as its own.
name = sys.argv[sys.argv.index("--name") + 1] if "--name" in sys.argv else "gtk-text-peer"
rich = "--rich" in sys.argv
utf16 = "--utf16-offsets" in sys.argv
document = utf16 and "--document" in sys.argv
if rich:
    gi.require_version("GtkSource", "4")
    from gi.repository import GtkSource  # noqa: E402
from gi.repository import Atk, Gdk, GLib, GObject, Gtk  # noqa: E402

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


def units_of(text):
    data = text.encode("utf-16-le", "surrogatepass")
    return [int.from_bytes(data[i:i + 2], "little") for i in range(0, len(data), 2)]


def text_of(units):
    return b"".join(u.to_bytes(2, "little") for u in units).decode("utf-16-le", "replace")


class Paragraph(Gtk.EventBox):
    """The office suite's paragraph: text kept in UTF-16 units, offsets in them."""

    __gsignals__ = {"changed": (GObject.SignalFlags.RUN_FIRST, None, ())}

    def __init__(self):
        super().__init__()
        self.units = []
        self.caret = 0
        self.anchor = None
        self.miscount = False
        self.place_delay = 0
        self.late_places = 0
        self.accessible = None
        self.label = Gtk.Label(xalign=0)
        self.add(self.label)
        self.set_can_focus(True)
        self.set_size_request(400, 40)
        self.add_events(Gdk.EventMask.KEY_PRESS_MASK | Gdk.EventMask.BUTTON_PRESS_MASK)

    def do_get_accessible(self):
        if self.accessible is None:
            self.accessible = ParagraphAccessible(self)
        return self.accessible

    def selection(self):
        if self.anchor is None or self.anchor == self.caret:
            return None
        return min(self.anchor, self.caret), max(self.anchor, self.caret)

    def replace(self, start, end, units):
        self.units[start:end] = units
        self.caret = start + len(units)
        self.anchor = None
        self.label.set_text(self.get_text())
        self.emit("changed")

    def type_in(self, text):
        if document and len(paragraphs) > 1 and spanning():
            replace_across(text)
            return
        start, end = self.selection() or (self.caret, self.caret)
        if document and "\n" in text:
            type_lines(self, self.units[:start], text.split("\n"), self.units[end:])
            return
        self.replace(start, end, units_of(text))

    # The few calls the protocol makes of an entry; positions in code points.
    def get_text(self):
        return text_of(self.units)

    def set_text(self, text):
        self.replace(0, len(self.units), units_of(text))

    def set_position(self, position):
        self.caret = len(units_of(self.get_text()[:position]))
        self.anchor = None

    def select_region(self, start, end):
        text = self.get_text()
        self.anchor = len(units_of(text[:start]))
        self.caret = len(units_of(text[:end]))

    def do_key_press_event(self, event):
        ctrl = event.state & Gdk.ModifierType.CONTROL_MASK
        if ctrl and event.keyval in (Gdk.KEY_v, Gdk.KEY_V):
            text = Gtk.Clipboard.get(Gdk.SELECTION_CLIPBOARD).wait_for_text()
            if text:
                self.type_in(text)
            return True
        if event.keyval == Gdk.KEY_BackSpace:
            start, end = self.selection() or (max(0, self.caret - 1), self.caret)
            self.replace(start, end, [])
            return True
        if event.keyval in (Gdk.KEY_Left, Gdk.KEY_Right):
            if event.state & Gdk.ModifierType.SHIFT_MASK:
                self.anchor = self.caret if self.anchor is None else self.anchor
            else:
                self.anchor = None
            step = -1 if event.keyval == Gdk.KEY_Left else 1
            self.caret = max(0, min(len(self.units), self.caret + step))
            return True
        char = Gdk.keyval_to_unicode(event.keyval)
        if char and not ctrl:
            self.type_in(chr(char))
            return True
        return False


class ParagraphAccessible(Atk.Object, Atk.Text, Atk.EditableText):
    def __init__(self, paragraph):
        super().__init__()
        self.paragraph = paragraph
        self.set_role(Atk.Role.PARAGRAPH)

    def do_get_parent(self):
        parent = self.paragraph.get_parent()
        return parent.get_accessible() if parent else None

    def do_get_n_children(self):
        return 0

    def do_get_index_in_parent(self):
        parent = self.paragraph.get_parent()
        return parent.get_children().index(self.paragraph) if parent else -1

    def do_ref_state_set(self):
        states = Atk.StateSet()
        for state in (Atk.StateType.EDITABLE, Atk.StateType.ENABLED, Atk.StateType.FOCUSABLE,
                      Atk.StateType.SENSITIVE, Atk.StateType.SHOWING, Atk.StateType.VISIBLE,
                      Atk.StateType.MULTI_LINE):
            states.add_state(state)
        if self.paragraph.has_focus():
            states.add_state(Atk.StateType.FOCUSED)
        return states

    def clamp(self, offset):
        return max(0, min(len(self.paragraph.units), offset))

    def do_get_character_count(self):
        return len(self.paragraph.units) + (1 if self.paragraph.miscount else 0)

    def do_get_text(self, start, end):
        if end < 0:
            end = len(self.paragraph.units)
        return text_of(self.paragraph.units[self.clamp(start):self.clamp(end)])

    def answer_place_late(self):
        if self.paragraph.late_places > 0:
            self.paragraph.late_places -= 1
            time.sleep(self.paragraph.place_delay)

    def do_get_caret_offset(self):
        self.answer_place_late()
        return self.paragraph.caret

    def do_set_caret_offset(self, offset):
        self.paragraph.caret = self.clamp(offset)
        self.paragraph.anchor = None
        return True

    def do_get_n_selections(self):
        self.answer_place_late()
        return 1 if self.paragraph.selection() else 0

    def do_get_selection(self, selection_num):
        start, end = self.paragraph.selection() or (self.paragraph.caret, self.paragraph.caret)
        return text_of(self.paragraph.units[start:end]), start, end

    def do_set_selection(self, selection_num, start, end):
        self.paragraph.anchor = self.clamp(start)
        self.paragraph.caret = self.clamp(end)
        return True

    def do_add_selection(self, start, end):
        return self.do_set_selection(0, start, end)

    def insert(self, string, position):
        at = self.clamp(position)
        units = units_of(string)
        self.paragraph.replace(at, at, units)
        return at + len(units)

    def do_delete_text(self, start, end):
        self.paragraph.replace(self.clamp(start), self.clamp(end), [])

    def do_set_text_contents(self, string):
        self.paragraph.set_text(string)


def take_insertions_in_c(accessible):
    """PyGObject hands an insertion's in-out position to Python as a bare
    number, not as the int it points to: the call is taken through ctypes."""
    gobject = ctypes.CDLL("libgobject-2.0.so.0")
    atk = ctypes.CDLL("libatk-1.0.so.0")
    gobject.g_type_from_name.restype = ctypes.c_size_t
    gobject.g_type_from_name.argtypes = [ctypes.c_char_p]
    gobject.g_type_class_ref.restype = ctypes.c_void_p
    gobject.g_type_class_ref.argtypes = [ctypes.c_size_t]
    gobject.g_type_interface_peek.restype = ctypes.c_void_p
    gobject.g_type_interface_peek.argtypes = [ctypes.c_void_p, ctypes.c_size_t]
    atk.atk_editable_text_get_type.restype = ctypes.c_size_t
    klass = gobject.g_type_class_ref(gobject.g_type_from_name(ParagraphAccessible.__gtype__.name.encode()))
    interface = gobject.g_type_interface_peek(klass, atk.atk_editable_text_get_type())
    insert_text = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_int, ctypes.POINTER(ctypes.c_int))

    def insert(instance, string, length, position):
        data = ctypes.string_at(string, length) if length >= 0 else ctypes.string_at(string)
        position[0] = accessible.insert(data.decode("utf-8", "replace"), position[0])

    def insert_into(instance, string, length, position):
        data = ctypes.string_at(string, length) if length >= 0 else ctypes.string_at(string)
        position[0] = accessible_at(instance).insert(data.decode("utf-8", "replace"), position[0])

    callback = insert_text(insert_into if document else insert)
    # AtkEditableTextIface: the interface's two type ids, then
    # set_run_attributes, set_text_contents, insert_text, ...
    slots = (ctypes.c_void_p * 5).from_address(interface)
    slots[4] = ctypes.cast(callback, ctypes.c_void_p).value
    return callback


def pointer_of(gobject):
    get = ctypes.pythonapi.PyCapsule_GetPointer
    get.restype = ctypes.c_void_p
    get.argtypes = [ctypes.py_object, ctypes.c_char_p]
    return get(gobject.__gpointer__, None)


def accessible_at(instance):
    for p in paragraphs:
        if pointer_of(p.get_accessible()) == instance:
            return p.get_accessible()
    return paragraphs[0].get_accessible()


def add_paragraph():
    p = Paragraph()
    p.connect("changed", lambda _: report_document())
    paragraphs.append(p)
    document_box.pack_start(p, False, False, 0)
    p.show_all()
    return p


def report_document():
    say("text " + b64("\n".join(p.get_text().replace("\n", "\u2028") for p in paragraphs)))


def spanning():
    return sum(1 for p in paragraphs if p.selection()) > 1


def replace_across(text):
    """Keys over a selection that spans paragraphs: the first keeps its head,
    the words come in, the last gives its tail, and those between go."""
    selected = [i for i, p in enumerate(paragraphs) if p.selection()]
    first, last = paragraphs[selected[0]], paragraphs[selected[-1]]
    head = first.units[:first.selection()[0]]
    tail = last.units[last.selection()[1]:]
    for p in paragraphs[selected[0] + 1:selected[-1] + 1]:
        paragraphs.remove(p)
        p.destroy()
    type_lines(first, head, text.split("\n"), tail)


def type_lines(first, head, lines, tail):
    """The lines typed between `head` and `tail` of paragraph `first`: each
    line after the first begins a paragraph of its own, the focus and the
    caret end after the last."""
    at = paragraphs.index(first)
    first.units = head + units_of(lines[0])
    first.anchor = None
    current = first
    for i, line in enumerate(lines[1:], start=1):
        current.label.set_text(current.get_text())
        current = add_paragraph()
        paragraphs.remove(current)
        paragraphs.insert(at + i, current)
        document_box.reorder_child(current, at + i)
        current.units = units_of(line)
    current.caret = len(current.units)
    current.units = current.units + tail
    current.anchor = None
    current.label.set_text(current.get_text())
    current.grab_focus()
    report_document()


def set_document(text, cursor, start=None, length=0):
    """One paragraph per line; positions count code points of the whole text,
    a line break as one."""
    lines = text.split("\n")
    while len(paragraphs) < len(lines):
        add_paragraph()
    for p in paragraphs[len(lines):]:
        paragraphs.remove(p)
        p.destroy()
    for p, line in zip(paragraphs, lines):
        p.units = units_of(line)
        p.caret = 0
        p.anchor = None
        p.label.set_text(line)
    bounds = (start, start + length) if start is not None and length > 0 else (cursor, cursor)
    begin = 0
    for p, line in zip(paragraphs, lines):
        end = begin + len(line)
        low, high = max(bounds[0], begin), min(bounds[1], end)
        if low <= high and bounds[0] <= end and bounds[1] >= begin:
            p.anchor = len(units_of(line[:low - begin]))
            p.caret = len(units_of(line[:high - begin]))
        if begin <= cursor <= end:
            focused = p
            caret = len(units_of(line[:cursor - begin]))
            if p.selection():
                # The caret is at one end of the selection, the anchor at the other.
                low_units, high_units = p.anchor, p.caret
                p.anchor = high_units if caret == low_units else low_units
            else:
                p.anchor = None
            p.caret = caret
        begin = end + 1
    focused.grab_focus()
    report_document()


if rich:
    field = RichField()
    entry = field.view
    if "--read-only" in sys.argv:
        entry.set_editable(False)
        entry.set_cursor_visible(True)
elif document:
    paragraphs = []
    document_box = Gtk.Box(orientation=Gtk.Orientation.VERTICAL)
    entry = add_paragraph()
    insertion_callback = take_insertions_in_c(entry.get_accessible())
elif utf16:
    entry = Paragraph()
    insertion_callback = take_insertions_in_c(entry.get_accessible())
else:
    entry = Gtk.Entry()
entry.get_accessible().set_name("peer-input")
if document:
    window.add(document_box)
elif filler > 0:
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


late_ms = 0
late_shown = ""
replaying = False
inserts_to_refuse = 0


def refuse_inserts(editable, *args):
    global inserts_to_refuse
    if inserts_to_refuse != 0:
        inserts_to_refuse -= 1 if inserts_to_refuse > 0 else 0
        editable.stop_emission_by_name("insert-text")


def insert_late(editable):
    """An insertion is taken back at once and made again late_ms later, at
    the same place in whatever the text is by then; deletions stay."""
    global late_shown, replaying
    text = editable.get_text()
    before, late_shown = late_shown, text
    grown = len(text) - len(before)
    if replaying or late_ms <= 0 or grown <= 0:
        return
    at = 0
    while at < len(before) and text[at] == before[at]:
        at += 1
    if text[:at] + text[at + grown:] != before:
        return
    inserted = text[at:at + grown]
    replaying = True
    editable.set_text(before)
    editable.set_position(at)
    late_shown = before
    replaying = False

    def apply():
        global replaying
        replaying = True
        editable.insert_text(inserted, min(at, len(editable.get_text())))
        editable.set_position(min(at, len(editable.get_text())) + len(inserted))
        replaying = False
        return False

    GLib.timeout_add(late_ms, apply)


window.connect("key-press-event", on_key)
if rich:
    field.buffer.connect("changed", lambda b: (say("text " + b64(field.get_text())),
                                                say("rich " + b64(field.rich_text()))))
elif document:
    pass
elif utf16:
    entry.connect("changed", lambda e: say("text " + b64(e.get_text())))
else:
    entry.connect("insert-text", refuse_inserts)
    entry.connect("insert-text", refuse_unless_keys)
    entry.connect("changed", insert_late)
    entry.connect("delete-text", refuse_unless_keys)
    if "--capitals" in sys.argv:
        entry.connect("changed", keep_in_capitals)
    entry.connect("changed", lambda e: say("text " + b64(e.get_text())))

pending = b""


def on_input(fd, condition):
    global pending, refusing, kept_selection, late_ms, inserts_to_refuse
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
            if document:
                if len(words) >= 5:
                    set_document(text, int(words[2]), int(words[3]), int(words[4]))
                else:
                    set_document(text, int(words[2]))
            elif rich:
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
        elif words[0] == b"late":
            late_ms = int(words[1])
            say("done")
        elif words[0] == b"refuse-inserts":
            inserts_to_refuse = int(words[1])
            say("done")
        elif words[0] == b"miscount" and utf16:
            entry.miscount = True
            say("done")
        elif words[0] == b"slow-place" and utf16:
            entry.place_delay = int(words[1]) / 1000.0
            entry.late_places = int(words[2])
            say("done")
        elif words[0] == b"undo" and rich:
            if field.buffer.can_undo():
                field.buffer.undo()
            say("done")
        elif words[0] == b"activate":
            window.present()
            entry.grab_focus()
            say("done")
        elif words[0] == b"blur":
            window.set_focus(None)
            GLib.timeout_add(int(words[1]), lambda: entry.grab_focus() and False)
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
