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

QWidget *windowOf(const QList<QWidget *> &parts)
{
    for (QWidget *part : parts) {
        if (part) {
            return part->window();
        }
    }
    return nullptr;
}

// Every control of `parts` that takes Tab by its own focus policy (the
// options Tab passes by too), in Tab order, each with its place among the
// stops of Tab: an option shares the place of its set's stop.
QList<std::pair<QWidget *, qsizetype>> placesOf(const QList<QWidget *> &parts, const QList<QWidget *> &stops)
{
    QList<std::pair<QWidget *, qsizetype>> places;
    QWidget *window = windowOf(parts);
    if (!window) {
        return places;
    }
    // The window's focus chain is its Tab order.
    for (QWidget *widget = window->nextInFocusChain(); widget && widget != window;
         widget = widget->nextInFocusChain()) {
        if (!insideAny(parts, widget) || !takesTab(widget)) {
            continue;
        }
        qsizetype place = stops.indexOf(widget);
        if (place < 0) {
            for (QAbstractButton *option : choiceSetOf(qobject_cast<QAbstractButton *>(widget))) {
                place = std::max(place, stops.indexOf(option));
            }
        }
        places.append({widget, std::max<qsizetype>(place, 0)});
    }
    return places;
}

} // namespace

QList<QWidget *> FocusPlace::tabStops(const QList<QWidget *> &parts)
{
    QList<QWidget *> stops;
    QWidget *window = windowOf(parts);
    if (!window) {
        return stops;
    }
    for (QWidget *widget = window->nextInFocusChain(); widget && widget != window;
         widget = widget->nextInFocusChain()) {
        if (insideAny(parts, widget) && isTabStop(widget)) {
            stops << widget;
        }
    }
    return stops;
}

FocusPlace FocusPlace::take(const QList<QWidget *> &parts)
{
    FocusPlace place;
    QWidget *window = windowOf(parts);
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
    // The same control, also where it is an option Tab now passes by (the
    // role the user has just unchosen, which no longer is its set's stop).
    QWidget *again = nullptr;
    qsizetype againPlace = 0;
    if (!m_name.isEmpty() || !m_objectName.isEmpty()) {
        for (const auto &[candidate, place] : placesOf(parts, stops)) {
            if (candidate->objectName() != m_objectName || readAs(candidate) != m_name) {
                continue;
            }
            if (!again || std::abs(place - m_order) < std::abs(againPlace - m_order)) {
                again = candidate;
                againPlace = place;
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
