#pragma once

// How the keyboard moves through a set of choices (a segmented picker, a row
// of presets, a group of option cards), as through a desktop's radio group:
// Tab and Backtab stop once per set, on its chosen option (on the first or
// the last when none is chosen), and the arrow keys go to the option before
// or after and choose it. Without this every option was a stop of Tab, so
// Tab into a set rang its first option and the next Space changed the
// setting.
//
// A set is either the checkable buttons of an exclusive QButtonGroup or the
// buttons marked as options by setAccessibleChoice inside one
// accessibleChoiceGroup; only those that show and can be used count. A row
// of tabs is no such set: each tab is a stop of its own.

#include <QList>

class QAbstractButton;
class QKeyEvent;
class QWidget;

namespace quillane::ui {

// The set `button` belongs to, in order, or nothing when it belongs to none
// (or is the only one of its set that shows).
QList<QAbstractButton *> choiceSetOf(QAbstractButton *button);

// The option of `set` that Tab stops at: the chosen one, else the first
// (the last for Backtab).
QAbstractButton *choiceStopOf(const QList<QAbstractButton *> &set, bool forward);

// Whether `widget` is a stop of Tab by its own focus policy (an option keeps
// its own while a set lends Tab to another of its options).
bool takesTabByItself(const QWidget *widget);

// Takes a key pressed on `focused`: on Tab and Backtab it leaves every set of
// the window one stop (the key itself goes on to Qt), on an arrow inside a
// set it moves to the next option and chooses it. True when the key was used.
bool handleChoiceKey(QWidget *focused, const QKeyEvent &event);

} // namespace quillane::ui
