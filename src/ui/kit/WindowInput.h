#pragma once

// How every window takes the mouse wheel and the Return key.
//
// The wheel: over a slider, a picker (combo box) or a spin box inside a
// scrolled page, the wheel always scrolls the page; such a control changes
// only by dragging, clicking or the keyboard. Scrolling down a long page must
// never change a setting that happens to pass under the pointer, and a
// control clicked a moment before (its handle, without moving it) is no
// exception: the user meant the page.
//
// Return and Enter press the focused button, as Space does; without this Qt
// presses a button on Return only when it is a dialog's default.
//
// A set of choices is one stop of Tab, on its chosen option, and the arrows
// move among its options (ChoiceSets.h).
//
// The keyboard's place is always in sight: a control that takes the focus
// other than by a click is scrolled into view in every scrolled page around
// it. Qt does so only for Tab between two controls of the same page; Tab
// from a sidebar into a page scrolled down, or a control the window focuses
// itself (a new stage's first, the one after a rebuild), stayed out of view.

#include <QList>

class QWidget;

namespace quillane::ui {

// Scrolls every scrolled page around `control` so that the control shows
// whole, ring and all, with `along` and what seeAlongWith named beside it
// where they fit the view (the control first where they do not); again once
// the page's waiting layouts have run, while the control has the focus.
void showInSight(QWidget *control, const QList<QWidget *> &along);

// Names `part` (the line under a progress bar, say) as what the user must
// see whenever `control` takes the keyboard's focus.
void seeAlongWith(QWidget *control, QWidget *part);

// Installs both for the whole application; later calls do nothing. Needs the
// QApplication. Every window's scaffold calls it, so a window works the same
// however it was opened.
void installWindowInput();

} // namespace quillane::ui
