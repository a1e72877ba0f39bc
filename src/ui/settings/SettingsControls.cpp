/*
 * Draws the settings window's controls from the palette and decides which of them carry a focus
 * ring. The buttons and the check box gather a state from their widget flags, resolve their
 * colours for the current scheme inside the paint event and store none of the results, so a scheme
 * change needs just a repaint. The ring rests on a note kept as a property of the widget: a shared
 * event filter and giveKeyboardFocus write it, and the two query functions read it. A control has
 * to pass through trackKeyboardFocus, which followScheme calls, before Tab or a click can change
 * its note.
 */
#include "ui/settings/SettingsControls.h"

#include "ui/kit/FocusRing.h"
#include "ui/kit/QuillaneFonts.h"
#include "ui/kit/QuillaneTheme.h"
#include "ui/kit/QuillaneUI.h"
#include "ui/settings/SettingsRows.h"

#include <QButtonGroup>
#include <QCoreApplication>
#include <QFocusEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>

namespace quillane::ui {

namespace {

ColorScheme currentScheme()
{
    return QuillaneTheme::instance().scheme();
}

bool isDark(ColorScheme scheme)
{
    return scheme == ColorScheme::dark;
}

// The neutral wash of a control: the text colour at a low opacity, so it
// reads on the light and the dark cards alike.
QColor wash(ColorScheme scheme, double opacity)
{
    return withOpacity(QuillaneUI::primaryText().resolve(scheme), opacity);
}

// Disabled controls keep their shape and fade as a whole.
constexpr double disabledOpacity = 0.45;

// A dynamic property lets a plain QWidget carry the note without a subclass. A widget that has no
// note yet gives an invalid QVariant, which toBool() reads as false, so it has no ring.
constexpr char keyboardFocusProperty[] = "quillaneKeyboardFocus";

// One instance watches all the tracked controls. It keeps no state of its own, so sharing it
// cannot mix up two widgets.
class KeyboardFocusTracker : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::FocusIn && event->type() != QEvent::FocusOut) {
            return false;
        }
        // The cast holds because the test above lets through just the two event types that Qt
        // delivers as QFocusEvent.
        const Qt::FocusReason reason = static_cast<QFocusEvent *>(event)->reason();
        // Switching windows or opening a popup leaves the ring as it was.
        if (reason == Qt::ActiveWindowFocusReason || reason == Qt::PopupFocusReason) {
            return false;
        }
        // FocusOut clears the note as well: Tab into a control gives true, and a click on its
        // neighbour then sends FocusOut with the mouse reason and gives false.
        const bool keyboard = event->type() == QEvent::FocusIn
            && (reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason || reason == Qt::ShortcutFocusReason);
        // Filters run before the control's own handler, so the repaint that follows the focus
        // change already reads the new note.
        watched->setProperty(keyboardFocusProperty, keyboard);
        // Returning false hands the event on; true would keep the control from handling its own
        // focus change.
        return false;
    }
};

SettingsControlState stateOf(const QAbstractButton &button)
{
    // The values are positional: enabled, hovered, pressed, focused. Hover is tied to enabled
    // because underMouse() can be true for a disabled button too.
    return {button.isEnabled(), button.isEnabled() && button.underMouse(), button.isDown(), hasKeyboardFocus(button)};
}

// Repaints on a change of scheme and rings only keyboard focus.
void followScheme(QWidget *widget)
{
    trackKeyboardFocus(widget);
    // The widget is the connection's context object, so Qt drops the connection with the widget
    // and the lambda cannot run on a dead pointer.
    QObject::connect(&QuillaneTheme::instance(), &QuillaneTheme::schemeChanged, widget, [widget] { widget->update(); });
}

// The window's segment rings only keyboard focus, like its other controls.
class SegmentButton : public QuillaneSegmentButton {
public:
    explicit SegmentButton(const QString &title, QWidget *parent = nullptr)
        : QuillaneSegmentButton(title, parent)
    {
        // Without this call tabbing to a segment would leave no note, and showsFocusRing below
        // would stay false.
        trackKeyboardFocus(this);
    }

protected:
    bool showsFocusRing() const override { return hasKeyboardFocus(*this); }
};

} // namespace

void trackKeyboardFocus(QWidget *control)
{
    // Created on the first call and owned by the application object, so the application has to
    // exist before a control is tracked, and no control may be tracked after it is gone.
    static auto *tracker = new KeyboardFocusTracker(QCoreApplication::instance());
    control->installEventFilter(tracker);
}

bool hasKeyboardFocus(const QWidget &control)
{
    // The note outlives a switch to another window, so hasFocus() is needed as well: the ring goes
    // while the window is inactive and comes back with it.
    return control.hasFocus() && control.property(keyboardFocusProperty).toBool();
}

bool keyboardBroughtFocus(const QWidget &control)
{
    // focusWidget() is the child its window remembers, which stays set while the window is
    // inactive and hasFocus() is false.
    return control.window()->focusWidget() == &control && control.property(keyboardFocusProperty).toBool();
}

void giveKeyboardFocus(QWidget *control)
{
    // Noted first: a window that becomes active later hands the focus on
    // for a reason that leaves the note as it is.
    control->setProperty(keyboardFocusProperty, true);
    control->setFocus(Qt::TabFocusReason);
    // setFocus sends no focus event to a control that already has the focus, for instance after a
    // click, so the ring needs this repaint to appear.
    control->update();
}

SettingsBorderedButton::SettingsBorderedButton(const QString &title, std::optional<DynamicColor> tint, QWidget *parent)
    : QPushButton(title, parent)
    , m_tint(std::move(tint))
{
    setFont(QuillaneFonts::system(12));
    setAttribute(Qt::WA_Hover);
    setCursor(Qt::PointingHandCursor);
    followScheme(this);
}

QSize SettingsBorderedButton::sizeHint() const
{
    const QFontMetrics metrics(font());
    // The padding is 12 on either side and 5 above and below: a text 50 wide and 15 high gives 74
    // by 25. minimumSizeHint returns the same, so a layout does not squeeze the text.
    return {metrics.horizontalAdvance(text()) + 24, metrics.height() + 10};
}

void SettingsBorderedButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    paintSettingsBorderedButton(painter, rect(), text(), font(), stateOf(*this), m_tint, currentScheme());
}

SettingsSegmentedPicker::SettingsSegmentedPicker(const QStringList &titles, QWidget *parent)
    : QWidget(parent)
    , m_group(new QButtonGroup(this))
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    for (int index = 0; index < titles.size(); ++index) {
        auto *segment = new SegmentButton(titles[index]);
        // The position is given as the button's id, which show() looks up; three titles get 0, 1
        // and 2. Left out, Qt would assign negative ids.
        m_group->addButton(segment, index);
        row->addWidget(segment);
    }
    m_group->setExclusive(true);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    followScheme(this);
}

void SettingsSegmentedPicker::show(int index)
{
    // An index without a segment finds no button and leaves the choice alone. setChecked emits
    // toggled but not clicked, and the exclusive group unchecks the former segment.
    if (QAbstractButton *button = m_group->button(index); button && !button->isChecked()) {
        button->setChecked(true);
    }
}

void SettingsSegmentedPicker::paintEvent(QPaintEvent *)
{
    // The track; the segments paint themselves on top.
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const ColorScheme scheme = currentScheme();
    const double opacity = isEnabled() ? 1.0 : disabledOpacity;
    // Half a pixel of inset centres the 1 px outline on whole pixels: a width of 200 gives a track
    // from 0.5 to 199.5, sharp and not cut off at the edge.
    const QRectF track = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(QPen(withOpacity(wash(scheme, isDark(scheme) ? 0.22 : 0.18), opacity), 1));
    painter.setBrush(withOpacity(wash(scheme, isDark(scheme) ? 0.06 : 0.04), opacity));
    painter.drawRoundedRect(track, 10, 10);
}

SettingsCheckBox::SettingsCheckBox(const QString &title, QWidget *parent)
    : QCheckBox(title, parent)
{
    setFont(QuillaneFonts::body());
    setAttribute(Qt::WA_Hover);
    setCursor(Qt::PointingHandCursor);
    followScheme(this);
}

QSize SettingsCheckBox::sizeHint() const
{
    const QFontMetrics metrics(font());
    // 16 for the box and 8 for the gap make the 24 at which paintEvent starts the text, so change
    // them together. A label 60 wide gives 86, and a font 14 high gives 20, not 18.
    return {16 + 8 + metrics.horizontalAdvance(text()) + 2, std::max(20, metrics.height() + 4)};
}

void SettingsCheckBox::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const ColorScheme scheme = currentScheme();
    const SettingsControlState state = stateOf(*this);
    const double opacity = state.enabled ? 1.0 : disabledOpacity;
    const QColor accent = QuillaneUI::accentMark().resolve(scheme);
    // Centred in the height with the same half pixel offset: at a height of 20 the box runs from
    // 2.5 to 17.5.
    const QRectF box(1.5, (height() - 16) / 2.0 + 0.5, 15, 15);
    if (isChecked()) {
        painter.setPen(QPen(withOpacity(accent, opacity), 1));
        painter.setBrush(withOpacity(accent, opacity * (state.pressed ? 0.85 : 1.0)));
    } else {
        painter.setPen(
            QPen(withOpacity(state.hovered ? accent : QuillaneUI::controlOutline().resolve(scheme), opacity), 1));
        painter.setBrush(withOpacity(wash(scheme, state.pressed ? 0.14 : (isDark(scheme) ? 0.08 : 0.04)), opacity));
    }
    painter.drawRoundedRect(box, 4, 4);
    if (isChecked()) {
        QPainterPath mark;
        // At a height of 20 the mark goes from (5, 10.5) down to (8, 13.5) and up to (13, 6.5).
        // The points hang on the box's edges, so the mark moves with it.
        mark.moveTo(box.left() + 3.5, box.center().y() + 0.5);
        mark.lineTo(box.left() + 6.5, box.bottom() - 4);
        mark.lineTo(box.right() - 3.5, box.top() + 4);
        painter.setPen(QPen(withOpacity(inkOn(accent), opacity), 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(mark);
    }
    if (state.focused) {
        // The ring surrounds the box and leaves out the label, unlike the disclosure button's,
        // which surrounds the whole widget.
        paintFocusRing(painter, box.adjusted(-3, -3, 3, 3), 6, QuillaneUI::surfaceMuted().resolve(scheme), scheme);
    }
    painter.setPen(state.enabled ? QuillaneUI::primaryText().resolve(scheme)
                                 : withOpacity(QuillaneUI::mutedText().resolve(scheme), disabledOpacity + 0.1));
    painter.setFont(font());
    painter.drawText(rect().adjusted(24, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft, text());
}

SettingsDisclosureButton::SettingsDisclosureButton(const QString &title, QWidget *parent)
    : QAbstractButton(parent)
{
    setText(title);
    setFont(QuillaneFonts::system(12, QFont::DemiBold));
    setAttribute(Qt::WA_Hover);
    setCursor(Qt::PointingHandCursor);
    followScheme(this);
}

void SettingsDisclosureButton::setOpen(bool open)
{
    // Records the state and repaints without emitting a signal. A click does not change m_open
    // here, so the owner has to call this in answer to one.
    if (m_open != open) {
        m_open = open;
        update();
    }
}

QSize SettingsDisclosureButton::sizeHint() const
{
    const QFontMetrics metrics(font());
    return {18 + metrics.horizontalAdvance(text()) + 4, metrics.height() + 8};
}

void SettingsDisclosureButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const ColorScheme scheme = currentScheme();
    const SettingsControlState state = stateOf(*this);
    QColor color = state.hovered ? QuillaneUI::accent().resolve(scheme) : QuillaneUI::primaryText().resolve(scheme);
    if (!state.enabled) {
        color = withOpacity(QuillaneUI::mutedText().resolve(scheme), disabledOpacity + 0.1);
    }
    // The chevron is drawn around x = 7 and reaches 11 at most, clear of the text at 18. At a
    // height of 20 the closed one runs (5, 6), (9, 10), (5, 14) and the open one (3, 8), (7, 12),
    // (11, 8).
    const QPointF centre(7, height() / 2.0);
    QPainterPath chevron;
    if (m_open) {
        chevron.moveTo(centre + QPointF(-4, -2));
        chevron.lineTo(centre + QPointF(0, 2));
        chevron.lineTo(centre + QPointF(4, -2));
    } else {
        chevron.moveTo(centre + QPointF(-2, -4));
        chevron.lineTo(centre + QPointF(2, 0));
        chevron.lineTo(centre + QPointF(-2, 4));
    }
    painter.setPen(QPen(color, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.drawPath(chevron);
    painter.setFont(font());
    painter.drawText(rect().adjusted(18, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft, text());
    if (state.focused) {
        paintFocusRing(painter, QRectF(rect()), 6, QuillaneUI::surfaceMuted().resolve(scheme), scheme);
    }
}

QString settingsSliderStyleSheet(ColorScheme scheme)
{
    // The groove and the fill are the control and its value: both read at
    // 3 : 1 on the surface, and the knob is ringed as firmly.
    const QColor accent = QuillaneUI::accentMark().resolve(scheme);
    const QColor outline = QuillaneUI::controlOutline().resolve(scheme);
    const QColor knob = isDark(scheme) ? QuillaneUI::primaryText().resolve(scheme) : QColor(Qt::white);
    // The colours are fixed in the returned text, so a scheme change needs a new sheet. The knob's
    // margin is (16 - 4) / 2 = 6, negative so that it overhangs the 4 px groove evenly. The
    // arguments fill %1 to %5 by position, and several places share one, so their order matters.
    return QStringLiteral("QSlider::groove:horizontal { height: 4px; border-radius: 2px; background: %1; }"
                          "QSlider::sub-page:horizontal { height: 4px; border-radius: 2px; background: %2; }"
                          "QSlider::add-page:horizontal { height: 4px; border-radius: 2px; background: %1; }"
                          "QSlider::handle:horizontal { width: 16px; height: 16px; margin: -6px 0; border-radius: 8px; "
                          "background: %3; border: 1px solid %4; }"
                          "QSlider::handle:horizontal:hover { border: 1px solid %2; }"
                          "QSlider::sub-page:horizontal:disabled { background: %5; }"
                          "QSlider::handle:horizontal:disabled { background: %5; border: 1px solid %5; }")
        .arg(cssColor(outline), cssColor(accent), cssColor(knob), cssColor(outline), cssColor(wash(scheme, 0.25)));
}

} // namespace quillane::ui
