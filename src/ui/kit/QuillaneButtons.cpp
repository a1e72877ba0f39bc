#include "ui/kit/QuillaneButtons.h"

#include "ui/kit/FocusRing.h"
#include "ui/kit/QuillaneFonts.h"
#include "ui/kit/QuillaneTheme.h"

#include <QCursor>
#include <QPainter>

#include <algorithm>

namespace quillane::ui {

namespace {

// The neutral wash of a control: the text colour at a low opacity, so it
// reads on the light and the dark cards alike.
QColor wash(ColorScheme scheme, double opacity)
{
    return withOpacity(QuillaneUI::primaryText().resolve(scheme), opacity);
}

// Disabled controls keep their shape and fade as a whole.
constexpr double disabledOpacity = 0.45;

} // namespace

SettingsBorderedColors settingsBorderedColors(const SettingsControlState &state,
                                              const std::optional<DynamicColor> &tint, ColorScheme scheme)
{
    const bool dark = scheme == ColorScheme::dark;
    // Rest, hover and pressed each add a little more of the wash.
    const double step = state.pressed ? 2 : (state.hovered ? 1 : 0);
    SettingsBorderedColors colors;
    if (tint) {
        const QColor tone = tint->resolve(scheme);
        colors.fill = withOpacity(tone, (dark ? 0.16 : 0.10) + 0.08 * step);
        colors.border = withOpacity(tone, dark ? 0.45 : 0.40);
        colors.label = readableText(tone, scheme);
    } else {
        colors.fill = wash(scheme, (dark ? 0.08 : 0.05) + 0.05 * step);
        colors.border = wash(scheme, dark ? 0.22 : 0.18);
        colors.label = QuillaneUI::primaryText().resolve(scheme);
    }
    if (!state.enabled) {
        colors.fill = withOpacity(colors.fill, disabledOpacity);
        colors.border = withOpacity(colors.border, disabledOpacity);
        colors.label = withOpacity(QuillaneUI::mutedText().resolve(scheme), disabledOpacity + 0.1);
    }
    return colors;
}

void paintSettingsBorderedButton(QPainter &painter, const QRect &rect, const QString &text, const QFont &font,
                                 const SettingsControlState &state, const std::optional<DynamicColor> &tint,
                                 ColorScheme scheme)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const SettingsBorderedColors colors = settingsBorderedColors(state, tint, scheme);
    const QRectF box = QRectF(rect).adjusted(0.5, 0.5, -0.5, -0.5);
    const qreal radius = std::min<qreal>(10, box.height() / 2);
    painter.setPen(QPen(colors.border, 1));
    painter.setBrush(colors.fill);
    painter.drawRoundedRect(box, radius, radius);
    if (state.focused) {
        paintFocusRing(painter, box.adjusted(1, 1, -1, -1), radius - 1, QuillaneUI::surfaceMuted().resolve(scheme),
                       scheme);
    }
    painter.setPen(colors.label);
    painter.setFont(font);
    painter.drawText(rect, Qt::AlignCenter, text);
    painter.restore();
}

double filledButtonFillOpacity(bool pressed, ColorScheme scheme)
{
    if (!pressed) {
        return 1.0;
    }
    return scheme == ColorScheme::dark ? 0.82 : 0.9;
}

void paintFilledButton(QPainter &painter, const QRect &rect, const QString &text, const QFont &font,
                       const QColor &background, const SettingsControlState &state, ColorScheme scheme)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect).adjusted(0.5, 0.5, -0.5, -0.5);
    double fill = filledButtonFillOpacity(state.pressed, scheme);
    double label = filledButtonLabelOpacity(state.pressed);
    if (!state.enabled) {
        // Disabled buttons take the platform's dimmed look.
        fill *= 0.5;
        label *= 0.6;
    }
    painter.setPen(QPen(withOpacity(background, scheme == ColorScheme::dark ? 0.18 : 0.1), 1));
    painter.setBrush(withOpacity(background, fill));
    painter.drawRoundedRect(box, 12, 12);
    painter.setPen(withOpacity(inkOn(background), label));
    painter.setFont(font);
    painter.drawText(rect, Qt::AlignCenter, text);
    if (state.focused) {
        paintFocusRing(painter, box.adjusted(2, 2, -2, -2), 10, background, scheme);
    }
    painter.restore();
}

SettingsSegmentColors settingsSegmentColors(bool selected, const SettingsControlState &state, ColorScheme scheme)
{
    SettingsSegmentColors colors;
    if (selected) {
        const QColor accent = QuillaneUI::accent().resolve(scheme);
        colors.fill = withOpacity(accent, state.pressed ? (scheme == ColorScheme::dark ? 0.82 : 0.9) : 1.0);
        colors.label = inkOn(accent);
    } else {
        colors.fill =
            state.pressed ? wash(scheme, 0.14) : (state.hovered ? wash(scheme, 0.08) : QColor(Qt::transparent));
        colors.label = QuillaneUI::primaryText().resolve(scheme);
    }
    if (!state.enabled) {
        colors.fill = withOpacity(colors.fill, disabledOpacity);
        colors.label =
            withOpacity(selected ? colors.label : QuillaneUI::mutedText().resolve(scheme), disabledOpacity + 0.1);
    }
    return colors;
}

QuillaneSegmentButton::QuillaneSegmentButton(const QString &title, QWidget *parent)
    : QAbstractButton(parent)
{
    setText(title);
    setCheckable(true);
    setFont(QuillaneFonts::system(12));
    setAttribute(Qt::WA_Hover);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
}

QSize QuillaneSegmentButton::sizeHint() const
{
    const QFontMetrics metrics(font());
    return {std::max(metrics.horizontalAdvance(text()) + 24, 64), metrics.height() + 10};
}

void QuillaneSegmentButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const ColorScheme scheme = QuillaneTheme::instance().scheme();
    // Hover is asked of the pointer too: a segment built under a moving page
    // can keep a stale hover flag.
    const bool hovered = isEnabled() && underMouse() && rect().contains(mapFromGlobal(QCursor::pos()));
    const bool ring = showsFocusRing();
    const SettingsSegmentColors colors =
        settingsSegmentColors(isChecked(), {isEnabled(), hovered, isDown(), ring}, scheme);
    const QRectF box = QRectF(rect()).adjusted(2, 2, -2, -2);
    // The chosen segment's ring goes round its fill, a line of the track
    // apart and in a tone of its own: drawn on the fill's edge it stood out
    // from the fill but hardly from the track (about 2 : 1 in the dark
    // scheme), and looked like no more than the chosen look.
    const bool chosenRing = ring && isChecked();
    painter.setPen(Qt::NoPen);
    painter.setBrush(colors.fill);
    painter.drawRoundedRect(chosenRing ? box.adjusted(1, 1, -1, -1) : box, chosenRing ? 7 : 8, chosenRing ? 7 : 8);
    const QColor track = QuillaneUI::surfaceMuted().resolve(scheme);
    if (chosenRing) {
        paintFocusRing(painter, QRectF(rect()), 10, focusRingColorBesideAccent(track, scheme));
    } else if (ring) {
        paintFocusRing(painter, box, 8, track, scheme);
    }
    QFont labelFont = font();
    labelFont.setWeight(isChecked() ? QFont::DemiBold : QFont::Normal);
    painter.setFont(labelFont);
    painter.setPen(colors.label);
    painter.drawText(rect(), Qt::AlignCenter, text());
}

} // namespace quillane::ui
