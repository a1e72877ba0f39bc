/*
 * Measures and paints a capsule that is exactly as large as its icon and text need. sizeHint() and
 * paintEvent() build on the same font, padding and icon constants, so a change to the spacing in
 * one must be matched in the other or the text no longer fits. Colours are not stored: each paint
 * resolves them from the tone and the scheme of that moment.
 */
#include "ui/kit/StatusPill.h"

#include "ui/kit/QuillaneFonts.h"
#include "ui/kit/QuillaneSymbols.h"
#include "ui/kit/QuillaneTheme.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>

namespace quillane::ui {

namespace {

constexpr int horizontalPadding = 8;
constexpr int verticalPadding = 3;
constexpr int iconTextSpacing = 4;
constexpr int iconPixelSize = 9;

QFont textFont()
{
    return QuillaneFonts::system(11, QFont::DemiBold);
}

int iconWidth(const QString &icon)
{
    // Without an icon the gap goes too, so the text starts right at the padding; with one this is
    // 9 + 4 = 13.
    return icon.isEmpty() ? 0 : iconPixelSize + iconTextSpacing;
}

} // namespace

StatusPill::StatusPill(QString text, StatusPillTone tone, QString icon, QWidget *parent)
    : QWidget(parent)
    , m_text(std::move(text))
    , m_tone(tone)
    , m_icon(std::move(icon))
{
    // The layout may neither stretch nor shrink the pill, so the capsule keeps hugging its text.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAccessibleName(m_text);
}

void StatusPill::setContent(const QString &text, StatusPillTone tone, const QString &icon)
{
    // Setting the same content again costs neither a layout pass nor a repaint.
    if (text == m_text && tone == m_tone && icon == m_icon) {
        return;
    }
    m_text = text;
    m_tone = tone;
    m_icon = icon;
    setAccessibleName(m_text);
    // The fixed size comes from sizeHint(), which the layout asks for again only after this call;
    // update() alone would draw a longer text in the old width.
    updateGeometry();
    update();
}

QColor StatusPill::backgroundColor(StatusPillTone tone, ColorScheme scheme)
{
    switch (tone) {
    case StatusPillTone::neutral:
        return QuillaneUI::surface().resolve(scheme);
    case StatusPillTone::success:
        return QuillaneUI::accent().resolve(scheme);
    case StatusPillTone::warning:
        return QuillaneUI::tertiary().resolve(scheme);
    case StatusPillTone::danger:
        return QuillaneUI::dangerRed();
    case StatusPillTone::recording:
        return QuillaneUI::accentDeep().resolve(scheme);
    }
    // Reached only by a value outside the enum; the colour is then invalid.
    return {};
}

QColor StatusPill::foregroundColor(StatusPillTone tone, ColorScheme scheme)
{
    if (tone == StatusPillTone::neutral) {
        return QuillaneUI::primaryText().resolve(scheme);
    }
    // White read at 1.7 : 1 on the light oranges ("Not Granted"): the pills
    // keep their colours and take the ink that reads on them.
    return inkOn(backgroundColor(tone, scheme));
}

QSize StatusPill::sizeHint() const
{
    const QFontMetrics metrics(textFont());
    // A text 60 wide with an icon gives 13 + 60 + 16 = 89, without one 76.
    const int width = iconWidth(m_icon) + metrics.horizontalAdvance(m_text) + 2 * horizontalPadding;
    const int height = std::max(metrics.height(), iconPixelSize) + 2 * verticalPadding;
    return {width, height};
}

void StatusPill::paintEvent(QPaintEvent *)
{
    const ColorScheme scheme = QuillaneTheme::instance().scheme();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds = QRectF(rect());
    QPainterPath capsule;
    // A radius of half the height rounds each end into a half circle.
    capsule.addRoundedRect(bounds, bounds.height() / 2, bounds.height() / 2);
    painter.fillPath(capsule, backgroundColor(m_tone, scheme));

    const QColor foreground = foregroundColor(m_tone, scheme);
    qreal x = horizontalPadding;
    if (!m_icon.isEmpty()) {
        QuillaneSymbols::paint(painter, QRectF(x, 0, iconPixelSize, bounds.height()), m_icon, foreground,
                               iconPixelSize);
        x += iconPixelSize + iconTextSpacing;
    }
    painter.setFont(textFont());
    painter.setPen(foreground);
    // The box is one pixel wider than the measured text: in a pill 89 wide with an icon, x is 21
    // and the box 89 - 21 - 8 + 1 = 61 for a text of 60.
    painter.drawText(QRectF(x, 0, bounds.width() - x - horizontalPadding + 1, bounds.height()),
                     Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, m_text);
}

} // namespace quillane::ui
