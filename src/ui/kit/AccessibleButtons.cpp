#include "ui/kit/AccessibleButtons.h"

#include <QAbstractButton>
#include <QAbstractSlider>
#include <QButtonGroup>
#include <QAccessibleWidget>
#include <QAccessibleObject>
#include <QCheckBox>
#include <QGuiApplication>
#include <QLabel>
#include <QWindow>
#include <QKeySequence>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QToolButton>

#include <cmath>
#include <optional>

namespace quillane::ui {

namespace {

constexpr char choiceProperty[] = "quillaneAccessibleChoice";
constexpr char chosenProperty[] = "quillaneAccessibleChosen";

std::optional<AccessibleChoice> choiceOf(const QAbstractButton &button)
{
    const QVariant choice = button.property(choiceProperty);
    if (!choice.isValid()) {
        return std::nullopt;
    }
    return static_cast<AccessibleChoice>(choice.toInt());
}

bool isChosen(const QAbstractButton &button)
{
    return button.isCheckable() ? button.isChecked() : button.property(chosenProperty).toBool();
}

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
        if (const auto choice = choiceOf(*button())) {
            return *choice == AccessibleChoice::tab ? QAccessible::PageTab : QAccessible::RadioButton;
        }
        if (button()->isCheckable()) {
            // One of a set of which exactly one is chosen, however it is drawn.
            const QButtonGroup *group = button()->group();
            return button()->autoExclusive() || (group && group->exclusive()) ? QAccessible::RadioButton
                                                                              : QAccessible::CheckBox;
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
        if (choiceOf(*b)) {
            state.selectable = true;
            state.checkable = true;
            state.selected = isChosen(*b);
            state.checked = state.selected;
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

// A text made only of private-use code points: an icon font's glyph.
bool isGlyphText(const QString &text)
{
    if (text.isEmpty()) {
        return false;
    }
    for (const QChar character : text) {
        if (character.category() != QChar::Other_PrivateUse) {
            return false;
        }
    }
    return true;
}

// The application with its open popups among its windows.
class AccessibleApplication final : public QAccessibleApplication {
public:
    int childCount() const override
    {
        return QAccessibleApplication::childCount() + static_cast<int>(openPopups().size());
    }

    QAccessibleInterface *child(int index) const override
    {
        const int windows = QAccessibleApplication::childCount();
        if (index < windows) {
            return QAccessibleApplication::child(index);
        }
        const QList<QAccessibleInterface *> popups = openPopups();
        return index - windows < popups.size() ? popups.at(index - windows) : nullptr;
    }

    int indexOfChild(const QAccessibleInterface *child) const override
    {
        if (const int index = QAccessibleApplication::indexOfChild(child); index != -1) {
            return index;
        }
        const qsizetype at = openPopups().indexOf(child);
        return at == -1 ? -1 : QAccessibleApplication::childCount() + static_cast<int>(at);
    }

private:
    static QList<QAccessibleInterface *> openPopups()
    {
        QList<QAccessibleInterface *> popups;
        for (QWindow *window : QGuiApplication::topLevelWindows()) {
            if (window->type() == Qt::Popup && window->isVisible()) {
                if (QAccessibleInterface *root = window->accessibleRoot()) {
                    popups << root;
                }
            }
        }
        return popups;
    }
};

constexpr char percentProperty[] = "quillaneAccessiblePercentPerStep";

// A slider read out in percent: its value, its range and its steps, and the
// text "60%" where the value is said in words.
class AccessiblePercentSlider final : public QAccessibleWidget, public QAccessibleValueInterface {
public:
    explicit AccessiblePercentSlider(QAbstractSlider *slider)
        : QAccessibleWidget(slider, QAccessible::Slider)
    {
    }

    void *interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::ValueInterface) {
            return static_cast<QAccessibleValueInterface *>(this);
        }
        return QAccessibleWidget::interface_cast(type);
    }

    QString text(QAccessible::Text kind) const override
    {
        if (kind == QAccessible::Value) {
            return QStringLiteral("%1%").arg(percent(slider()->value()));
        }
        return QAccessibleWidget::text(kind);
    }

    QVariant currentValue() const override { return percent(slider()->value()); }
    void setCurrentValue(const QVariant &value) override
    {
        slider()->setValue(static_cast<int>(std::lround(value.toDouble() / perStep())));
    }
    QVariant maximumValue() const override { return percent(slider()->maximum()); }
    QVariant minimumValue() const override { return percent(slider()->minimum()); }
    QVariant minimumStepSize() const override { return percent(slider()->singleStep()); }

private:
    QAbstractSlider *slider() const { return static_cast<QAbstractSlider *>(widget()); }
    double perStep() const { return slider()->property(percentProperty).toDouble(); }
    int percent(int steps) const { return static_cast<int>(std::lround(steps * perStep())); }
};

QAccessibleInterface *sliderFactory(const QString &, QObject *object)
{
    auto *slider = qobject_cast<QAbstractSlider *>(object);
    if (!slider || !slider->property(percentProperty).isValid()) {
        return nullptr;
    }
    return new AccessiblePercentSlider(slider);
}

// A window built on a plain QWidget (every window here but the dialogs) is a
// window to a screen reader, not a nameless filler.
QAccessibleInterface *windowFactory(const QString &, QObject *object)
{
    if (!object->isWidgetType() || !static_cast<QWidget *>(object)->isWindow()) {
        return nullptr;
    }
    // Only where Qt has nothing more particular (a dialog, a menu, a label).
    const QMetaObject *type = object->metaObject();
    while (type && !QByteArray(type->className()).startsWith('Q')) {
        type = type->superClass();
    }
    if (!type || QByteArray(type->className()) != "QWidget") {
        return nullptr;
    }
    return new QAccessibleWidget(static_cast<QWidget *>(object), QAccessible::Window);
}

QAccessibleInterface *applicationFactory(const QString &, QObject *object)
{
    return object == QCoreApplication::instance() ? new AccessibleApplication : nullptr;
}

QAccessibleInterface *glyphFactory(const QString &, QObject *object)
{
    auto *label = qobject_cast<QLabel *>(object);
    if (!label || !label->accessibleName().isEmpty() || !isGlyphText(label->text())) {
        return nullptr;
    }
    return new QAccessibleWidget(label, QAccessible::Graphic);
}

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

void setAccessibleChoice(QAbstractButton *button, AccessibleChoice choice)
{
    button->setProperty(choiceProperty, static_cast<int>(choice));
}

void setAccessibleChosen(QAbstractButton *button, bool chosen)
{
    if (button->property(chosenProperty).toBool() == chosen) {
        return;
    }
    button->setProperty(chosenProperty, chosen);
    QAccessible::State changed;
    changed.selected = true;
    changed.checked = true;
    QAccessibleStateChangeEvent event(button, changed);
    QAccessible::updateAccessibility(&event);
}

void setAccessiblePercent(QAbstractSlider *slider, double percentPerStep)
{
    slider->setProperty(percentProperty, percentPerStep);
}

void installAccessibleButtons()
{
    static bool installed = false;
    if (!installed) {
        // Asked before Qt's own widgets' factory, which was installed earlier.
        QAccessible::installFactory(buttonFactory);
        QAccessible::installFactory(glyphFactory);
        QAccessible::installFactory(applicationFactory);
        QAccessible::installFactory(sliderFactory);
        QAccessible::installFactory(windowFactory);
        installed = true;
    }
}

} // namespace quillane::ui
