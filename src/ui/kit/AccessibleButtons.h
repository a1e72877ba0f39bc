#pragma once

// How the buttons of every window answer assistive technology (screen
// readers, voice control) over the desktop's accessibility bus.
//
// Qt offers a checkable button (a switch, a segment, a tab row, a check box)
// only the "Toggle" action, and carries it out by flipping the check mark
// quietly: no clicked(), no idClicked() of its group. Every handler here
// listens to those, so the control would change its look and nothing would
// happen. With these buttons installed, "Toggle" (and "Press") is a click:
// the same signals, the same group behaviour, the same handlers. Every
// option of a set of choices is a place a screen reader can move the focus
// to ("SetFocus"), whether or not Tab stops at it.

#include <optional>

class QAbstractButton;
class QAbstractSlider;
class QLayout;
class QString;
class QWidget;

namespace quillane::ui {

// What a button of a set of choices is to a screen reader: one tab of a tab
// row, or one option of a set (a preset, say) of which one is chosen.
enum class AccessibleChoice { tab, option };

// Marks `button` as such a choice: it then says whether it is the chosen one
// (selected and checked). A checkable button is chosen while it is checked;
// any other while setAccessibleChosen says so.
void setAccessibleChoice(QAbstractButton *button, AccessibleChoice choice);
void setAccessibleChosen(QAbstractButton *button, bool chosen);
// What setAccessibleChoice made of `button`, if anything, and whether it is
// the chosen one.
std::optional<AccessibleChoice> accessibleChoice(const QAbstractButton &button);
bool isAccessibleChosen(const QAbstractButton &button);

// Marks `slider` as one that shows a percentage, `percentPerStep` per step of
// its own: a screen reader is told its value, range and steps in percent and
// hears "60%" as the value's text (its description on the desktop's bus,
// which carries values as numbers only). Right after the slider is made: Qt keeps
// the accessible object it made on the first change a screen reader saw.
void setAccessiblePercent(QAbstractSlider *slider, double percentPerStep);

// Marks `widget` as one of a pair of which one shows at a time (a preset's
// chosen and unchosen looks): a screen reader finds it only while it shows.
void setAccessibleWhileShown(QWidget *widget);

// Marks `chart` (a painted chart) as a chart a screen reader reads by its
// accessible name and description alone: its drawing surface and scroll
// bars are no objects of their own.
void setAccessibleChart(QWidget *chart);

// A widget that holds `choices` (a layout of radio-like buttons, its margins
// set to none) and that a screen reader hears as one group called `name`
// (the heading shown beside it): without it the user hears the options
// without what they choose.
QWidget *accessibleChoiceGroup(const QString &name, QLayout *choices);
// The group made by accessibleChoiceGroup that holds `widget`, if any.
QWidget *accessibleChoiceGroupOf(const QWidget *widget);

// Installs the buttons' accessibility for the whole application, with more
// things a screen reader needs: a label that shows only an icon-font glyph
// is a nameless picture (never read out as a letter), every window is a
// window (not a filler), a plain widget inside a window is a label, a
// grouping or a container by what it holds (never a window frame), a
// nameless empty one (a shadow, a dot) is left out, as is a label that
// shows nothing (a status dot drawn by its style), a checkable button of an exclusive group is a radio
// button, the sliders marked above speak in percent, and the tray panel (a
// popup, which Qt leaves out of the application's windows) is listed among
// the application's windows while it is open. Later calls do nothing. Needs
// the QApplication, and comes before the first window.
void installAccessibleButtons();

} // namespace quillane::ui
