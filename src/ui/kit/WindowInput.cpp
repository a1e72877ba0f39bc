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
#include <QPointer>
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

constexpr char seenAlongProperty[] = "quillaneSeenAlong";

// Room around a control for its focus ring.
constexpr int ringRoom = 8;

// Scrolls `page` the least that shows `area` (in the page's widget) whole,
// or its top where it is taller than the view. Qt's ensureWidgetVisible
// shows only a text field's cursor: Tab left a field's foot and its ring
// below the view.
void scrollPageTo(QScrollArea *page, const QRect &area)
{
    const QRect wanted = area.adjusted(-ringRoom, -ringRoom, ringRoom, ringRoom);
    const QRect view(QPoint(page->horizontalScrollBar()->value(), page->verticalScrollBar()->value()),
                     page->viewport()->size());
    const auto moved = [](int start, int end, int viewStart, int viewEnd) {
        if (end - start > viewEnd - viewStart || start < viewStart) {
            return start - viewStart;
        }
        return end > viewEnd ? end - viewEnd : 0;
    };
    QScrollBar *vertical = page->verticalScrollBar();
    QScrollBar *horizontal = page->horizontalScrollBar();
    vertical->setValue(vertical->value() + moved(wanted.top(), wanted.bottom(), view.top(), view.bottom()));
    horizontal->setValue(horizontal->value() + moved(wanted.left(), wanted.right(), view.left(), view.right()));
}

// Innermost first, so an outer page scrolls to where an inner one put it.
// What shows along with the control comes into sight with it where both fit
// the view, the control first where they do not.
void scrollIntoSight(QWidget *control, const QList<QWidget *> &along)
{
    for (QWidget *ancestor = control->parentWidget(); ancestor && !ancestor->isWindow();
         ancestor = ancestor->parentWidget()) {
        auto *page = qobject_cast<QScrollArea *>(ancestor);
        if (!page || !page->widget() || !page->widget()->isAncestorOf(control)) {
            continue;
        }
        const QRect own(control->mapTo(page->widget(), QPoint(0, 0)), control->size());
        QRect all = own;
        for (QWidget *part : along) {
            if (part && part->isVisible() && page->widget()->isAncestorOf(part)) {
                all |= QRect(part->mapTo(page->widget(), QPoint(0, 0)), part->size());
            }
        }
        if (all != own) {
            scrollPageTo(page, all);
        }
        scrollPageTo(page, own);
    }
}

QList<QWidget *> seenAlongWith(const QWidget *control)
{
    QList<QWidget *> along;
    for (const QVariant &part : control->property(seenAlongProperty).toList()) {
        if (auto *widget = qobject_cast<QWidget *>(part.value<QPointer<QObject>>().data())) {
            along << widget;
        }
    }
    return along;
}

void keepInSight(QWidget *control, Qt::FocusReason reason)
{
    // A click is made where the control is seen, and a window brought back
    // keeps the page where the user left it.
    if (reason == Qt::MouseFocusReason || reason == Qt::ActiveWindowFocusReason || reason == Qt::PopupFocusReason) {
        return;
    }
    showInSight(control, {});
}

// Runs the layouts waiting to run: a page is laid out one nested layout per
// round of posted events, and what was shown or hidden a moment ago has its
// place only then.
void settleLayouts()
{
    for (int round = 0; round < 8; ++round) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    }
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

void showInSight(QWidget *control, const QList<QWidget *> &along)
{
    QList<QPointer<QWidget>> parts;
    for (QWidget *part : along) {
        parts << part;
    }
    const auto show = [control, parts] {
        QList<QWidget *> shown = seenAlongWith(control);
        for (const QPointer<QWidget> &part : parts) {
            if (part) {
                shown << part.data();
            }
        }
        scrollIntoSight(control, shown);
    };
    show();
    // A page built or changed a moment ago is laid out once the posted
    // layout requests have run: look again then.
    QTimer::singleShot(0, control, [control, show] {
        if (control->hasFocus()) {
            settleLayouts();
            show();
        }
    });
}

void seeAlongWith(QWidget *control, QWidget *part)
{
    QVariantList along = control->property(seenAlongProperty).toList();
    along << QVariant::fromValue(QPointer<QObject>(part));
    control->setProperty(seenAlongProperty, along);
}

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
