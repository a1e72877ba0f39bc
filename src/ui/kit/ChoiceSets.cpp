#include "ui/kit/ChoiceSets.h"

#include "ui/kit/AccessibleButtons.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QKeyEvent>
#include <QPointer>
#include <QSet>
#include <QWidget>

namespace quillane::ui {

namespace {

// The focus policy an option had before a set took Tab from it.
constexpr char ownPolicyProperty[] = "quillaneChoiceOwnFocusPolicy";

bool counts(const QAbstractButton *button)
{
    return button->isEnabled() && button->isVisibleTo(button->window());
}

Qt::FocusPolicy ownPolicy(QAbstractButton *button)
{
    const QVariant own = button->property(ownPolicyProperty);
    if (own.isValid()) {
        return static_cast<Qt::FocusPolicy>(own.toInt());
    }
    button->setProperty(ownPolicyProperty, static_cast<int>(button->focusPolicy()));
    return button->focusPolicy();
}

void setStop(QAbstractButton *button, bool stop)
{
    const Qt::FocusPolicy own = ownPolicy(button);
    const auto policy = static_cast<Qt::FocusPolicy>(stop ? own : own & ~Qt::TabFocus);
    if (button->focusPolicy() != policy) {
        button->setFocusPolicy(policy);
    }
}

// Leaves each set of `window` one stop of Tab: the option that has the focus
// in the set that holds it (Tab then leaves the set from there), in every
// other set its stop.
void settleStops(QWidget *window, QWidget *focused, bool forward)
{
    QSet<QAbstractButton *> seen;
    for (QAbstractButton *button : window->findChildren<QAbstractButton *>()) {
        if (seen.contains(button) || !counts(button)) {
            continue;
        }
        const QList<QAbstractButton *> set = choiceSetOf(button);
        if (set.isEmpty()) {
            continue;
        }
        QAbstractButton *stop = choiceStopOf(set, forward);
        for (QAbstractButton *option : set) {
            if (option == focused) {
                stop = option;
            }
        }
        for (QAbstractButton *option : set) {
            seen.insert(option);
            setStop(option, option == stop);
        }
    }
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

bool takesTabByItself(const QWidget *widget)
{
    const QVariant own = widget->property(ownPolicyProperty);
    const int policy = own.isValid() ? own.toInt() : static_cast<int>(widget->focusPolicy());
    return (policy & Qt::TabFocus) != 0;
}

bool handleChoiceKey(QWidget *focused, const QKeyEvent &event)
{
    if (!focused) {
        return false;
    }
    const Qt::KeyboardModifiers modifiers = event.modifiers() & ~Qt::KeypadModifier;
    if (event.key() == Qt::Key_Tab || event.key() == Qt::Key_Backtab) {
        if ((modifiers & ~Qt::ShiftModifier) == Qt::NoModifier) {
            const bool forward = event.key() == Qt::Key_Tab && modifiers == Qt::NoModifier;
            settleStops(focused->window(), focused, forward);
        }
        return false;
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
    if (modifiers != Qt::NoModifier) {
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
    if (option && !isAccessibleChosen(*option)) {
        option->click();
    }
    return true;
}

} // namespace quillane::ui
