#pragma once

#include <QGuiApplication>
#include <QWheelEvent>
#include <QWidget>
#include <QWindow>
#include <QtTest/qtestspontaneevent.h>

#include <cstdlib>

namespace quillane::ui::wheel {

// Turns the mouse wheel `notches` notches (positive: down the page) with the
// pointer at `at` in `window`, as the desktop delivers it: to the window,
// which hands it to the widget under the pointer and on to its parents
// while they ignore it.
inline void turn(QWidget &window, QPoint at, int notches)
{
    QWindow *handle = window.windowHandle();
    if (!handle) {
        return;
    }
    for (int notch = 0; notch < std::abs(notches); ++notch) {
        QWheelEvent event(QPointF(at), QPointF(window.mapToGlobal(at)), QPoint(), QPoint(0, notches > 0 ? -120 : 120),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        // As the platform delivers it: spontaneous (sendEvent would clear that,
        // and Qt hands a non-spontaneous wheel event to no parent).
        QSpontaneKeyEvent::setSpontaneous(&event);
        QGuiApplication::instance()->notify(handle, &event);
    }
}

} // namespace quillane::ui::wheel
