#pragma once

// A keyboard walk through a window: after each key, exactly one control of
// the window has the focus, lies wholly inside what the window shows of it
// (inside every scrolled page's view around it, not under a banner or a
// footer beside that view) and shows a ring a person can see; Tab into a set
// of choices lands on its chosen option. The pictures
// of each step go to <build>/screenshots/<area>/.

#include "PictureContrast.h"

#include <QAccessible>
#include <QApplication>
#include <QDir>
#include <QRegularExpression>
#include <QTest>
#include <QWidget>

#include <algorithm>
#include <functional>
#include <string>

namespace quillane::ui::focuswalk {

inline QString describe(const QWidget *control)
{
    if (!control) {
        return QStringLiteral("nothing");
    }
    QString name = control->accessibleName();
    if (name.isEmpty()) {
        if (const auto *button = qobject_cast<const QAbstractButton *>(control)) {
            name = button->text();
        }
    }
    return QStringLiteral("%1 \"%2\" (%3)")
        .arg(QString::fromLatin1(control->metaObject()->className()), name, control->objectName());
}

// Where `control` lies in its window, and the part of the window in which it
// can be seen: the window less whatever each of its ancestors (a scrolled
// page's view above all) cuts away.
inline QRect placeInWindow(const QWidget *control)
{
    const QWidget *window = control->window();
    return {control->mapTo(window, QPoint(0, 0)), control->size()};
}

inline QRect seenPartOfWindow(const QWidget *control)
{
    const QWidget *window = control->window();
    QRect seen = window->rect();
    for (const QWidget *up = control->parentWidget(); up && up != window; up = up->parentWidget()) {
        seen &= QRect(up->mapTo(window, QPoint(0, 0)), up->size());
    }
    return seen;
}

// How many pixels the ring of the focused control changes, read off the
// window's picture around it: as it is now, then with the focus taken away
// for a moment (and given back as it was).
inline int ringPixelsOfFocused(QWidget *control)
{
    QWidget *window = control->window();
    const QRect around = placeInWindow(control).adjusted(-4, -4, 4, 4) & window->rect();
    const QImage ringed = window->grab(around).toImage();
    // A control that rings only the keyboard's focus notes how it came.
    const QVariant keyboard = control->property("quillaneKeyboardFocus");
    control->clearFocus();
    QApplication::processEvents();
    const QImage plain = window->grab(around).toImage();
    control->setFocus(Qt::TabFocusReason);
    if (keyboard.isValid()) {
        control->setProperty("quillaneKeyboardFocus", keyboard);
    }
    control->update();
    QApplication::processEvents();
    return pictures::ringPixels(plain, ringed);
}

// Empty when the focus in `window` is seen; else what is wrong with it.
inline std::string focusFault(QWidget *window)
{
    QApplication::processEvents();
    QWidget *focused = QApplication::focusWidget();
    if (!focused) {
        return "nothing has the focus";
    }
    if (focused->window() != window) {
        return "the focus is in another window, on " + describe(focused).toStdString();
    }
    if (focused == window) {
        return "the window itself has the focus, no control";
    }
    const QString name = describe(focused);
    if (!focused->isVisible()) {
        return name.toStdString() + " has the focus unseen";
    }
    const QRect place = placeInWindow(focused);
    const QRect seen = seenPartOfWindow(focused);
    if (!seen.contains(place)) {
        return QStringLiteral("%1 at y %2 to %3, x %4 to %5 lies outside the part of the window it shows in "
                              "(y %6 to %7, x %8 to %9)")
            .arg(name)
            .arg(place.top())
            .arg(place.bottom())
            .arg(place.left())
            .arg(place.right())
            .arg(seen.top())
            .arg(seen.bottom())
            .arg(seen.left())
            .arg(seen.right())
            .toStdString();
    }
    // A ring all round changes at least the control's width and height in
    // pixels; a check box rings its label, which may be shorter.
    const int ring = ringPixelsOfFocused(focused);
    if (ring < std::min(focused->width() + focused->height(), 60)) {
        return QStringLiteral("%1 shows no ring (%2 pixels changed)").arg(name).arg(ring).toStdString();
    }
    return {};
}

// Empty when Tab left the focus on the chosen option of a set of choices,
// or on no option; else what is wrong. The set is what a screen reader hears
// as one: the radio buttons beside the focused one in the accessibility tree.
inline std::string choiceFault()
{
    QWidget *focused = QApplication::focusWidget();
    QAccessibleInterface *node = focused ? QAccessible::queryAccessibleInterface(focused) : nullptr;
    if (!node || node->role() != QAccessible::RadioButton || node->state().checked || !node->parent()) {
        return {};
    }
    QAccessibleInterface *parent = node->parent();
    for (int index = 0; index < parent->childCount(); ++index) {
        QAccessibleInterface *sibling = parent->child(index);
        if (sibling && sibling->role() == QAccessible::RadioButton && sibling->state().checked
            && !sibling->state().invisible) {
            return QStringLiteral("Tab rang %1, not the chosen \"%2\"")
                .arg(describe(focused), sibling->text(QAccessible::Name))
                .toStdString();
        }
    }
    return {};
}

// What the focused control reads as, empty when nothing has the focus.
inline QString focusedName()
{
    QWidget *focused = QApplication::focusWidget();
    return focused ? focused->accessibleName() : QString();
}

// The window's picture at <build>/screenshots/<area>/<state>.png. (The
// helper of the other window tests lives in a namespace some of them
// cannot take in.)
inline void savePicture(QWidget &window, const QString &area, const QString &state)
{
    const QString root = qEnvironmentVariable("QUILLANE_SCREENSHOT_DIR");
    if (root.isEmpty()) {
        return;
    }
    const QString folder = QDir(root).filePath(area);
    QDir().mkpath(folder);
    window.grab().save(QDir(folder).filePath(state + QStringLiteral(".png")));
}

// A walk's steps, each checked and pictured as `<area>/<prefix>-<n>-<what>`.
class Walk {
public:
    Walk(QWidget *window, QString area, QString prefix)
        : m_window(window)
        , m_area(std::move(area))
        , m_prefix(std::move(prefix))
    {
    }

    // Presses `key` on the focused control (or the window), lets the window
    // settle, and returns what is wrong with the focus then.
    std::string press(Qt::Key key, const QString &what, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QWidget *target = QApplication::focusWidget() ? QApplication::focusWidget() : m_window;
        QTest::keyClick(target, key, modifiers);
        std::string fault = check(what);
        if (key == Qt::Key_Tab || key == Qt::Key_Backtab) {
            if (const std::string choice = choiceFault(); !choice.empty()) {
                fault += (fault.empty() ? what.toStdString() + ": " : std::string("; ")) + choice;
            }
        }
        return fault;
    }

    // The focus after something else the step did.
    std::string check(const QString &what)
    {
        for (int round = 0; round < 3; ++round) {
            QApplication::processEvents();
        }
        const std::string fault = focusFault(m_window);
        QString file = what.toLower();
        file.replace(QRegularExpression(QStringLiteral("[^a-z0-9]+")), QStringLiteral("-"));
        savePicture(*m_window, m_area,
                    QStringLiteral("%1-%2-%3").arg(m_prefix).arg(++m_step, 2, 10, QLatin1Char('0')).arg(file));
        return fault.empty() ? fault : what.toStdString() + ": " + fault;
    }

    // Tab from control to control until the focus comes back to where it
    // started (or `most` steps), checking each; returns the faults, one a
    // line, and the names of the controls reached.
    std::string tabRound(const QString &what, QStringList *reached = nullptr, int most = 80)
    {
        std::string faults;
        QWidget *start = QApplication::focusWidget();
        for (int step = 0; step < most; ++step) {
            if (std::string fault = press(Qt::Key_Tab, what); !fault.empty()) {
                faults += fault + "\n";
            }
            QWidget *now = QApplication::focusWidget();
            if (reached) {
                *reached << describe(now);
            }
            if (!now || now == start) {
                break;
            }
        }
        return faults;
    }

    // Keeps what a step found wrong (nothing when it found nothing).
    void note(const std::string &fault)
    {
        if (!fault.empty()) {
            m_faults += fault + "\n";
        }
    }
    // Every fault noted, one a line.
    const std::string &faults() const { return m_faults; }

    // Tab until a control inside the one named `objectName` has the focus.
    std::string tabInto(const QString &objectName, int most = 60)
    {
        std::string faults;
        for (int step = 0; step < most; ++step) {
            if (QWidget *now = QApplication::focusWidget();
                now && now->parentWidget() && now->parentWidget()->objectName() == objectName) {
                return faults;
            }
            if (std::string fault = press(Qt::Key_Tab, QStringLiteral("tab-into-") + objectName); !fault.empty()) {
                faults += fault + "\n";
            }
        }
        return faults + "Tab never reached " + objectName.toStdString() + "\n";
    }

    // Tab until the control read as `name` has the focus, checking each stop.
    std::string tabTo(const QString &name, int most = 60)
    {
        std::string faults;
        for (int step = 0; step < most; ++step) {
            if (QWidget *now = QApplication::focusWidget(); now
                && (now->accessibleName() == name
                    || (qobject_cast<QAbstractButton *>(now) && static_cast<QAbstractButton *>(now)->text() == name))) {
                return faults;
            }
            if (std::string fault = press(Qt::Key_Tab, QStringLiteral("tab-to-") + name); !fault.empty()) {
                faults += fault + "\n";
            }
        }
        return faults + "Tab never reached \"" + name.toStdString() + "\"\n";
    }

private:
    QWidget *m_window;
    QString m_area;
    QString m_prefix;
    int m_step = 0;
    std::string m_faults;
};

} // namespace quillane::ui::focuswalk
