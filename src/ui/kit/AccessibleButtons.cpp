#include "ui/kit/AccessibleButtons.h"

#include <QAbstractButton>
#include <QAccessibleWidget>
#include <QCheckBox>
#include <QKeySequence>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QToolButton>

namespace quillane::ui {

namespace {

// Where the mnemonic's '&' stands in a button title, or -1 ("&&" is a plain '&').
qsizetype mnemonicIndex(const QString &text)
{
    for (qsizetype at = text.indexOf(QLatin1Char('&')); at != -1 && at + 1 < text.size();
         at = text.indexOf(QLatin1Char('&'), at + 2)) {
        if (text.at(at + 1) != QLatin1Char('&')) {
            return at;
        }
    }
    return -1;
}

// The title as a screen reader says it: without the mnemonic's '&'.
QString spokenTitle(const QString &text)
{
    QString spoken = text;
    if (const qsizetype at = mnemonicIndex(spoken); at != -1) {
        spoken.remove(at, 1);
    }
    return spoken.replace(QStringLiteral("&&"), QStringLiteral("&"));
}

// The same name, role, state and place as Qt gives a button, with actions
// that click.
class AccessibleButton final : public QAccessibleWidget {
public:
    explicit AccessibleButton(QAbstractButton *button)
        : QAccessibleWidget(button)
    {
    }

    QAccessible::Role role() const override
    {
        if (button()->isCheckable()) {
            return button()->autoExclusive() ? QAccessible::RadioButton : QAccessible::CheckBox;
        }
        return QAccessible::Button;
    }

    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        QAbstractButton *b = button();
        state.checkable = b->isCheckable();
        state.checked = b->isChecked();
        if (auto *box = qobject_cast<QCheckBox *>(b); box && !b->isChecked()) {
            state.checkStateMixed = box->checkState() == Qt::PartiallyChecked;
        }
        state.pressed = b->isDown();
        if (auto *push = qobject_cast<QPushButton *>(b); push && push->isDefault()) {
            state.defaultButton = true;
        }
        return state;
    }

    QString text(QAccessible::Text kind) const override
    {
        QString text;
        if (kind == QAccessible::Name) {
            text = widget()->accessibleName();
            if (text.isEmpty()) {
                text = spokenTitle(button()->text());
            }
        } else if (kind == QAccessible::Accelerator) {
            if (auto *push = qobject_cast<QPushButton *>(button()); push && push->isDefault()) {
                text = QKeySequence(Qt::Key_Enter).toString(QKeySequence::NativeText);
            } else if (const qsizetype at = mnemonicIndex(button()->text()); at != -1) {
                text = QKeySequence(Qt::ALT).toString(QKeySequence::NativeText) + button()->text().at(at + 1);
            }
        }
        return text.isEmpty() ? QAccessibleWidget::text(kind) : text;
    }

    QRect rect() const override
    {
        QAbstractButton *b = button();
        if (!b->isVisible()) {
            return {};
        }
        // A check box or radio button answers clicks on its mark and title only.
        const bool box = qobject_cast<QCheckBox *>(b) != nullptr;
        if (box || qobject_cast<QRadioButton *>(b)) {
            QStyleOptionButton option;
            option.initFrom(b);
            option.text = b->text();
            option.icon = b->icon();
            option.iconSize = b->iconSize();
            option.state |= b->isChecked() ? QStyle::State_On : QStyle::State_Off;
            const QRect area = b->style()->subElementRect(
                box ? QStyle::SE_CheckBoxClickRect : QStyle::SE_RadioButtonClickRect, &option, b);
            return area.translated(b->mapToGlobal(QPoint(0, 0)));
        }
        return QAccessibleWidget::rect();
    }

    QStringList actionNames() const override
    {
        QStringList names;
        if (widget()->isEnabled()) {
            names << (button()->isCheckable() ? toggleAction() : pressAction());
        }
        return names + QAccessibleWidget::actionNames();
    }

    void doAction(const QString &action) override
    {
        if (!widget()->isEnabled()) {
            return;
        }
        if (action == toggleAction() && button()->isCheckable()) {
            // A click, as the pointer or the keyboard makes it: the check
            // mark moves (or stays, in an exclusive group) and clicked and
            // idClicked reach their handlers.
            button()->click();
        } else if (action == pressAction() || action == toggleAction()) {
            button()->animateClick();
        } else {
            QAccessibleWidget::doAction(action);
        }
    }

    QStringList keyBindingsForAction(const QString &action) const override
    {
        if (action == pressAction()) {
            return {button()->shortcut().toString()};
        }
        return {};
    }

private:
    QAbstractButton *button() const { return static_cast<QAbstractButton *>(widget()); }
};

QAccessibleInterface *buttonFactory(const QString &, QObject *object)
{
    auto *button = qobject_cast<QAbstractButton *>(object);
    if (!button || qobject_cast<QToolButton *>(object)) {
        return nullptr;
    }
    // A push button with a menu keeps Qt's own (it opens the menu).
    if (auto *push = qobject_cast<QPushButton *>(object); push && push->menu()) {
        return nullptr;
    }
    return new AccessibleButton(button);
}

} // namespace

void installAccessibleButtons()
{
    static bool installed = false;
    if (!installed) {
        // Asked before Qt's own widgets' factory, which was installed earlier.
        QAccessible::installFactory(buttonFactory);
        installed = true;
    }
}

} // namespace quillane::ui
