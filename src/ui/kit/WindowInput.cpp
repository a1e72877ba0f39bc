#include "ui/kit/WindowInput.h"

#include "ui/kit/ChoiceSets.h"
#include "ui/kit/FocusRing.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QWidget>

namespace quillane::ui {

namespace {

// A control whose value the wheel turns.
bool turnsWithWheel(const QObject *object)
{
    if (qobject_cast<const QScrollBar *>(object)) {
        return false;
    }
    return qobject_cast<const QAbstractSlider *>(object) || qobject_cast<const QComboBox *>(object)
        || qobject_cast<const QAbstractSpinBox *>(object);
}

bool insideScrolledPage(const QWidget *widget)
{
    for (const QWidget *ancestor = widget->parentWidget(); ancestor; ancestor = ancestor->parentWidget()) {
        if (qobject_cast<const QAbstractScrollArea *>(ancestor)) {
            return true;
        }
        if (ancestor->isWindow()) {
            return false;
        }
    }
    return false;
}

// Qt gives the focus to a control whose policy includes the wheel before the
// wheel event reaches it: such controls take the focus from a click or Tab
// only, so the wheel never moves the keyboard's place.
void keepFocusFromWheel(QWidget *widget)
{
    if (turnsWithWheel(widget) && widget->focusPolicy() == Qt::WheelFocus) {
        widget->setFocusPolicy(Qt::StrongFocus);
    }
}

// Innermost first, so an outer page scrolls to where an inner one put it.
void scrollIntoSight(QWidget *control)
{
    for (QWidget *ancestor = control->parentWidget(); ancestor && !ancestor->isWindow();
         ancestor = ancestor->parentWidget()) {
        auto *page = qobject_cast<QScrollArea *>(ancestor);
        if (page && page->widget() && page->widget()->isAncestorOf(control)) {
            page->ensureWidgetVisible(control, 8, 8);
        }
    }
}

void keepInSight(QWidget *control, Qt::FocusReason reason)
{
    // A click is made where the control is seen, and a window brought back
    // keeps the page where the user left it.
    if (reason == Qt::MouseFocusReason || reason == Qt::ActiveWindowFocusReason || reason == Qt::PopupFocusReason) {
        return;
    }
    scrollIntoSight(control);
    // A page built a moment ago is laid out once the posted layout requests
    // have run: look again then.
    QTimer::singleShot(0, control, [control] {
        if (control->hasFocus()) {
            scrollIntoSight(control);
        }
    });
}

class WindowInputFilter final : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        switch (event->type()) {
        case QEvent::Polish:
            if (watched->isWidgetType()) {
                keepFocusFromWheel(static_cast<QWidget *>(watched));
            }
            return false;
        case QEvent::Wheel:
            return passWheelToPage(watched, event);
        case QEvent::KeyPress:
            if (watched != QApplication::focusWidget()) {
                return false;
            }
            return pressFocusedButton(watched, static_cast<QKeyEvent *>(event))
                || handleChoiceKey(static_cast<QWidget *>(watched), *static_cast<QKeyEvent *>(event));
        case QEvent::FocusIn:
            if (watched->isWidgetType()) {
                keepInSight(static_cast<QWidget *>(watched), static_cast<QFocusEvent *>(event)->reason());
            }
            return false;
        default:
            return false;
        }
    }

private:
    static bool passWheelToPage(QObject *watched, QEvent *event)
    {
        if (!turnsWithWheel(watched)) {
            return false;
        }
        if (!insideScrolledPage(static_cast<QWidget *>(watched))) {
            return false;
        }
        // Ignored and consumed: Qt hands an ignored wheel event on to the
        // control's parents, up to the page's scroll area.
        event->ignore();
        return true;
    }

    static bool pressFocusedButton(QObject *watched, QKeyEvent *event)
    {
        if (event->key() != Qt::Key_Return && event->key() != Qt::Key_Enter) {
            return false;
        }
        if ((event->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier || event->isAutoRepeat()) {
            return false;
        }
        auto *button = qobject_cast<QAbstractButton *>(watched);
        if (!button || button != QApplication::focusWidget() || !button->isEnabled() || !button->isVisible()) {
            return false;
        }
        button->click();
        return true;
    }
};

} // namespace

void installWindowInput()
{
    static WindowInputFilter *filter = nullptr;
    if (filter) {
        return;
    }
    // A keyboard user sees where the keys go.
    installFocusRings();
    filter = new WindowInputFilter(QCoreApplication::instance());
    QCoreApplication::instance()->installEventFilter(filter);
    // Widgets polished before the filter came.
    for (QWidget *widget : QApplication::allWidgets()) {
        keepFocusFromWheel(widget);
    }
}

} // namespace quillane::ui
