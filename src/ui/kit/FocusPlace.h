#pragma once

// Where the keyboard focus was in a part of a window that is built anew (a
// stage, a tab's page), so that it comes back to the same control in the new
// part, or else to the control that now stands where it stood. Without it
// the focus went with the deleted control to the window's first control (a
// sidebar), or nowhere.

#include <QList>
#include <QString>
#include <Qt>

class QWidget;

namespace quillane::ui {

class FocusPlace {
public:
    // Notes the control of `parts` that holds its window's focus (also while
    // another window, a dialog over it, is active) and takes the focus from
    // it, so that deleting it hands the focus to no other control. Holds
    // nothing when the focus is elsewhere.
    static FocusPlace take(const QList<QWidget *> &parts);

    bool held() const { return m_order >= 0; }

    // Focuses the same control among the new `parts` (its object name and
    // what it reads as, the nearest such to its old place in the Tab order;
    // an option Tab passes by counts too), else the one at its old place in
    // the Tab order, else the last. Returns whether a control took the focus.
    bool giveBack(const QList<QWidget *> &parts, Qt::FocusReason reason = Qt::OtherFocusReason) const;

    // The controls of `parts` that Tab stops at, in Tab order (a set of
    // choices once: at its option that has the focus, else at its stop).
    static QList<QWidget *> tabStops(const QList<QWidget *> &parts);

private:
    QString m_objectName;
    QString m_name;
    qsizetype m_order = -1;
};

} // namespace quillane::ui
