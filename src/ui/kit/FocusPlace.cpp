#include "ui/kit/FocusPlace.h"

#include "ui/kit/ChoiceSets.h"

#include <QAbstractButton>
#include <QWidget>

#include <cstdlib>

namespace quillane::ui {

namespace {

// What a person (and a screen reader) reads the control as.
QString readAs(const QWidget *control)
{
    if (!control->accessibleName().isEmpty()) {
        return control->accessibleName();
    }
    if (const auto *button = qobject_cast<const QAbstractButton *>(control)) {
        return button->text();
    }
    return {};
}

bool insideAny(const QList<QWidget *> &parts, const QWidget *widget)
{
    for (const QWidget *part : parts) {
        if (part && part->isAncestorOf(widget)) {
            return true;
        }
    }
    return false;
}

// A set of choices is one stop, on its chosen option (or the option that
// has the focus).
bool isChoiceStop(QWidget *widget)
{
    auto *button = qobject_cast<QAbstractButton *>(widget);
    const QList<QAbstractButton *> set = choiceSetOf(button);
    return set.isEmpty() || button->hasFocus() || choiceStopOf(set, true) == button;
}

} // namespace

QList<QWidget *> FocusPlace::tabStops(const QList<QWidget *> &parts)
{
    QList<QWidget *> stops;
    QWidget *window = nullptr;
    for (QWidget *part : parts) {
        if (part) {
            window = part->window();
            break;
        }
    }
    if (!window) {
        return stops;
    }
    // The window's focus chain is its Tab order.
    for (QWidget *widget = window->nextInFocusChain(); widget && widget != window;
         widget = widget->nextInFocusChain()) {
        if (takesTabByItself(widget) && widget->isEnabled() && widget->isVisibleTo(window) && insideAny(parts, widget)
            && isChoiceStop(widget)) {
            stops << widget;
        }
    }
    return stops;
}

FocusPlace FocusPlace::take(const QList<QWidget *> &parts)
{
    FocusPlace place;
    QWidget *window = nullptr;
    for (QWidget *part : parts) {
        if (part) {
            window = part->window();
            break;
        }
    }
    QWidget *focused = window ? window->focusWidget() : nullptr;
    if (!focused || !insideAny(parts, focused)) {
        return place;
    }
    const QList<QWidget *> stops = tabStops(parts);
    place.m_order = stops.indexOf(focused);
    if (place.m_order < 0) {
        // A control the program focused that Tab passes by: its place is
        // that of the next stop after it.
        place.m_order = 0;
        for (QWidget *widget = focused->nextInFocusChain(); widget && widget != focused;
             widget = widget->nextInFocusChain()) {
            if (const qsizetype at = stops.indexOf(widget); at >= 0) {
                place.m_order = at;
                break;
            }
        }
    }
    place.m_objectName = focused->objectName();
    place.m_name = readAs(focused);
    focused->clearFocus();
    return place;
}

bool FocusPlace::giveBack(const QList<QWidget *> &parts, Qt::FocusReason reason) const
{
    if (!held()) {
        return false;
    }
    const QList<QWidget *> stops = tabStops(parts);
    if (stops.isEmpty()) {
        return false;
    }
    QWidget *again = nullptr;
    if (!m_name.isEmpty() || !m_objectName.isEmpty()) {
        for (qsizetype at = 0; at < stops.size(); ++at) {
            QWidget *candidate = stops.at(at);
            if (candidate->objectName() != m_objectName || readAs(candidate) != m_name) {
                continue;
            }
            if (!again || std::abs(at - m_order) < std::abs(stops.indexOf(again) - m_order)) {
                again = candidate;
            }
        }
    }
    if (!again) {
        again = stops.at(std::min(m_order, stops.size() - 1));
    }
    again->setFocus(reason);
    return true;
}

} // namespace quillane::ui
