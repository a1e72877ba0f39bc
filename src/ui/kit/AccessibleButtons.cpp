#include "ui/kit/AccessibleButtons.h"

#include <QAbstractButton>
#include <QAbstractSlider>
#include <QButtonGroup>
#include <QAccessibleWidget>
#include <QAccessibleObject>
#include <QCheckBox>
#include <QFocusFrame>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QWindow>
#include <QKeySequence>
#include <QLayout>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QToolButton>

#include <algorithm>
#include <cmath>
#include <optional>

namespace quillane::ui {

namespace {

constexpr char choiceProperty[] = "quillaneAccessibleChoice";
constexpr char chosenProperty[] = "quillaneAccessibleChosen";
constexpr char choiceGroupProperty[] = "quillaneAccessibleChoiceGroup";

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
        if (role() == QAccessible::RadioButton && b->isEnabled()) {
            // Any option is a place a screen reader moves to, also one Tab
            // passes by: Qt takes Tab from every option of an exclusive
            // group but its checked one, which left a segment (that takes
            // no focus from a click) with no focus at all.
            state.focusable = true;
            state.focused = b->hasFocus();
        }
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
        names += QAccessibleWidget::actionNames();
        if (widget()->isEnabled() && role() == QAccessible::RadioButton && !names.contains(setFocusAction())) {
            names << setFocusAction();
        }
        return names;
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
            return valueText();
        }
        // The desktop's accessibility bus carries a value as a number only:
        // "60%" reaches a screen reader as the slider's description.
        if (kind == QAccessible::Description && slider()->accessibleDescription().isEmpty()) {
            return valueText();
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
    QString valueText() const { return QStringLiteral("%1%").arg(percent(slider()->value())); }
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

constexpr char whileShownProperty[] = "quillaneAccessibleWhileShown";
constexpr char chartProperty[] = "quillaneAccessibleChart";

// A chart: its name and description are what it shows.
class AccessibleChart final : public QAccessibleWidget {
public:
    explicit AccessibleChart(QWidget *chart)
        : QAccessibleWidget(chart, QAccessible::Chart)
    {
    }

    int childCount() const override { return 0; }
    QAccessibleInterface *child(int) const override { return nullptr; }
    int indexOfChild(const QAccessibleInterface *) const override { return -1; }
};

QAccessibleInterface *chartFactory(const QString &, QObject *object)
{
    auto *widget = qobject_cast<QWidget *>(object);
    return widget && widget->property(chartProperty).toBool() ? new AccessibleChart(widget) : nullptr;
}

// A label that shows no text and no picture, named by nothing: a dot or a
// swatch its style sheet paints.
bool isBlankLabel(const QWidget *widget)
{
    const auto *label = qobject_cast<const QLabel *>(widget);
    return label && label->accessibleName().isEmpty() && label->text().isEmpty() && label->pixmap().isNull()
        && !label->movie();
}

// A blank label, listed by a parent of Qt's own, says it is not there to be seen.
class AccessibleBlankLabel final : public QAccessibleWidget {
public:
    explicit AccessibleBlankLabel(QLabel *label)
        : QAccessibleWidget(label, QAccessible::StaticText)
    {
    }

    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        state.invisible = state.invisible || isBlankLabel(widget());
        return state;
    }

    // Qt keeps this object for the label: a text it shows later is its name.
    QString text(QAccessible::Text kind) const override
    {
        const QString text = QAccessibleWidget::text(kind);
        return kind == QAccessible::Name && text.isEmpty() ? static_cast<QLabel *>(widget())->text() : text;
    }
};

// The nearest of Qt's own classes that `object` is made from.
QByteArray qtClassOf(const QObject *object)
{
    const QMetaObject *type = object->metaObject();
    while (type && !QByteArray(type->className()).startsWith('Q')) {
        type = type->superClass();
    }
    return type ? QByteArray(type->className()) : QByteArray();
}

// A plain widget or frame, ours or Qt's: a window, a card, a row, a pill
// that paints its text, a shadow. Qt announces every such frame as a window
// frame and every such widget as a nameless filler. A dialog's row of
// buttons is one too: Qt makes its default button the row's focus proxy,
// and the row, a nameless panel, said it had the focus beside the button.
bool isSurface(const QObject *object)
{
    if (!object->isWidgetType()) {
        return false;
    }
    const QByteArray type = qtClassOf(object);
    return type == "QWidget" || type == "QFrame" || type == "QDialogButtonBox";
}

// The child widgets Qt lists below a widget, without those it keeps out.
QList<QWidget *> childWidgetsOf(const QWidget *widget)
{
    QList<QWidget *> children;
    for (QObject *object : widget->children()) {
        auto *child = qobject_cast<QWidget *>(object);
        if (!child || child->isWindow() || qobject_cast<QFocusFrame *>(child) || qobject_cast<QMenu *>(child)
            || child->objectName() == QLatin1String("qt_rubberband")
            || child->objectName() == QLatin1String("qt_spinbox_lineedit")) {
            continue;
        }
        children << child;
    }
    return children;
}

// A nameless surface that holds nothing but such surfaces and takes no
// focus (a shadow, a dot, a tile that pictures a symbol) tells a screen
// reader nothing: it is
// left out of the tree, as is a control marked to count only while it shows
// (one of a pair of which one shows at a time) while it is hidden.
bool isLeftOut(QWidget *widget)
{
    if ((widget->property(whileShownProperty).toBool() && widget->isHidden()) || isBlankLabel(widget)) {
        return true;
    }
    // A scroll area's viewport that holds no widget shows what its area
    // paints (a chart, say): the area itself is the object to read.
    const bool paintedViewport = widget->objectName() == QLatin1String("qt_scrollarea_viewport");
    if (!isSurface(widget) || !widget->accessibleName().isEmpty()
        || (widget->focusPolicy() != Qt::NoFocus && !paintedViewport)) {
        return false;
    }
    const QList<QWidget *> children = childWidgetsOf(widget);
    return std::all_of(children.cbegin(), children.cend(), [](QWidget *child) { return isLeftOut(child); });
}

// What a plain widget is to a screen reader, asked each time (Qt keeps the
// object it made first, maybe before the widget had a parent): a window
// while it is one; inside a window a separator line, a label where it
// paints a text it is named by (a status pill, a shortcut capsule), a
// grouping (a panel) where it holds controls and is named or framed (a
// card, a set of choices), else a plain container. Children left out by
// isLeftOut are not listed.
class AccessibleSurface final : public QAccessibleWidget {
public:
    explicit AccessibleSurface(QWidget *widget)
        : QAccessibleWidget(widget)
    {
    }

    QAccessible::Role role() const override
    {
        QWidget *surface = widget();
        if (surface->isWindow()) {
            return QAccessible::Window;
        }
        if (auto *frame = qobject_cast<QFrame *>(surface);
            frame && (frame->frameShape() == QFrame::HLine || frame->frameShape() == QFrame::VLine)) {
            return QAccessible::Separator;
        }
        if (shown().isEmpty()) {
            return surface->accessibleName().isEmpty() ? QAccessible::Client : QAccessible::StaticText;
        }
        return !surface->accessibleName().isEmpty() || qobject_cast<QFrame *>(surface) ? QAccessible::Grouping
                                                                                       : QAccessible::Client;
    }

    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        // Listed by a parent of Qt's own, a left-out widget says it is not there to be seen.
        if (!widget()->isWindow() && isLeftOut(widget())) {
            state.invisible = true;
        }
        // A viewport whose area takes its focus (a text area's), or a row of
        // buttons that hands it to one of them, is no second focused object
        // beside it.
        if (widget()->focusProxy()) {
            state.focused = false;
        }
        return state;
    }

    int childCount() const override { return static_cast<int>(shown().size()); }

    QAccessibleInterface *child(int index) const override
    {
        const QList<QWidget *> children = shown();
        return index >= 0 && index < children.size() ? QAccessible::queryAccessibleInterface(children.at(index))
                                                     : nullptr;
    }

    int indexOfChild(const QAccessibleInterface *child) const override
    {
        if (!child || !child->object() || !child->object()->isWidgetType()) {
            return QAccessibleWidget::indexOfChild(child);
        }
        return static_cast<int>(shown().indexOf(static_cast<QWidget *>(child->object())));
    }

private:
    QList<QWidget *> shown() const
    {
        QList<QWidget *> children = childWidgetsOf(widget());
        children.removeIf([](QWidget *child) { return isLeftOut(child); });
        return children;
    }
};

QAccessibleInterface *surfaceFactory(const QString &, QObject *object)
{
    return isSurface(object) ? new AccessibleSurface(static_cast<QWidget *>(object)) : nullptr;
}

QAccessibleInterface *applicationFactory(const QString &, QObject *object)
{
    return object == QCoreApplication::instance() ? new AccessibleApplication : nullptr;
}

QAccessibleInterface *glyphFactory(const QString &, QObject *object)
{
    auto *label = qobject_cast<QLabel *>(object);
    if (label && isBlankLabel(label)) {
        return new AccessibleBlankLabel(label);
    }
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

std::optional<AccessibleChoice> accessibleChoice(const QAbstractButton &button)
{
    return choiceOf(button);
}

bool isAccessibleChosen(const QAbstractButton &button)
{
    return isChosen(button);
}

void setAccessibleChart(QWidget *chart)
{
    chart->setProperty(chartProperty, true);
}

void setAccessibleWhileShown(QWidget *widget)
{
    widget->setProperty(whileShownProperty, true);
}

QWidget *accessibleChoiceGroup(const QString &name, QLayout *choices)
{
    auto *group = new QWidget;
    group->setAccessibleName(name);
    group->setProperty(choiceGroupProperty, true);
    choices->setContentsMargins(0, 0, 0, 0);
    group->setLayout(choices);
    return group;
}

QWidget *accessibleChoiceGroupOf(const QWidget *widget)
{
    for (QWidget *up = widget ? widget->parentWidget() : nullptr; up && !up->isWindow(); up = up->parentWidget()) {
        if (up->property(choiceGroupProperty).toBool()) {
            return up;
        }
    }
    return nullptr;
}

void setAccessiblePercent(QAbstractSlider *slider, double percentPerStep)
{
    slider->setProperty(percentProperty, percentPerStep);
    QObject::connect(slider, &QAbstractSlider::valueChanged, slider, [slider] {
        if (slider->accessibleDescription().isEmpty()) {
            QAccessibleEvent changed(slider, QAccessible::DescriptionChanged);
            QAccessible::updateAccessibility(&changed);
        }
    });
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
        QAccessible::installFactory(surfaceFactory);
        QAccessible::installFactory(chartFactory);
        installed = true;
    }
}

} // namespace quillane::ui
