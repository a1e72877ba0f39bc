#pragma once

// How the keyboard moves through a set of choices (a segmented picker, a row
// of presets, a group of option cards), as through a desktop's radio group:
// Tab and Backtab stop once per set, on its chosen option (on the first or
// the last when none is chosen), and the arrow keys go to the option before
// or after and choose it. Without this every option was a stop of Tab, so
// Tab into a set rang its first option and the next Space changed the
// setting.
//
// A set whose choice costs something (a model of gigabytes to download) is
// chosen only by a press: there the arrows move along the options without
// choosing, and Space, Return or a click chooses.
//
// A set is either the checkable buttons of an exclusive QButtonGroup or the
// buttons marked as options by setAccessibleChoice inside one
// accessibleChoiceGroup; only those that show and can be used count. A row
// of tabs is no such set: each tab is a stop of its own.
//
// Nothing here changes a focus policy: Tab passes by the options that are
// not their set's stop as the set decides on each key, and a screen reader
// moves to any option (each stays focusable, with its SetFocus action, also
// where Qt takes Tab from all but the checked button of an exclusive group).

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

// Marks the set held by `group` (made by accessibleChoiceGroup) as one that
// only a press chooses.
void setChosenByPressOnly(QWidget *group);

// Whether Qt's Tab would stop at `widget` by the widget's own focus policy:
// it takes Tab, shows and can be used.
bool takesTab(const QWidget *widget);

// Whether Tab stops at `widget`: it takes Tab and, as an option of a set,
// is the one its set stops at (the option that has its window's focus,
// while one has it).
bool isTabStop(QWidget *widget, bool forward = true);

// Takes a key pressed on `focused`: Tab and Backtab go to the next stop as
// isTabStop counts them (passing the options of the set they leave); an
// arrow inside a set goes to the next option and chooses it, unless the set
// is chosen only by a press. True when the key was used.
bool handleChoiceKey(QWidget *focused, const QKeyEvent &event);

} // namespace quillane::ui
