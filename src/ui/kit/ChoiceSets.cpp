#include "ui/kit/ChoiceSets.h"

#include "ui/kit/AccessibleButtons.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QButtonGroup>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTextEdit>
#include <QWidget>

namespace quillane::ui {

namespace {

constexpr char chosenByPressOnlyProperty[] = "quillaneChosenByPressOnly";

bool counts(const QAbstractButton *button)
{
    return button->isEnabled() && button->isVisibleTo(button->window());
}

QWidget *deepestFocusProxy(QWidget *widget)
{
    while (widget && widget->focusProxy()) {
        widget = widget->focusProxy();
    }
    return widget;
}

// A control that keeps Tab for itself (a text area that types it, a table
// that moves between its cells with it): Qt moves no focus from it.
bool keepsTab(const QWidget *widget)
{
    if (const auto *area = qobject_cast<const QPlainTextEdit *>(widget)) {
        return !area->tabChangesFocus() && !area->isReadOnly();
    }
    if (const auto *area = qobject_cast<const QTextEdit *>(widget)) {
        return !area->tabChangesFocus() && !area->isReadOnly();
    }
    if (const auto *view = qobject_cast<const QAbstractItemView *>(widget)) {
        return view->tabKeyNavigation();
    }
    return false;
}

// Whether Qt's own Tab from `focused` counts `candidate` (as Qt's focus
// chain walk does: a control reached through its focus proxy counts when it
// is no part of the control Tab leaves, nor that control itself).
bool qtTakes(QWidget *candidate, QWidget *focused, bool forward)
{
    if (!takesTab(candidate)) {
        return false;
    }
    QWidget *proxy = candidate->focusProxy() ? deepestFocusProxy(candidate) : nullptr;
    if (proxy) {
        if (proxy == focused || (forward ? proxy->isAncestorOf(candidate) : candidate->isAncestorOf(proxy))) {
            return false;
        }
    }
    return true;
}

// The control Tab goes to from `focused`: Qt's own choice (`setsCount`
// false) or the one that passes by every option that is not its set's stop.
QWidget *nextStop(QWidget *focused, bool forward, bool setsCount)
{
    QWidget *window = focused->window();
    for (QWidget *widget = forward ? focused->nextInFocusChain() : focused->previousInFocusChain();
         widget && widget != focused; widget = forward ? widget->nextInFocusChain() : widget->previousInFocusChain()) {
        if (widget->window() != window || !qtTakes(widget, focused, forward)) {
            continue;
        }
        if (!setsCount || isTabStop(widget, forward)) {
            return widget;
        }
    }
    return nullptr;
}

bool moveByTab(QWidget *focused, const QKeyEvent &event)
{
    const Qt::KeyboardModifiers modifiers = event.modifiers() & ~Qt::KeypadModifier;
    if ((modifiers & ~Qt::ShiftModifier) != Qt::NoModifier || keepsTab(focused)) {
        return false;
    }
    const bool forward = event.key() == Qt::Key_Tab && modifiers == Qt::NoModifier;
    QWidget *own = nextStop(focused, forward, false);
    QWidget *stop = nextStop(focused, forward, true);
    // Where no set is in the way, Qt moves the focus itself.
    if (!stop || stop == own) {
        return false;
    }
    stop->setFocus(forward ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
}

bool chosenByPressOnly(const QAbstractButton *option)
{
    const QWidget *group = accessibleChoiceGroupOf(option);
    return group && group->property(chosenByPressOnlyProperty).toBool();
}

} // namespace

QList<QAbstractButton *> choiceSetOf(QAbstractButton *button)
{
    QList<QAbstractButton *> set;
    if (!button) {
        return set;
    }
    const std::optional<AccessibleChoice> choice = accessibleChoice(*button);
    if (choice == AccessibleChoice::tab) {
        return set;
    }
    if (choice == AccessibleChoice::option) {
        QWidget *group = accessibleChoiceGroupOf(button);
        if (!group) {
            return set;
        }
        for (QAbstractButton *member : group->findChildren<QAbstractButton *>()) {
            if (accessibleChoice(*member) == AccessibleChoice::option && accessibleChoiceGroupOf(member) == group) {
                set << member;
            }
        }
    } else if (button->isCheckable() && button->group() && button->group()->exclusive()) {
        set = button->group()->buttons();
    }
    set.removeIf([](QAbstractButton *member) { return !counts(member); });
    if (set.size() < 2 || !set.contains(button)) {
        return {};
    }
    return set;
}

QAbstractButton *choiceStopOf(const QList<QAbstractButton *> &set, bool forward)
{
    for (QAbstractButton *option : set) {
        if (isAccessibleChosen(*option)) {
            return option;
        }
    }
    if (set.isEmpty()) {
        return nullptr;
    }
    return forward ? set.first() : set.last();
}

void setChosenByPressOnly(QWidget *group)
{
    group->setProperty(chosenByPressOnlyProperty, true);
}

bool takesTab(const QWidget *widget)
{
    const QWidget *holder = widget;
    while (holder->focusProxy()) {
        holder = holder->focusProxy();
    }
    return (holder->focusPolicy() & Qt::TabFocus) == Qt::TabFocus && holder->isEnabled() && widget->isEnabled()
        && widget->isVisibleTo(widget->window());
}

bool isTabStop(QWidget *widget, bool forward)
{
    if (!takesTab(widget)) {
        return false;
    }
    auto *option = qobject_cast<QAbstractButton *>(widget);
    const QList<QAbstractButton *> set = choiceSetOf(option);
    if (set.isEmpty()) {
        return true;
    }
    // One stop a set: where the keyboard is in it, else its chosen option.
    QWidget *focused = widget->window()->focusWidget();
    for (QAbstractButton *member : set) {
        if (member == focused) {
            return member == option;
        }
    }
    return choiceStopOf(set, forward) == option;
}

bool handleChoiceKey(QWidget *focused, const QKeyEvent &event)
{
    if (!focused) {
        return false;
    }
    if (event.key() == Qt::Key_Tab || event.key() == Qt::Key_Backtab) {
        return moveByTab(focused, event);
    }
    int step = 0;
    switch (event.key()) {
    case Qt::Key_Left:
    case Qt::Key_Up:
        step = -1;
        break;
    case Qt::Key_Right:
    case Qt::Key_Down:
        step = 1;
        break;
    default:
        return false;
    }
    if ((event.modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier) {
        return false;
    }
    auto *button = qobject_cast<QAbstractButton *>(focused);
    const QList<QAbstractButton *> set = choiceSetOf(button);
    if (set.isEmpty()) {
        return false;
    }
    if (focused->isRightToLeft() && (event.key() == Qt::Key_Left || event.key() == Qt::Key_Right)) {
        step = -step;
    }
    const qsizetype next = set.indexOf(button) + step;
    if (next < 0 || next >= set.size()) {
        // The set's end: the key stays with the set rather than scroll the page.
        return true;
    }
    // Focused first, then chosen: a choice that builds its part of the
    // window anew finds the keyboard on the option chosen and keeps it there.
    QPointer<QAbstractButton> option = set.at(next);
    option->setFocus(step > 0 ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    if (option && !isAccessibleChosen(*option) && !chosenByPressOnly(option)) {
        option->click();
    }
    return true;
}

} // namespace quillane::ui
